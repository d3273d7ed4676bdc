#include "formats/sevenzip/lzma2/lzma2_coder.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <utility>

#include "formats/sevenzip/lzma_decoder.h"

namespace quillet::formats::sevenzip::lzma2 {

namespace {

constexpr std::string_view kSegmentEndedText = "the package ended inside an LZMA2 reset segment";

constexpr std::uint8_t kEndMarker = 0x00;
constexpr std::uint8_t kUncompressedReset = 0x01;
constexpr std::uint8_t kFirstReserved = 0x03;
constexpr std::uint8_t kFirstLzmaChunk = 0x80;
constexpr std::uint8_t kFirstNewProperties = 0xC0;
constexpr std::uint8_t kFirstDictionaryReset = 0xE0;
constexpr std::uint8_t kUnpackedHighBits = 0x1F;
constexpr std::uint64_t kUncompressedHeaderBytes = 3;
constexpr std::uint64_t kLzmaHeaderBytes = 5;
constexpr std::uint64_t kRangeCoderInitBytes = 5;
constexpr std::uint8_t kMaxPropertiesByte = 224;
constexpr unsigned kMaxLiteralBits = 4;

Error deadline_error(const Lzma2StreamTexts& texts) { return Error{std::string(texts.deadline), ErrorKind::cancelled}; }

std::uint64_t big_endian_16(const std::array<std::uint8_t, 4>& bytes, std::size_t at) {
  return (std::uint64_t{bytes[at]} << 8U) | bytes[at + 1];
}

// Seeks and reads exactly `out.size()` bytes, or fails with `text`.
Result<void> read_exactly(ByteSource& archive, std::uint64_t offset, std::span<char> out, std::string_view text) {
  if (!archive.seek(offset)) return fail(ErrorKind::io, text);
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got = archive.read(out.subspan(filled));
    if (!got || *got == 0) return fail(ErrorKind::io, text);
    filled += *got;
  }
  return {};
}

class ChunkWalk {
 public:
  ChunkWalk(ByteSource& archive, const Lzma2Folder& folder, std::uint64_t end, const ExtractionDeadline& deadline,
            const Lzma2StreamTexts& texts)
      : archive_(archive), folder_(folder), end_(end), deadline_(deadline), texts_(texts) {}

  Result<std::vector<ResetSegment>> run() {
    std::uint64_t position = folder_.packed_offset;
    if (position >= end_) return fail(texts_.unterminated);
    std::uint64_t chunks = 0;
    while (true) {
      auto control = header_byte(position);
      if (!control) return fail(control.error());
      if (*control == kEndMarker) return finish(position);
      if (*control >= kFirstReserved && *control < kFirstLzmaChunk) return fail(texts_.reserved_control);
      if (*control == kUncompressedReset || *control >= kFirstDictionaryReset) {
        if (auto opened = open_segment(position); !opened) return fail(opened.error());
      } else if (reset_pending_) {
        return fail(texts_.no_dictionary_reset);
      }
      auto next = chunk_end(position, *control);
      if (!next) return fail(next.error());
      if (*next == end_) return fail(texts_.unterminated);
      reset_pending_ = false;
      if (++chunks > kMaxChunks) return fail(texts_.unterminated);
      position = *next;
    }
  }

 private:
  Result<void> read_header(std::uint64_t at, std::span<char> out) {
    if (deadline_.expired()) return fail(deadline_error(texts_));
    return read_exactly(archive_, at, out, texts_.truncated_chunk);
  }

  Result<std::uint8_t> header_byte(std::uint64_t at) {
    char byte = 0;
    if (auto read = read_header(at, std::span(&byte, 1)); !read) return fail(read.error());
    return static_cast<std::uint8_t>(byte);
  }

  // Past the chunk that starts at `position`, with the unpacked total advanced.
  Result<std::uint64_t> chunk_end(std::uint64_t position, std::uint8_t control) {
    std::uint64_t header = control < kFirstLzmaChunk ? kUncompressedHeaderBytes : kLzmaHeaderBytes;
    if (header > end_ - position) return fail(texts_.range);
    std::array<std::uint8_t, 4> sizes{};
    const std::size_t size_bytes = header - 1;
    if (auto read = read_header(position + 1, std::span(reinterpret_cast<char*>(sizes.data()), size_bytes)); !read) {
      return fail(read.error());
    }
    std::uint64_t packed = big_endian_16(sizes, 0) + 1;
    std::uint64_t unpacked = packed;
    if (control >= kFirstLzmaChunk) {
      unpacked = (static_cast<std::uint64_t>(control & kUnpackedHighBits) << 16U) + big_endian_16(sizes, 0) + 1;
      packed = big_endian_16(sizes, 2) + 1;
      if (packed < kRangeCoderInitBytes) return fail(texts_.range_coder_truncated);
      if (control < kFirstNewProperties && properties_pending_) return fail(texts_.missing_properties);
      if (control >= kFirstNewProperties) {
        if (header >= end_ - position) return fail(texts_.range);
        auto properties = header_byte(position + header);
        if (!properties) return fail(properties.error());
        const unsigned literal_context = *properties % 9U;
        const unsigned literal_position = (*properties / 9U) % 5U;
        if (*properties > kMaxPropertiesByte || literal_context + literal_position > kMaxLiteralBits) {
          return fail(texts_.properties_limit);
        }
        ++header;
        properties_pending_ = false;
      }
    }
    // position + header is at most end_, so only the packed size can overflow.
    const std::uint64_t after_header = position + header;
    if (packed > end_ - after_header) return fail(texts_.range);
    if (unpacked > folder_.unpacked_size - unpacked_) return fail(texts_.range);
    unpacked_ += unpacked;
    return after_header + packed;
  }

  Result<void> close_segment(std::uint64_t position) {
    ResetSegment& open = segments_.back();
    open.packed_length = position - open.packed_start;
    open.unpacked_length = unpacked_ - open.unpacked_start;
    if (open.packed_length == 0 || open.unpacked_length == 0) return fail(texts_.empty_segment);
    return {};
  }

  Result<void> open_segment(std::uint64_t position) {
    if (!segments_.empty()) {
      if (auto closed = close_segment(position); !closed) return closed;
    }
    if (segments_.size() == kMaxResetSegments) return fail(texts_.too_many_segments);
    segments_.push_back(ResetSegment{position, 0, unpacked_, 0});
    properties_pending_ = true;
    return {};
  }

  Result<std::vector<ResetSegment>> finish(std::uint64_t position) {
    if (unpacked_ != folder_.unpacked_size || position + 1 != end_ || segments_.empty()) return fail(texts_.terminator);
    if (auto closed = close_segment(position); !closed) return fail(closed.error());
    return std::move(segments_);
  }

  ByteSource& archive_;
  const Lzma2Folder& folder_;
  std::uint64_t end_;
  const ExtractionDeadline& deadline_;
  const Lzma2StreamTexts& texts_;
  std::vector<ResetSegment> segments_{};
  std::uint64_t unpacked_ = 0;
  bool reset_pending_ = true;
  bool properties_pending_ = true;
};

// Delivers a segment's packed bytes, then a synthetic end marker, because the
// segment stops before the next reset chunk or the real marker.
class SegmentSource {
 public:
  SegmentSource(ByteSource& archive, const ResetSegment& segment, const ExtractionDeadline& deadline,
                const Lzma2StreamTexts& texts)
      : archive_(archive),
        position_(segment.packed_start),
        remaining_(segment.packed_length),
        deadline_(deadline),
        texts_(texts) {}

  // The next bytes into `buffer`, or an empty span at the end of data.
  Result<std::span<const std::uint8_t>> next(std::span<std::uint8_t> buffer) {
    if (deadline_.expired()) return fail(deadline_error(texts_));
    if (remaining_ == 0) {
      if (marker_delivered_) return std::span<const std::uint8_t>{};
      marker_delivered_ = true;
      buffer[0] = kEndMarker;
      return std::span<const std::uint8_t>(buffer.first(1));
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>({remaining_, buffer.size(), kStepBytes}));
    if (!archive_.seek(position_)) return fail(ErrorKind::io, kSegmentEndedText);
    auto got = archive_.read(std::span(reinterpret_cast<char*>(buffer.data()), count));
    if (!got) return fail(got.error());
    if (*got == 0) return fail(ErrorKind::io, kSegmentEndedText);
    position_ += *got;
    remaining_ -= *got;
    return std::span<const std::uint8_t>(buffer.first(*got));
  }

  bool delivered_everything() const { return remaining_ == 0 && marker_delivered_; }

 private:
  ByteSource& archive_;
  std::uint64_t position_;
  std::uint64_t remaining_;
  const ExtractionDeadline& deadline_;
  const Lzma2StreamTexts& texts_;
  bool marker_delivered_ = false;
};

Result<std::vector<ResetSegment>> walk(ByteSource& archive, const Lzma2Folder& folder, std::uint64_t max_packed,
                                       std::uint64_t max_unpacked, const ExtractionDeadline& deadline,
                                       const Lzma2StreamTexts& texts) {
  if (folder.dictionary_size < kMinDictionaryBytes || folder.dictionary_size > kMaxDictionaryBytes ||
      folder.dictionary_size % kDictionaryAlignment != 0 || folder.packed_size < 1 || folder.packed_size > max_packed ||
      folder.unpacked_size < 1 || folder.unpacked_size > max_unpacked) {
    return fail(texts.stream_limit);
  }
  auto length = archive.seek_to_end();
  if (!length) return fail(ErrorKind::io, texts.source_length);
  if (folder.packed_size > std::numeric_limits<std::uint64_t>::max() - folder.packed_offset ||
      folder.packed_offset + folder.packed_size > *length) {
    return fail(texts.range);
  }
  return ChunkWalk(archive, folder, folder.packed_offset + folder.packed_size, deadline, texts).run();
}

Result<void> check_slices(const Lzma2Folder& folder, std::span<const MemberSlice> slices,
                          const Lzma2StreamTexts& texts) {
  if (slices.empty() || slices.size() > kMaxSlices) return fail(texts.selection_count);
  std::uint64_t total = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const MemberSlice& slice : slices) {
    if (slice.length < 1 || slice.length > kMaxSliceBytes) return fail(texts.file_limit);
    total += slice.length;
    if (total > kMaxSliceTotalBytes || slice.length > std::numeric_limits<std::uint64_t>::max() - slice.offset ||
        slice.offset + slice.length > folder.unpacked_size) {
      return fail(texts.range);
    }
    ranges.emplace_back(slice.offset, slice.offset + slice.length);
  }
  std::ranges::sort(ranges);
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) return fail(texts.slices_overlap);
  }
  return {};
}

Result<void> check_packed_crc(ByteSource& archive, const Lzma2Folder& folder, const ExtractionDeadline& deadline,
                              std::span<std::uint8_t> buffer, const Lzma2StreamTexts& texts) {
  if (auto moved = archive.seek(folder.packed_offset); !moved) return fail(moved.error());
  std::uint32_t crc = 0;
  std::uint64_t remaining = folder.packed_size;
  while (remaining > 0) {
    if (deadline.expired()) return fail(deadline_error(texts));
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
    auto got = archive.read(std::span(reinterpret_cast<char*>(buffer.data()), piece));
    if (!got || *got == 0) return fail(ErrorKind::io, texts.truncated_stream);
    crc = digest_crc32_update(crc, std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
    remaining -= *got;
  }
  if (crc != *folder.packed_crc) return fail(texts.packed_crc);
  return {};
}

// Copies the part of `piece`, which starts at `at` in the folder's output, that
// each slice covers to the end of that slice's buffer.
void copy_into_slices(std::span<const MemberSlice> slices, std::vector<std::string>& buffers, std::uint64_t at,
                      std::span<const std::uint8_t> piece) {
  const std::uint64_t piece_end = at + piece.size();
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const std::uint64_t start = std::max(at, slices[i].offset);
    const std::uint64_t end = std::min(piece_end, slices[i].offset + slices[i].length);
    if (start >= end) continue;
    const auto* first = reinterpret_cast<const char*>(piece.data() + (start - at));
    buffers[i].append(first, end - start);
  }
}

Result<void> decode_segment(ByteSource& archive, const Lzma2Folder& folder, const ResetSegment& segment,
                            std::span<const MemberSlice> slices, std::vector<std::string>& buffers,
                            const ExtractionDeadline& deadline, std::span<std::uint8_t> input,
                            std::span<std::uint8_t> output, const Lzma2StreamTexts& texts) {
  if (deadline.expired()) return fail(deadline_error(texts));
  if (auto moved = archive.seek(segment.packed_start); !moved) return fail(moved.error());
  auto decoder = RawLzmaDecoder::lzma2(folder.dictionary_size, segment.unpacked_length);
  if (!decoder) return fail(std::string(texts.decode_failed) + decoder.error().text);
  if (deadline.expired()) return fail(deadline_error(texts));
  SegmentSource source(archive, segment, deadline, texts);
  std::span<const std::uint8_t> pending;
  bool source_ended = false;
  std::uint64_t produced = 0;
  while (true) {
    if (pending.empty() && !source_ended) {
      auto next = source.next(input);
      if (!next) return fail(std::string(texts.decode_failed) + next.error().text);
      pending = *next;
      source_ended = pending.empty();
    }
    auto step = decoder->decode(pending, output, source_ended);
    if (!step) return fail(std::string(texts.decode_failed) + step.error().text);
    pending = pending.subspan(step->consumed);
    if (step->produced > segment.unpacked_length - produced) return fail(texts.range);
    copy_into_slices(slices, buffers, segment.unpacked_start + produced, output.first(step->produced));
    produced += step->produced;
    if (deadline.expired()) return fail(deadline_error(texts));
    if (step->ended) break;
  }
  if (produced != segment.unpacked_length || !pending.empty() || !source.delivered_everything()) {
    return fail(texts.segment_not_consumed);
  }
  return {};
}

Result<std::vector<std::string>> read_members_here(ByteSource& archive, const Lzma2Folder& folder,
                                                   std::span<const MemberSlice> slices,
                                                   const ExtractionDeadline& deadline, const Lzma2StreamTexts& texts) {
  if (auto checked = check_slices(folder, slices, texts); !checked) return fail(checked.error());
  auto segments = walk(archive, folder, kMaxMetadataPackedBytes, kMaxMetadataUnpackedBytes, deadline, texts);
  if (!segments) return fail(segments.error());
  std::vector<std::uint8_t> input(kStepBytes);
  std::vector<std::uint8_t> output(kStepBytes);
  if (folder.packed_crc) {
    if (auto crc = check_packed_crc(archive, folder, deadline, input, texts); !crc) return fail(crc.error());
  }
  std::vector<const ResetSegment*> selected;
  std::uint64_t selected_bytes = 0;
  for (const ResetSegment& segment : *segments) {
    const std::uint64_t segment_end = segment.unpacked_start + segment.unpacked_length;
    const bool wanted = std::ranges::any_of(slices, [&](const MemberSlice& slice) {
      return segment.unpacked_start < slice.offset + slice.length && slice.offset < segment_end;
    });
    if (!wanted) continue;
    selected_bytes += segment.unpacked_length;
    if (selected_bytes > kMaxSelectedSegmentBytes) return fail(texts.range);
    selected.push_back(&segment);
  }
  std::vector<std::string> buffers(slices.size());
  try {
    for (std::size_t i = 0; i < slices.size(); ++i) buffers[i].reserve(slices[i].length);
  } catch (const std::bad_alloc&) {
    return fail(texts.allocation);
  }
  for (const ResetSegment* segment : selected) {
    auto decoded = decode_segment(archive, folder, *segment, slices, buffers, deadline, input, output, texts);
    if (!decoded) return fail(decoded.error());
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    if (buffers[i].size() != slices[i].length || digest_crc32(buffers[i]) != slices[i].crc) {
      return fail(texts.member_mismatch);
    }
  }
  return buffers;
}

}  // namespace

Result<std::vector<ResetSegment>> reset_segments(ByteSource& archive, const Lzma2Folder& folder,
                                                 std::uint64_t max_packed, std::uint64_t max_unpacked,
                                                 const ExtractionDeadline& deadline, const Lzma2StreamTexts& texts) {
  return walk(archive, folder, max_packed, max_unpacked, deadline, texts);
}

Result<std::vector<std::string>> read_members(ByteSource& archive, const Lzma2Folder& folder,
                                              std::span<const MemberSlice> slices, const std::atomic<bool>& cancel,
                                              base::MonotonicClock& clock, const Lzma2StreamTexts& texts) {
  auto cursor = archive.position();
  if (!cursor) return fail(cursor.error());
  const ExtractionDeadline deadline(cancel, clock, kMetadataDecodeLimit);
  auto members = read_members_here(archive, folder, slices, deadline, texts);
  if (!archive.seek(*cursor)) return fail(ErrorKind::io, texts.cursor_restore);
  return members;
}

Result<void> validate_stream(ByteSource& archive, const Lzma2Folder& folder, const std::atomic<bool>& cancel,
                             base::MonotonicClock& clock, const Lzma2StreamTexts& texts) {
  auto cursor = archive.position();
  if (!cursor) return fail(cursor.error());
  const ExtractionDeadline deadline(cancel, clock, kStreamValidationLimit);
  auto segments = walk(archive, folder, kMaxExtractionPackedBytes, kMaxExtractionUnpackedBytes, deadline, texts);
  if (auto restored = archive.seek(*cursor); !restored) return fail(restored.error());
  if (!segments) return fail(segments.error());
  return {};
}

}  // namespace quillet::formats::sevenzip::lzma2
