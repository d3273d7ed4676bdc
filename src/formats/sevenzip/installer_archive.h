#pragma once

// An installer archive as data: a PE image whose overlay holds exactly one 7z
// archive and whose end holds the Authenticode certificate table. The envelope
// reading checks the image, finds the archive and checks its headers; the
// archive reading also decodes the archive's directory. Neither runs or
// extracts anything, and both put the file's position back where they found it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "formats/byte_source.h"
#include "formats/pe/pe_envelope.h"
#include "formats/sevenzip/archive_directory.h"

namespace quillet::formats::sevenzip {

inline constexpr std::uint64_t kMinInstallerBytes = 512;
inline constexpr std::uint64_t kMaxInstallerBytes = 2'147'483'648;
// How far into the overlay the archive's signature is looked for.
inline constexpr std::uint64_t kArchiveSearchBytes = 1'048'576;
inline constexpr std::uint64_t kSignatureHeaderBytes = 32;
inline constexpr std::uint64_t kMinNextHeaderBytes = 2;
inline constexpr std::uint64_t kMaxNextHeaderBytes = 8'388'608;

inline constexpr std::string_view kInspectionPositionText = "Cannot read the package inspection position.";
inline constexpr std::string_view kInstallerLengthUnknownText = "Cannot determine the package length.";
inline constexpr std::string_view kInstallerLengthText = "The package length is outside the inspection limit.";
inline constexpr std::string_view kNoArchiveText =
    "No supported embedded 7z envelope was found within the inspection bound.";
inline constexpr std::string_view kAmbiguousArchiveText = "The package contains ambiguous embedded archive signatures.";
inline constexpr std::string_view kArchiveVersionText =
    "The embedded archive version or start-header CRC is unsupported.";
inline constexpr std::string_view kNextHeaderLimitText = "The archive directory header exceeds its inspection limit.";
inline constexpr std::string_view kNextHeaderCrcText = "The archive next-header CRC does not match.";
inline constexpr std::string_view kDirectoryNotAdjacentText = "Encoded directory data is not adjacent to its header.";
inline constexpr std::string_view kPackedDirectoryCrcText = "The encoded directory's packed CRC does not match.";
inline constexpr std::string_view kHeaderKindText = "The archive directory-header kind is unsupported.";
inline constexpr std::string_view kRestorePositionText = "Cannot restore the package inspection position.";
inline constexpr std::string_view kInspectionCancelledText = "Package inspection was cancelled.";
inline constexpr std::string_view kDataOffsetOverflowText = "Package data offset overflow";
inline constexpr std::string_view kHeaderOffsetOverflowText = "Package header offset overflow";
inline constexpr std::string_view kNoDirectoryDecoderText = "This directory codec has no bounded decoder yet.";
inline constexpr std::string_view kDecodedCrcRequiredText = "A decoded directory CRC is required.";
inline constexpr std::string_view kDecodedDirectoryText = "The decoded package directory CRC or length differs.";

// What the envelope reading found, every offset absolute in the file.
struct InstallerEnvelope {
  std::uint64_t file_bytes = 0;
  pe::PeMachine machine = pe::PeMachine::x64;
  std::uint64_t certificate_table_offset = 0;
  std::uint64_t certificate_table_bytes = 0;
  std::uint64_t archive_offset = 0;
  // From the archive's signature to the end of its next header.
  std::uint64_t archive_bytes = 0;
  std::uint64_t next_header_bytes = 0;
  // Unset when the directory header is plain.
  std::optional<DirectoryCoding> header_encoding{};
  std::optional<std::uint64_t> declared_decoded_header_bytes{};
  std::optional<std::uint64_t> declared_dictionary_bytes{};
};

Result<InstallerEnvelope> read_installer_envelope(ByteSource& archive);

// `cancel` is read before the envelope is read and again once the directory
// is parsed; decoding and parsing themselves run to their end.
Result<ArchiveDirectory> read_installer_archive(ByteSource& archive, const std::atomic<bool>& cancel);

}  // namespace quillet::formats::sevenzip
