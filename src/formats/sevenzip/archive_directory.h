#pragma once

// The 7z archive directory: the folders with their coder graphs, the packed
// streams, the substreams and the entries, read from a plain or decoded header
// under the archive's own limits. Only a strict subset of 7z is accepted, and
// every count and size is bounded before the list it sizes is filled, so any
// input costs at most the bounds below. Nothing here reads the archive file.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/sevenzip/header_cursor.h"

namespace quillet::formats::sevenzip {

// The coder policy of one folder.
inline constexpr std::uint64_t kMaxFolderCoders = 8;
inline constexpr std::uint64_t kMaxCoderStreams = 8;
inline constexpr std::uint64_t kMaxCoderPropertyBytes = 16;
inline constexpr std::uint64_t kMaxFolderInputs = 32;
inline constexpr std::uint64_t kMaxCoderDictionaryBytes = 67'108'864;
inline constexpr std::uint64_t kMaxFolderCoderDictionaryBytes = 268'435'456;
inline constexpr std::uint32_t kMinLzmaDictionaryBytes = 4'096;
inline constexpr std::uint8_t kMaxLzma2PolicyByte = 39;
inline constexpr std::uint8_t kMaxDecodedLzma2Byte = 28;
inline constexpr std::uint8_t kMaxLzmaLiteralBits = 4;
inline constexpr std::uint32_t kDecodedDictionaryAlignment = 16;

// The encoded-header descriptor.
inline constexpr std::uint64_t kMaxEncodedDescriptorBytes = 16'384;
inline constexpr std::uint64_t kMaxPackedDirectoryBytes = 8'388'608;
inline constexpr std::uint64_t kMinDecodedDirectoryBytes = 2;
inline constexpr std::uint64_t kMaxDecodedDirectoryBytes = 8'388'608;
inline constexpr std::uint64_t kMaxDescriptorPropertyBytes = 5;
inline constexpr std::uint8_t kMaxDescriptorLzma2Byte = 40;

// The directory.
inline constexpr std::uint64_t kMaxDirectoryBytes = 8'388'608;
inline constexpr std::uint64_t kMaxPackStreams = 512;
inline constexpr std::uint64_t kMaxFolders = 64;
inline constexpr std::uint64_t kMaxSubstreams = 4'096;
inline constexpr std::uint64_t kMaxStreamExpandedBytes = 8'589'934'592;
inline constexpr std::uint64_t kMaxSubstreamBytes = 2'147'483'648;
inline constexpr std::uint64_t kMaxSubstreamTotalBytes = 8'589'934'592;

// The files information.
inline constexpr std::uint64_t kMaxArchiveEntries = 4'096;
inline constexpr std::uint64_t kMaxArchivePropertyBytes = 8'388'608;
inline constexpr std::size_t kMaxEntryNameUnits = 512;
inline constexpr std::size_t kMaxEntryPathBytes = 512;
inline constexpr std::size_t kMaxEntryPathComponents = 12;
inline constexpr std::size_t kMaxEntryComponentBytes = 255;

struct FolderCoder {
  // "Copy", "LZMA", "LZMA2", "BCJ-x86" or "BCJ2".
  std::string method{};
  std::string properties{};
  std::uint64_t inputs = 1;
  std::uint64_t outputs = 1;

  friend bool operator==(const FolderCoder&, const FolderCoder&) = default;
};

// Input indices count all coder inputs of the folder in coder order; output indices likewise.
struct StreamBinding {
  std::uint64_t input = 0;
  std::uint64_t output = 0;

  friend bool operator==(const StreamBinding&, const StreamBinding&) = default;
};

struct PackStream {
  std::optional<std::uint32_t> crc{};
  // Absolute in the archive file.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  friend bool operator==(const PackStream&, const PackStream&) = default;
};

struct ArchiveFolder {
  std::vector<FolderCoder> coders{};
  std::vector<StreamBinding> bindings{};
  std::vector<std::uint64_t> packed_stream_indices{};
  std::vector<PackStream> pack_streams{};
  // One per coder output, in output order.
  std::vector<std::uint64_t> unpack_sizes{};
  std::optional<std::uint32_t> crc{};
  std::uint64_t main_output = 0;

  std::uint64_t unpack_size() const { return unpack_sizes.at(main_output); }
};

// The method texts of every accepted coder of one header, in byte order.
using MethodNameSet = std::set<std::string>;

Result<ArchiveFolder> read_folder_coder_chain(DirectoryCursor& cursor, MethodNameSet& methods);

enum class DecoderKind { Lzma, Lzma2 };

struct DecoderProperties {
  DecoderKind kind = DecoderKind::Lzma2;
  // lc/lp/pb, for LZMA only.
  std::uint8_t lzma_properties = 0;
  std::uint32_t dictionary_size = 0;

  friend bool operator==(const DecoderProperties&, const DecoderProperties&) = default;
};

// The refusals of the decoder check, in the words of the source whose archive is read.
struct DecoderTexts {
  // Neither LZMA2 with one property byte nor LZMA within the literal-bit limit.
  std::string_view properties{};
  // Below the least LZMA dictionary, above the coder's bound or not aligned.
  std::string_view dictionary{};
};

// The stricter check of a coder that is about to be decoded.
Result<DecoderProperties> check_decoder_properties(std::string_view method, std::string_view properties,
                                                   const DecoderTexts& texts);
// start + length, refused with `refusal` when it overflows or passes `bound`.
Result<std::uint64_t> checked_stream_range(std::uint64_t start, std::uint64_t length, std::uint64_t bound,
                                           std::string_view refusal);

// The coder of an encoded header; the inspection record reports it as its header encoding.
enum class DirectoryCoding { Lzma, Lzma2 };

struct EncodedHeaderDescriptor {
  std::string properties{};
  // Relative to the archive base.
  std::uint64_t pack_position = 0;
  std::uint64_t pack_size = 0;
  std::optional<std::uint32_t> pack_crc{};
  std::uint64_t unpack_size = 0;
  std::optional<std::uint32_t> unpack_crc{};
  std::uint64_t dictionary_size = 0;
  DirectoryCoding method = DirectoryCoding::Lzma;

  friend bool operator==(const EncodedHeaderDescriptor&, const EncodedHeaderDescriptor&) = default;
};

Result<EncodedHeaderDescriptor> read_encoded_header(std::string_view next_header);

struct ArchiveEntry {
  // ASCII with "/" separators, letter case as stored.
  std::string path{};
  std::uint64_t bytes = 0;
  bool directory = false;

  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

struct ArchiveSummary {
  std::vector<ArchiveEntry> entries{};
  std::vector<std::string> compression_methods{};
  std::uint64_t declared_expanded_bytes = 0;
  bool streams_verified = false;

  friend bool operator==(const ArchiveSummary&, const ArchiveSummary&) = default;
};

struct EntryStream {
  // Absent for directories and empty files.
  std::optional<std::uint64_t> folder{};
  std::optional<std::uint32_t> crc{};
  std::uint64_t entry = 0;
  // Inside the folder's main output.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  friend bool operator==(const EntryStream&, const EntryStream&) = default;
};

struct ArchiveDirectory {
  ArchiveSummary summary{};
  std::vector<ArchiveFolder> folders{};
  std::vector<EntryStream> entry_streams{};
  // Absolute offset of the archive base, just after the signature header.
  std::uint64_t base = 0;
};

// `pack_area_end` is relative to `base`: the next header's offset for a plain
// header, the packed header's position for an encoded one.
Result<ArchiveDirectory> read_archive_directory(std::string_view header, std::uint64_t pack_area_end,
                                                std::uint64_t base);

Result<std::string> normalize_entry_path(std::string_view name);

}  // namespace quillet::formats::sevenzip
