#include "framelog/series_spill.h"

#include <algorithm>
#include <new>  // std::bad_alloc

#include "io/huge_pages.h"

namespace tavrel {

void SeriesSpill::close() {
  for (Series& s : series_) {
    if (!s.filling.empty()) keep(s);
  }
  flush();
}

const CANMessage* SeriesSpill::keep_in_memory(const std::vector<CANMessage>& frames) {
  if (chunks_.empty() || chunk_used_ + frames.size() > CHUNK_FRAMES) {
    void* memory = std::aligned_alloc(CHUNK_BYTES, CHUNK_BYTES);
    if (memory == nullptr) throw std::bad_alloc();
    advise_huge_pages(memory, CHUNK_BYTES);
    chunks_.emplace_back(static_cast<CANMessage*>(memory));
    chunk_used_ = 0;
  }
  CANMessage* at = chunks_.back().get() + chunk_used_;
  std::copy(frames.begin(), frames.end(), at);
  chunk_used_ += frames.size();
  return at;
}

void SeriesSpill::keep(Series& s) {
  Block& block = s.blocks.emplace_back();
  block.count = s.filling.size();
  if (!file_) {
    in_memory_ += s.filling.size() * sizeof(CANMessage);
    block.frames = keep_in_memory(s.filling);
    s.filling.clear();
    if (in_memory_ > MEMORY_BYTES) move_to_file();
    return;
  }
  block.offset = append(s.filling.data(), s.filling.size());
  s.filling.clear();
}

std::uint64_t SeriesSpill::append(const CANMessage* frames, std::size_t count) {
  const std::uint64_t offset = file_->size() + staged_.size();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(frames);
  staged_.insert(staged_.end(), bytes, bytes + count * sizeof(CANMessage));
  if (staged_.size() >= STAGE_BYTES) flush();
  return offset;
}

void SeriesSpill::flush() {
  if (!file_ || staged_.empty()) return;
  file_->append(staged_);
  staged_.clear();
}

void SeriesSpill::move_to_file() {
  file_.emplace(fallback_dir_);
  staged_.reserve(STAGE_BYTES + BLOCK_FRAMES * sizeof(CANMessage));
  for (Series& s : series_) {
    for (Block& b : s.blocks) {
      if (b.frames == nullptr) continue;
      b.offset = append(b.frames, b.count);
      b.frames = nullptr;
    }
  }
  chunks_.clear();
  in_memory_ = 0;
}

}  // namespace tavrel
