#pragma once

// The members of an NVIDIA package that the package checks read by name
// (`formats/sevenzip/member_reading.h` reads them): the installer metadata, the
// Display.Driver INF files, catalogs and licence, and an audio bundle's three
// members; with the member reader's refusals in this source's words.

#include <array>
#include <atomic>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "formats/byte_source.h"
#include "formats/sevenzip/archive_directory.h"
#include "formats/sevenzip/member_reading.h"
#include "vendors/nvidia/nvidia_package_texts.h"

namespace quillet::vendors::nvidia {

inline constexpr std::string_view kDisplayDriverFolderPrefix = "display.driver/";
inline constexpr std::size_t kMaxDisplayDriverFileNameBytes = 255;

// The five installer-metadata members, in the letter case the vendor uses.
inline constexpr std::array<std::string_view, 5> kInstallerMetadataPaths{
    "setup.cfg", "PPC/USBC.nvi", "PPC/nvppc.inf", "PPC/nvppc.cat", "Display.Driver/DisplayDriver.nvi"};

inline constexpr std::string_view kInstallerMetadataIncompleteText = "NVIDIA installer metadata is incomplete";
inline constexpr std::string_view kAudioMetadataIncompleteText = "NVIDIA audio metadata is incomplete";
inline constexpr std::string_view kDisplayMetadataIncompleteText = "NVIDIA display metadata is incomplete";

inline constexpr formats::sevenzip::MemberReadingTexts kMemberReadingTexts{
    .layout_count = "NVIDIA metadata layout exceeds its count limit",
    .empty_selection = "NVIDIA selected metadata is empty",
    .cancelled = "NVIDIA metadata extraction cancelled",
    .duplicate_path = "Duplicate NVIDIA metadata path",
    .no_stream = "NVIDIA metadata file has no stream mapping",
    .ambiguous_stream = "NVIDIA metadata stream mapping is ambiguous",
    .no_member_stream = "NVIDIA metadata file has no payload stream",
    .spans_folders = "NVIDIA metadata spans unsupported compression folders",
    .crc_required = "NVIDIA metadata file requires a declared CRC",
    .folder_unavailable = "NVIDIA metadata folder is unavailable",
    .folder_form = "NVIDIA display metadata does not use the reviewed single-stream LZMA2 format",
    .dictionary = "NVIDIA metadata dictionary exceeds 64 MiB",
    .lzma2 = kLzma2StreamTexts,
};

// "setup.cfg", "PPC/USBC.nvi", "PPC/nvppc.inf", "PPC/nvppc.cat" and
// "Display.Driver/DisplayDriver.nvi", all five or a failure.
Result<formats::sevenzip::MemberList> read_package_7z_metadata(formats::ByteSource& package,
                                                               const formats::sevenzip::ArchiveDirectory& manifest,
                                                               const std::atomic<bool>& cancel,
                                                               base::MonotonicClock& clock);

// The three members the caller names (an audio bundle's INF, catalog and manifest), all three or a failure.
Result<formats::sevenzip::MemberList> read_named_package_members(formats::ByteSource& package,
                                                                 const formats::sevenzip::ArchiveDirectory& manifest,
                                                                 std::span<const std::string_view, 3> member_paths,
                                                                 const std::atomic<bool>& cancel,
                                                                 base::MonotonicClock& clock);

// The INF files, catalogs and licence lying directly in Display.Driver; at
// least one INF and one catalog, or a failure.
Result<formats::sevenzip::MemberList> read_display_driver_members(formats::ByteSource& package,
                                                                  const formats::sevenzip::ArchiveDirectory& manifest,
                                                                  const std::atomic<bool>& cancel,
                                                                  base::MonotonicClock& clock);

// The selection of read_display_driver_members.
bool is_display_driver_member(std::string_view path);

}  // namespace quillet::vendors::nvidia
