#pragma once

// LZMA2 streams of an archive read without trusting what they declare. A walk
// over the chunk headers alone (one to six bytes per chunk, read by seeking)
// proves the stream's shape and cuts it into reset segments at every dictionary
// reset; a segment decodes on its own because its dictionary starts empty, so
// the member reader decodes only the segments that hold requested bytes.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/sevenzip/extraction_deadline.h"
#include "formats/sevenzip/header_cursor.h"

namespace quillet::formats::sevenzip::lzma2 {

// What the member reader knows of one LZMA2 folder.
struct Lzma2Folder {
  std::optional<std::uint32_t> packed_crc{};
  // Absolute in the archive file.
  std::uint64_t packed_offset = 0;
  std::uint64_t packed_size = 0;
  std::uint64_t unpacked_size = 0;
  std::uint32_t dictionary_size = 0;
};

// One requested member, inside the folder's unpacked output.
struct MemberSlice {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
};

// One independently decodable piece of an LZMA2 stream. The segments of a
// stream are adjacent and cover every packed byte but the end marker.
struct ResetSegment {
  // Absolute: the control byte of the chunk that resets the dictionary.
  std::uint64_t packed_start = 0;
  std::uint64_t packed_length = 0;
  std::uint64_t unpacked_start = 0;
  std::uint64_t unpacked_length = 0;

  friend bool operator==(const ResetSegment&, const ResetSegment&) = default;
};

// The refusals of the LZMA2 stream reading, in the words of the source whose archive is read.
struct Lzma2StreamTexts {
  // Cancelled, or past the step's time limit.
  std::string_view deadline{};
  // The folder's dictionary, packed or unpacked size is outside the limits of the walk.
  std::string_view stream_limit{};
  // A chunk, slice or decoded piece lies outside the stream or the folder's output.
  std::string_view range{};
  std::string_view source_length{};
  std::string_view truncated_chunk{};
  // The stream has no end marker within its packed size or its chunk limit.
  std::string_view unterminated{};
  // The end marker is not the last byte, or the output differs from the declared size.
  std::string_view terminator{};
  std::string_view reserved_control{};
  std::string_view too_many_segments{};
  std::string_view empty_segment{};
  // The first chunk does not reset the dictionary.
  std::string_view no_dictionary_reset{};
  std::string_view range_coder_truncated{};
  // An LZMA chunk after a dictionary reset brings no properties of its own.
  std::string_view missing_properties{};
  std::string_view properties_limit{};
  std::string_view selection_count{};
  std::string_view file_limit{};
  std::string_view slices_overlap{};
  std::string_view truncated_stream{};
  std::string_view packed_crc{};
  std::string_view allocation{};
  // Put before the decoder's own refusal.
  std::string_view decode_failed{};
  std::string_view segment_not_consumed{};
  std::string_view member_mismatch{};
  std::string_view cursor_restore{};
};

inline constexpr std::uint32_t kMinDictionaryBytes = 4'096;
inline constexpr std::uint32_t kMaxDictionaryBytes = 67'108'864;
inline constexpr std::uint32_t kDictionaryAlignment = 16;
inline constexpr std::size_t kMaxResetSegments = 64;
inline constexpr std::uint64_t kMaxChunks = 99'999;
inline constexpr std::size_t kMaxSlices = 64;
inline constexpr std::uint64_t kMaxSliceBytes = 16'777'216;
inline constexpr std::uint64_t kMaxSliceTotalBytes = 100'663'296;
inline constexpr std::uint64_t kMaxSelectedSegmentBytes = 805'306'368;
inline constexpr std::uint64_t kMaxMetadataPackedBytes = 536'870'912;
inline constexpr std::uint64_t kMaxMetadataUnpackedBytes = 1'258'291'200;
inline constexpr std::uint64_t kMaxExtractionPackedBytes = 1'073'741'824;
inline constexpr std::uint64_t kMaxExtractionUnpackedBytes = 3'221'225'472;
// No read or decode step handles more than this at once.
inline constexpr std::size_t kStepBytes = 65'536;

// Reads the chunk headers at absolute positions and leaves the file's position
// to the caller.
Result<std::vector<ResetSegment>> reset_segments(ByteSource& archive, const Lzma2Folder& folder,
                                                 std::uint64_t max_packed, std::uint64_t max_unpacked,
                                                 const ExtractionDeadline& deadline, const Lzma2StreamTexts& texts);

// One buffer per slice, in slice order, each of the slice's length and CRC-32.
// The file's position is put back in every case.
Result<std::vector<std::string>> read_members(ByteSource& archive, const Lzma2Folder& folder,
                                              std::span<const MemberSlice> slices, const std::atomic<bool>& cancel,
                                              base::MonotonicClock& clock, const Lzma2StreamTexts& texts);

// The walk with the extraction limits, for one LZMA2 input of a folder.
// The file's position is put back in every case.
Result<void> validate_stream(ByteSource& archive, const Lzma2Folder& folder, const std::atomic<bool>& cancel,
                             base::MonotonicClock& clock, const Lzma2StreamTexts& texts);

}  // namespace quillet::formats::sevenzip::lzma2
