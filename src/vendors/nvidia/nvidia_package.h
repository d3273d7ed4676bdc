#pragma once

// An NVIDIA driver package as data: a PE image whose overlay holds exactly one
// 7z archive and whose end holds the Authenticode certificate table. The
// envelope reading checks the image, finds the archive and checks its headers;
// the inspection also decodes the archive's directory. Neither runs or extracts
// anything, and both put the file's position back where they found it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "formats/package_cursor.h"
#include "formats/package_directory.h"
#include "model/catalog/installer_manifest.h"
#include "model/catalog/package_library_results.h"

namespace quillet::vendors::nvidia {

inline constexpr std::uint64_t kMinPackageBytes = 512;
inline constexpr std::uint64_t kMaxPackageBytes = 2'147'483'648;
// How far into the overlay the archive's signature is looked for.
inline constexpr std::uint64_t kArchiveSearchBytes = 1'048'576;
inline constexpr std::uint64_t kSignatureHeaderBytes = 32;
inline constexpr std::uint64_t kMinNextHeaderBytes = 2;
inline constexpr std::uint64_t kMaxNextHeaderBytes = 8'388'608;

inline constexpr std::string_view kInspectionPositionText = "Cannot read the package inspection position.";
inline constexpr std::string_view kPackageLengthUnknownText = "Cannot determine the package length.";
inline constexpr std::string_view kPackageLengthText = "The package length is outside the inspection limit.";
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

Result<model::PackageInspection> read_pe_7z_envelope(formats::ByteSource& package);

// `cancel` is read before the envelope is read and again once the directory
// is parsed; decoding and parsing themselves run to their end.
Result<formats::PackageManifest> inspect_nvidia_package(formats::ByteSource& package, const std::atomic<bool>& cancel);

model::CompressionMethod compression_method_of(formats::DirectoryCoding coding);

// The JSON text of a header encoding: "plain", "lzma" or "lzma2" in quotes.
std::string serialize_compression_method(model::CompressionMethod method);

// The summary as the package library records it, each entry written as
// {"path":...,"directory":...,"bytes":...}.
Result<model::PayloadSummary> serialize_payload_summary(const formats::PayloadSummary& summary);

}  // namespace quillet::vendors::nvidia
