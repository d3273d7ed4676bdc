#pragma once

// LZMA2 streams of a package read without trusting what they declare. A walk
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
#include "formats/extraction_deadline.h"
#include "formats/package_cursor.h"

namespace quillet::formats {

// What the member reader knows of one LZMA2 folder.
struct Lzma2Folder {
  std::optional<std::uint32_t> packed_crc{};
  // Absolute in the package file.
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

namespace lzma2 {

inline constexpr std::string_view kDeadlineText = "NVIDIA metadata decode cancelled or exceeded its deadline";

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
inline constexpr std::uint64_t kMaxPayloadPackedBytes = 1'073'741'824;
inline constexpr std::uint64_t kMaxPayloadUnpackedBytes = 3'221'225'472;
// No read or decode step handles more than this at once.
inline constexpr std::size_t kStepBytes = 65'536;

// Reads the chunk headers at absolute positions and leaves the file's position
// to the caller.
Result<std::vector<ResetSegment>> reset_segments(ByteSource& package, const Lzma2Folder& folder,
                                                 std::uint64_t max_packed, std::uint64_t max_unpacked,
                                                 const ExtractionDeadline& deadline);

// One buffer per slice, in slice order, each of the slice's length and CRC-32.
// The file's position is put back in every case.
Result<std::vector<std::string>> read_members(ByteSource& package, const Lzma2Folder& folder,
                                              std::span<const MemberSlice> slices, const std::atomic<bool>& cancel,
                                              base::MonotonicClock& clock);

// The walk with the payload limits, for one LZMA2 input of a payload folder.
// The file's position is put back in every case.
Result<void> validate_stream(ByteSource& package, const Lzma2Folder& folder, const std::atomic<bool>& cancel,
                             base::MonotonicClock& clock);

}  // namespace lzma2
}  // namespace quillet::formats
