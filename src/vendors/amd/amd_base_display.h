#pragma once

// What a downloaded AMD graphics package says about its base display driver,
// for the package library's verification: each base-display INF must be AMD's
// display INF and a member of its own signed catalog, and is reported with its
// digests, the catalog's signer, its driver version and how many present
// devices it matches and would update. Nothing is installed and nothing in the
// package is run; the answer only informs the user.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/byte_source.h"
#include "formats/sevenzip/member_reading.h"
#include "json/record_fwd.h"
#include "model/catalog/package_library_results.h"
#include "model/scan/inventory.h"
#include "package_library/package_inspections.h"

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

// One base-display INF as the library records it (`amdMetadata`).
struct AmdDisplayInfReview {
  std::string inf_path{};
  std::string inf_sha256{};
  std::string catalog_sha256{};
  std::string catalog_publisher{};
  std::string version{};
  std::uint64_t matched_devices = 0;
  std::uint64_t newer_devices = 0;
  bool can_install = false;

  static const json::RecordTable<AmdDisplayInfReview> json_table;
};

// The INFs among `members`, in member order, each with its catalog proven;
// the first failing INF ends the check with its text.
Result<std::vector<AmdDisplayInfReview>> check_amd_base_display_members(const formats::sevenzip::MemberList& members,
                                                                        const model::Inventory& inventory,
                                                                        const std::atomic<bool>& cancel);

// An INF or catalog named "u" and seven digits in the base display driver's folder.
bool is_amd_base_display_member(std::string_view path);

// The INF and catalog members of the base display driver; any non-empty
// selection. The member reader's refusals are worded by `texts`, which the
// caller hands in: the check reports them in the words of the metadata reading
// it was first written for.
Result<formats::sevenzip::MemberList> read_amd_base_display_members(formats::ByteSource& package,
                                                                    const formats::sevenzip::ArchiveDirectory& manifest,
                                                                    const formats::sevenzip::MemberReadingTexts& texts,
                                                                    const std::atomic<bool>& cancel,
                                                                    base::MonotonicClock& clock);

// The base-display members read out of the package, then checked as above.
Result<std::vector<AmdDisplayInfReview>> verify_amd_base_display_package(
    formats::ByteSource& package, const formats::sevenzip::ArchiveDirectory& directory,
    const model::Inventory& inventory, const formats::sevenzip::MemberReadingTexts& texts,
    const std::atomic<bool>& cancel, base::MonotonicClock& clock);

// The package library's check of a graphics package after its manifest, for
// one verification that `cancel` ends: its base-display INFs reviewed against
// the devices (`amdMetadata`). `texts`, `cancel` and `clock` must outlive it.
package_library::ContentCheck amd_base_display_check(const formats::sevenzip::MemberReadingTexts& texts,
                                                     const std::atomic<bool>& cancel, base::MonotonicClock& clock);

}  // namespace quillet::vendors::amd
