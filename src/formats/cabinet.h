#pragma once

// The one reader of Microsoft cabinets. Our own rules judge the header, the
// signing data Windows appends after a signed cabinet, every entry's name and
// every declared size before a byte is decompressed; libmspack then lists the
// entries and decodes the members we keep, through a view of the file that ends
// where the cabinet ends, into memory. Nothing is written to disk.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/byte_source.h"

namespace quillet::formats {

inline constexpr std::size_t kCabHeaderBytes = 36;
// The reserve sizes and the 20-byte per-cabinet reserve of a signed cabinet.
inline constexpr std::size_t kCabSigningReservationBytes = 24;
inline constexpr std::uint16_t kMaxCabFileEntries = 4'096;
inline constexpr std::uint16_t kMaxCabFolders = 256;
inline constexpr std::uint64_t kMinCabFileBytes = 36;
inline constexpr std::uint64_t kMaxCabFileBytes = 536'870'912;
inline constexpr std::uint64_t kMaxCabExpandedBytes = 1'073'741'824;
inline constexpr std::uint64_t kMaxCabMetadataMemberBytes = 8'388'608;
inline constexpr std::uint64_t kMaxCabMetadataRetainedBytes = 67'108'864;
inline constexpr std::uint64_t kMaxCabFullMemberBytes = 67'108'864;
inline constexpr std::uint64_t kMaxCabFullRetainedBytes = 268'435'456;
inline constexpr std::size_t kMaxCabRetainedMembers = 128;
inline constexpr std::size_t kMaxCabMemberNameBytes = 240;
inline constexpr std::uint32_t kMaxCabSigningDataBytes = 16'777'216;
// A signed cabinet's header, its reserve sizes and the 20-byte reserve.
inline constexpr std::uint32_t kMinSignedCabinetBytes = 60;
inline constexpr std::size_t kCabReadChunkBytes = 65'536;

inline constexpr std::string_view kCabRewindText = "Cannot rewind CAB";

// Which members an inspection keeps: the INF and catalog files only, or all of them.
enum class CabInspectionMode { metadata, full };

struct CabMember {
  // Exactly as the cabinet stores it.
  std::string name{};
  std::string bytes{};

  friend bool operator==(const CabMember&, const CabMember&) = default;
};

// The caller's cancel and time test, asked before every step and after every
// chunk read or decoded; its failure ends the inspection with its text.
using CabinetCheck = std::function<Result<void>()>;

// Where the cabinet ends inside a file that may carry appended signing data.
struct CabinetExtent {
  std::uint64_t cabinet_bytes = 0;
  std::uint16_t folders = 0;
  std::uint16_t file_entries = 0;

  friend bool operator==(const CabinetExtent&, const CabinetExtent&) = default;
};

// Reads and judges the header (and the signing reservation when the file is
// longer than the cabinet) from the start of the file.
Result<CabinetExtent> read_cabinet_extent(ByteSource& file, std::uint64_t declared_size);

// The header's rules, then the entries' names and sizes, then the kept members
// in cabinet order. The file must be at its start.
Result<std::vector<CabMember>> inspect_cabinet(ByteSource& file, std::uint64_t declared_size, CabInspectionMode mode,
                                               const CabinetCheck& check);

bool is_safe_cab_member_name(std::string_view name);

// Why one named member could not be read; each caller words its own refusal.
enum class CabMemberRefusal {
  // The header's rules refused it, or the decoder could not open it.
  unreadable_cabinet,
  // No entry has exactly this name.
  missing,
  // The entry declares more bytes than the caller's maximum.
  oversized,
  // The decoder could not start on the member.
  unopened,
  // Decoding failed or gave fewer bytes than declared.
  undecodable,
};

// The member named exactly `name`, decoded into memory only once its declared
// size is at most `max_bytes`; no other member is decoded. The file must be at its start.
std::expected<std::string, CabMemberRefusal> read_cabinet_member(ByteSource& file, std::uint64_t declared_size,
                                                                 std::string_view name, std::uint64_t max_bytes);

}  // namespace quillet::formats
