#pragma once

// The one reader of ZIP archives. It reads metadata only: the end record, the
// central directory and a few small named members (INF and catalog files),
// decoded into memory. Nothing is extracted to disk and anything it does not
// fully understand is refused. Every size an archive declares is checked
// against the limits below before a byte is read or allocated for it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/byte_source.h"
#include "formats/range_source.h"

namespace quillet::formats::zip {

inline constexpr std::uint64_t kMinZipArchiveBytes = 22;
inline constexpr std::uint64_t kMaxZipArchiveBytes = 268'435'456;
inline constexpr std::size_t kZipEndRecordBytes = 22;
// The end record and the longest comment it can carry.
inline constexpr std::uint64_t kZipTailBytes = 65'557;
inline constexpr std::uint16_t kMaxZipEntries = 4'096;
inline constexpr std::uint64_t kMaxZipDirectoryBytes = 1'048'576;
inline constexpr std::size_t kZipDirectoryEntryBytes = 46;
inline constexpr std::size_t kMaxZipNameBytes = 512;
inline constexpr std::size_t kMaxZipRequestedMembers = 4;
inline constexpr std::uint64_t kMaxZipMemberBytes = 8'388'608;
inline constexpr std::uint64_t kMaxZipCompressedMemberBytes = 2'097'152;
inline constexpr std::size_t kZipLocalHeaderBytes = 30;
inline constexpr std::size_t kMaxZipLocalExtraBytes = 4'096;
// Name, extra field and compressed data after the local header, in one read.
inline constexpr std::uint64_t kMaxZipMemberRangeBytes = 2'101'762;
inline constexpr std::size_t kZipInflateBufferBytes = 32'768;

struct ZipEndRecord {
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
  std::uint16_t entry_count = 0;

  friend bool operator==(const ZipEndRecord&, const ZipEndRecord&) = default;
};

struct ZipEntry {
  // As stored in the directory, even when backslashes were read as slashes for the checks.
  std::string name{};
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;

  friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};

// Exactly `length` bytes of the archive, with a refusal in the reader's own words.
Result<std::string> read_zip_range(RangeSource& source, std::uint64_t offset, std::uint64_t length,
                                   std::uint64_t maximum);

// `tail` is the last min(archive size, kZipTailBytes) bytes of the archive. An
// archive without an end record is refused with `no_directory_text`, which the
// calling source words.
Result<ZipEndRecord> read_zip_end_record(std::string_view tail, std::uint64_t archive_size,
                                         std::string_view no_directory_text);

// With `backslash_paths`, backslashes count as "/" for the name checks only.
Result<std::vector<ZipEntry>> parse_zip_central_directory(std::string_view directory, std::uint16_t expected_entries,
                                                          std::uint64_t directory_offset, bool backslash_paths);

// One member's decoded bytes, read through any source.
Result<std::string> read_zip_member(RangeSource& source, const ZipEntry& entry, std::uint64_t directory_offset);

Result<std::string> decode_zip_member(const ZipEntry& entry, std::string_view compressed);

// The end record, the directory and then each requested member, in the order of the names.
Result<std::vector<std::string>> read_zip_members(RangeSource& source, std::span<const std::string> names,
                                                  bool backslash_paths, std::string_view no_directory_text);

Result<std::vector<std::string>> read_metadata_members(std::string_view archive, std::span<const std::string> names,
                                                       std::string_view no_directory_text);

Result<std::vector<std::string>> inspect_downloaded_archive(ByteSource& file, std::span<const std::string> names,
                                                            bool backslash_paths, std::string_view no_directory_text);

}  // namespace quillet::formats::zip
