/*
 * Passes each block straight to a file descriptor and throws when a write fails; nothing is
 * buffered, so finish() and abandon() have nothing to do.
 */
#include "output/plain_sink.h"

#include <utility>

#include "output/write_fully.h"

namespace tavrel {

namespace {

class FdSink final : public ByteSink {
 public:
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  void write(const char* data, std::size_t size) override {
    if (const int error = write_fully(fd_, data, size); error != 0) throw_write_error(error, name_);
  }
  void finish() override {}
  void abandon() noexcept override {}

 private:
  // Borrowed: the sink never closes it.
  int fd_;
  std::string name_;
};

}  // namespace

std::unique_ptr<ByteSink> make_plain_sink(int fd, std::string name) {
  return std::make_unique<FdSink>(fd, std::move(name));
}

}  // namespace tavrel
