#pragma once

// Frames set aside by series for the tables written a series at a time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framelog/can_message.h"
#include "io/spill_file.h"

namespace tavrel {

/// The frames of each series set aside in file order, for the tables that are written a series at
/// a time (long, per-message): each series collects its frames in blocks of its own. The blocks stay
/// in memory while they take no more than MEMORY_BYTES in all; past that, every block goes to a
/// temporary file, and memory holds only the blocks being filled and where each series' blocks lie.
class SeriesSpill {
 public:
  static constexpr std::size_t BLOCK_FRAMES = 512;
  static constexpr std::size_t MEMORY_BYTES = std::size_t{32} << 20;

  explicit SeriesSpill(std::string fallback_dir) : fallback_dir_(std::move(fallback_dir)) {}

  void add(std::uint32_t key, const CANMessage& frame) {
    if (key >= series_.size()) series_.resize(key + 1);
    Series& s = series_[key];
    if (s.filling.empty()) s.filling.reserve(BLOCK_FRAMES);
    s.filling.push_back(frame);
    if (s.filling.size() == BLOCK_FRAMES) keep(s);
  }
  /// After the last add(): the blocks being filled are kept too.
  void close();
  /// Calls `visit(frame)` for every frame of series `key`, in the order added.
  template <typename Visit>
  void for_each(std::uint32_t key, Visit visit) {
    if (key >= series_.size()) return;
    std::vector<CANMessage> block(BLOCK_FRAMES);
    for (const Block& b : series_[key].blocks) {
      if (b.frames != nullptr) {
        for (std::size_t i = 0; i < b.count; ++i) visit(b.frames[i]);
        continue;
      }
      file_->read(b.offset,
                  std::span(reinterpret_cast<std::uint8_t*>(block.data()), b.count * sizeof(CANMessage)));
      for (std::size_t i = 0; i < b.count; ++i) visit(block[i]);
    }
  }

 private:
  struct Block {
    std::uint64_t offset = 0;
    std::size_t count = 0;
    const CANMessage* frames = nullptr;  // in memory (in a chunk); null once in the file
  };
  struct Series {
    std::vector<CANMessage> filling;  // keeps its room from block to block
    std::vector<Block> blocks;
  };
  struct FreeChunk {
    void operator()(CANMessage* chunk) const noexcept { std::free(chunk); }
  };
  // Blocks kept in memory are copied into chunks of CHUNK_BYTES, aligned for huge pages: a
  // separate allocation per block would cost a page fault every few frames.
  static constexpr std::size_t CHUNK_BYTES = std::size_t{2} << 20;
  static constexpr std::size_t CHUNK_FRAMES = CHUNK_BYTES / sizeof(CANMessage);

  const CANMessage* keep_in_memory(const std::vector<CANMessage>& frames);
  void keep(Series& s);
  // Blocks go to the file STAGE_BYTES at a time: a write per block would cost a system call for
  // every few hundred frames.
  std::uint64_t append(const CANMessage* frames, std::size_t count);
  void flush();
  void move_to_file();

  static constexpr std::size_t STAGE_BYTES = std::size_t{1} << 20;

  std::string fallback_dir_;
  std::optional<SpillFile> file_;
  std::vector<std::uint8_t> staged_;  // blocks appended after the file's end, not yet written
  std::vector<std::unique_ptr<CANMessage[], FreeChunk>> chunks_;
  std::size_t chunk_used_ = 0;  // frames in the last chunk
  std::size_t in_memory_ = 0;
  std::vector<Series> series_;
};

}  // namespace tavrel
