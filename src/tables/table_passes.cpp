#include "tables/table_passes.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "decode/time_order_index.h"

namespace tavrel {

namespace {

/// Decodes frames into buffers reused from frame to frame.
class FrameValues {
 public:
  FrameValues(const FrameDecoder& decoder, bool label_columns)
      : values_(decoder.most_signals()), labels_(label_columns ? decoder.most_signals() : 0) {}
  std::span<DecodedValue> values(std::size_t n) { return {values_.data(), n}; }
  std::span<DecodedValue> labels(std::size_t n) { return {labels_.data(), labels_.empty() ? 0 : n}; }

 private:
  std::vector<DecodedValue> values_;
  std::vector<DecodedValue> labels_;
};

void write_in_time_order(TableWriter& writer, const TableSeries& contents, FrameSource& source,
                         FrameDecoder& decoder, bool label_columns, ProgressSink& progress) {
  std::vector<std::uint32_t> position(decoder.key_count(), FrameDecoder::NONE);
  for (std::size_t k = 0; k < contents.series.size(); ++k)
    position[contents.series[k].key] = static_cast<std::uint32_t>(k);
  // The key of a frame's series with a place in the table, else NONE (frames of a series that has
  // frames only before the window are passed over).
  const auto placed = [&](const SourceFrame& frame) {
    const std::uint32_t key = decoder.series_key(frame.can_id);
    return key == FrameDecoder::NONE || key >= position.size() || position[key] == FrameDecoder::NONE
               ? FrameDecoder::NONE
               : key;
  };
  FrameValues buffers(decoder, label_columns);
  const auto feed = [&](const SourceFrame& frame) {
    const std::uint32_t key = placed(frame);
    if (key == FrameDecoder::NONE) return;
    const std::size_t n = decoder.signal_count(key);
    const std::span<DecodedValue> values = buffers.values(n);
    const std::span<DecodedValue> labels = buffers.labels(n);
    if (!decoder.decode(key, frame.data, values, labels)) return;
    writer.add({frame.timestamp_us, frame.order, position[key], frame.before_window, values, labels});
  };
  if (contents.time_ordered) {
    source.pass(feed);
    return;
  }
  TimeOrderIndex index;
  {
    std::uint64_t before = 0;
    for (const SeriesInfo& s : contents.series) before += s.before_window;
    index.reserve(contents.frames + before);
    Progress sorting(progress, Stage::Sorting, source.reader().records());
    source.pass(
        [&](const SourceFrame& frame) {
          // A reassembled message decodes, or the first pass would not have kept it.
          if (!frame.reassembled()) {
            const std::uint32_t key = placed(frame);
            if (key == FrameDecoder::NONE || !decoder.decodes(key, frame.data)) return;
          }
          index.add(frame.timestamp_us, frame.order);
        },
        &sorting);
    index.sort();
    sorting.finish();
  }
  index.for_each([&](std::uint64_t order) { feed(source.at(order)); });
}

void write_series_by_series(TableWriter& writer, const TableSeries& contents, FrameSource& source,
                            FrameDecoder& decoder, SeriesSpill& spill, bool label_columns) {
  FrameValues buffers(decoder, label_columns);
  const KeptMessages& messages = source.messages();
  const std::uint64_t start_us = source.start_us();
  for (std::size_t s = 0; s < contents.series.size(); ++s) {
    const std::uint32_t key = contents.series[s].key;
    const std::size_t signals = decoder.signal_count(key);
    for (const SignalRange& part : writer.parts(s)) {
      // A part of the signals decodes only its own, and every frame gets its row, so that each part
      // has the frames of the first.
      std::optional<ReducedMessage> part_decoder;
      if (part.from != 0 || part.to != signals) part_decoder = decoder.part_decoder(key, part.from, part.to);
      const std::span<DecodedValue> values = buffers.values(part.to - part.from);
      const std::span<DecodedValue> labels = buffers.labels(part.to - part.from);
      writer.begin_series(s, part);
      std::uint64_t index = 0;
      spill.for_each(key, [&](const CANMessage& frame) {
        const std::span<const std::uint8_t> data = messages.data_of(frame);
        if (part_decoder) {
          decoder.decode_part(*part_decoder, key, part.from, data, values, labels);
        } else if (!decoder.decode(key, data, values, labels)) {
          return;
        }
        writer.add({frame.timestamp_us, index++, static_cast<std::uint32_t>(s), frame.timestamp_us < start_us,
                    values, labels});
      });
      writer.end_series();
    }
  }
}

}  // namespace

void write_table(TableWriter& writer, const TableSeries& contents, FrameSource& source, FrameDecoder& decoder,
                 SeriesSpill* spill, bool label_columns, ProgressSink& progress, ReportSink& report) {
  writer.begin(contents);
  if (writer.order() == TableWriter::Order::Time) {
    write_in_time_order(writer, contents, source, decoder, label_columns, progress);
  } else {
    if (spill == nullptr)
      throw std::logic_error("a table written series by series needs the frames set aside");
    write_series_by_series(writer, contents, source, decoder, *spill, label_columns);
  }
  writer.finish(report);
}

}  // namespace tavrel
