#pragma once

// Small members of a vendor installer package (INF files, catalogs, licences,
// installer manifests) read by name straight into memory: nothing is written to
// disk and nothing is run. The readers share one procedure and differ only in
// which members they select and in what a complete selection is. All the
// selected members must lie in one single-stream LZMA2 folder, and only the
// dictionary-reset segments that hold them are decoded.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/byte_source.h"
#include "formats/package_directory.h"

namespace quillet::formats {

inline constexpr std::size_t kMaxMemberLayoutEntries = 4'096;
inline constexpr std::size_t kMaxMemberLayoutStreams = 4'096;
inline constexpr std::size_t kMaxMemberLayoutFolders = 64;
// The LZMA2 property byte of a 64 MiB dictionary; above it the dictionary grows past what is reviewed.
inline constexpr std::uint8_t kMaxMemberDictionaryProperty = 28;

inline constexpr std::string_view kDisplayDriverFolderPrefix = "display.driver/";
inline constexpr std::size_t kMaxDisplayDriverFileNameBytes = 255;

// The five installer-metadata members, in the letter case the vendor uses.
inline constexpr std::array<std::string_view, 5> kInstallerMetadataPaths{
    "setup.cfg", "PPC/USBC.nvi", "PPC/nvppc.inf", "PPC/nvppc.cat", "Display.Driver/DisplayDriver.nvi"};

inline constexpr std::string_view kInstallerMetadataIncompleteText = "NVIDIA installer metadata is incomplete";
inline constexpr std::string_view kAudioMetadataIncompleteText = "NVIDIA audio metadata is incomplete";
inline constexpr std::string_view kDisplayMetadataIncompleteText = "NVIDIA display metadata is incomplete";

// One member read out of the package, in the order of the package directory.
struct ExtractedMetadataMember {
  // As the package directory spells it.
  std::string path{};
  std::string bytes{};
  // Lower-case hexadecimal.
  std::string sha256{};
  // As the package declares it for the member's stream.
  std::uint32_t crc32 = 0;

  friend bool operator==(const ExtractedMetadataMember&, const ExtractedMetadataMember&) = default;
};

using MemberList = std::vector<ExtractedMetadataMember>;

// "setup.cfg", "PPC/USBC.nvi", "PPC/nvppc.inf", "PPC/nvppc.cat" and
// "Display.Driver/DisplayDriver.nvi", all five or a failure.
Result<MemberList> read_package_7z_metadata(ByteSource& package, const PackageManifest& manifest,
                                            const std::atomic<bool>& cancel, base::MonotonicClock& clock);

// The INF and catalog members of an AMD graphics package's base display driver; any non-empty selection.
Result<MemberList> read_amd_base_display_members(ByteSource& package, const PackageManifest& manifest,
                                                 const std::atomic<bool>& cancel, base::MonotonicClock& clock);

// The three members the caller names (an audio bundle's INF, catalog and manifest), all three or a failure.
Result<MemberList> read_named_package_members(ByteSource& package, const PackageManifest& manifest,
                                              std::span<const std::string_view, 3> member_paths,
                                              const std::atomic<bool>& cancel, base::MonotonicClock& clock);

// The INF files, catalogs and licence lying directly in Display.Driver; at
// least one INF and one catalog, or a failure.
Result<MemberList> read_display_driver_members(ByteSource& package, const PackageManifest& manifest,
                                               const std::atomic<bool>& cancel, base::MonotonicClock& clock);

// The selection of read_display_driver_members.
bool is_display_driver_member(std::string_view path);

// The selection of read_amd_base_display_members: an INF or catalog named
// "u" and seven digits in the base display driver's folder.
bool is_amd_base_display_member(std::string_view path);

}  // namespace quillet::formats
