#include "io/progress.h"

namespace tavrel {

ProgressSink& ProgressSink::none() {
  class Silent final : public ProgressSink {
   public:
    bool begin(Stage, std::uint64_t) override { return false; }
    void advanced(std::uint64_t) noexcept override {}
    void end() noexcept override {}
  };
  static Silent silent;
  return silent;
}

}  // namespace tavrel
