#pragma once

// What a downloaded AMD graphics package says about its base display driver,
// for the package library's verification: each base-display INF must be AMD's
// display INF and a member of its own signed catalog, and is reported with its
// digests, the catalog's signer, its driver version and how many present
// devices it matches and would update. Nothing is installed and nothing in the
// package is run; the answer only informs the user.

#include <atomic>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/byte_source.h"
#include "formats/package_members.h"
#include "model/catalog/package_library_results.h"
#include "model/scan/inventory.h"

namespace quillet::vendors::amd {

inline constexpr std::string_view kAmdDisplayClass = "Display";
inline constexpr std::string_view kAmdDisplayProvider = "Advanced Micro Devices, Inc.";

inline constexpr std::string_view kAmdDisplayCancelledText = "Package verification cancelled; files were preserved.";
inline constexpr std::string_view kAmdDisplayIdentityText = "AMD base display INF identity is unsupported.";
inline constexpr std::string_view kAmdInfPathText = "Invalid AMD INF path";
inline constexpr std::string_view kAmdDisplayCatalogMissingText = "The exact AMD display catalog is missing.";
inline constexpr std::string_view kAmdDisplayIncompleteText = "AMD base display metadata is incomplete.";

inline constexpr std::string_view kBaseDisplayPrefix = "packages/drivers/display/wt6a_inf/u";
inline constexpr std::size_t kBaseDisplayDigits = 7;

// The member reader's refusals as the base-display check has always reported
// them: in the words of the NVIDIA metadata reading it was first written for.
inline constexpr formats::MemberReadingTexts kMemberReadingTexts{
    .layout_count = "NVIDIA metadata layout exceeds its count limit",
    .empty_selection = "NVIDIA selected metadata is empty",
    .cancelled = "NVIDIA metadata extraction cancelled",
    .duplicate_path = "Duplicate NVIDIA metadata path",
    .no_stream = "NVIDIA metadata file has no stream mapping",
    .ambiguous_stream = "NVIDIA metadata stream mapping is ambiguous",
    .no_payload_stream = "NVIDIA metadata file has no payload stream",
    .spans_folders = "NVIDIA metadata spans unsupported compression folders",
    .crc_required = "NVIDIA metadata file requires a declared CRC",
    .folder_unavailable = "NVIDIA metadata folder is unavailable",
    .folder_form = "NVIDIA display metadata does not use the reviewed single-stream LZMA2 format",
    .dictionary = "NVIDIA metadata dictionary exceeds 64 MiB",
    .lzma2 =
        {
            .deadline = "NVIDIA metadata decode cancelled or exceeded its deadline",
            .stream_limit = "NVIDIA LZMA2 stream exceeds its dictionary/input/output limit",
            .range = "NVIDIA metadata range exceeds its boundary",
            .source_length = "Cannot inspect NVIDIA metadata source length",
            .truncated_chunk = "NVIDIA LZMA2 chunk is truncated or unreadable",
            .unterminated = "NVIDIA LZMA2 stream is unterminated or has too many chunks",
            .terminator = "NVIDIA LZMA2 terminator, input or expanded size differs",
            .reserved_control = "Reserved NVIDIA LZMA2 control byte",
            .too_many_segments = "Too many NVIDIA LZMA2 reset segments",
            .empty_segment = "Empty NVIDIA LZMA2 reset segment",
            .no_dictionary_reset = "NVIDIA LZMA2 stream does not initialize its dictionary",
            .range_coder_truncated = "NVIDIA LZMA2 range-coder initialization is truncated",
            .missing_properties = "NVIDIA LZMA2 chunk is missing its property reset",
            .properties_limit = "NVIDIA LZMA2 properties exceed their model limit",
            .selection_count = "NVIDIA metadata selection count is unsupported",
            .file_limit = "NVIDIA metadata file exceeds its limit",
            .slices_overlap = "NVIDIA metadata slices overlap or duplicate a file",
            .truncated_stream = "Truncated NVIDIA compressed stream",
            .packed_crc = "NVIDIA packed stream CRC differs",
            .allocation = "Cannot allocate bounded NVIDIA metadata buffer",
            .decode_failed = "NVIDIA metadata decode failed: ",
            .segment_not_consumed = "NVIDIA reset segment was not consumed exactly",
            .member_mismatch = "NVIDIA metadata member length or CRC differs",
            .cursor_restore = "Cannot restore NVIDIA source cursor",
        },
};

// One base-display INF as the library records it (`amdMetadata`).
using AmdDisplayMetadata = model::AmdDisplayInfReview;

// The INFs among `members`, in member order, each with its catalog proven;
// the first failing INF ends the check with its text.
Result<std::vector<AmdDisplayMetadata>> check_amd_base_display_members(const formats::MemberList& members,
                                                                       const model::Inventory& inventory,
                                                                       const std::atomic<bool>& cancel);

// An INF or catalog named "u" and seven digits in the base display driver's folder.
bool is_amd_base_display_member(std::string_view path);

// The INF and catalog members of the base display driver; any non-empty selection.
Result<formats::MemberList> read_amd_base_display_members(formats::ByteSource& package,
                                                          const formats::PackageManifest& manifest,
                                                          const std::atomic<bool>& cancel, base::MonotonicClock& clock);

// The base-display members read out of the package, then checked as above.
Result<std::vector<AmdDisplayMetadata>> verify_amd_base_display_package(formats::ByteSource& package,
                                                                        const formats::PackageManifest& directory,
                                                                        const model::Inventory& inventory,
                                                                        const std::atomic<bool>& cancel,
                                                                        base::MonotonicClock& clock);

}  // namespace quillet::vendors::amd
