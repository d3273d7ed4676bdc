#pragma once

// The review of chosen catalog search rows: each package's detail page and
// download dialog fetched and checked against this PC's architecture, devices,
// installed drivers, driver class, the user's exclusions and the file rules.
// Nothing is downloaded; the accepted packages become the engine's one
// pending review, which only an explicit confirmation executes.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "catalog_packages/catalog_package_operations.h"
#include "model/catalog/catalog_package_review.h"
#include "model/scan/catalog_selection.h"

namespace quillet::catalog_packages {

inline constexpr std::size_t kMaxReviewSelections = 16;
inline constexpr std::size_t kMaxReviewQueryIdBytes = 100;
inline constexpr std::size_t kReviewUpdateIdBytes = 36;
inline constexpr std::chrono::seconds kReviewFetchLimit{120};
inline constexpr std::uint64_t kMaxReviewPackageBytes = 536'870'912;

inline constexpr std::string_view kReviewLabel = "Reviewing Microsoft Catalog packages";
inline constexpr std::string_view kSelectionCountText = "Select between one and sixteen catalog packages";
inline constexpr std::string_view kSearchFirstText = "Run a hardware catalog search first";
inline constexpr std::string_view kScanFirstText = "Scan devices first";
inline constexpr std::string_view kInventoryChangedReviewText =
    "The device inventory changed; scan again before reviewing downloads";
inline constexpr std::string_view kReviewUnknownQueryText = "Select a query from the current catalog search";
inline constexpr std::string_view kReviewUnknownPackageText = "Select a package from the current catalog search";
inline constexpr std::string_view kArchitectureText = "The catalog package architecture does not match this PC";
inline constexpr std::string_view kDriverClassText = "This driver class requires a separate applicability workflow";
inline constexpr std::string_view kVersionsDisagreeText = "Catalog search and detail versions disagree; search again";
inline constexpr std::string_view kNothingReviewableText =
    "Hardware IDs match, but this package has no reviewable newer, missing or manufacturer-alternative driver for "
    "the current provider, class and architecture. Unknown comparisons remain unresolved.";
inline constexpr std::string_view kNoModelEvidenceText =
    "The catalog package has no reviewable model evidence for the selected component";
inline constexpr std::string_view kNoOlderVersionText =
    "No missing driver or known older installed version was found for this package";
inline constexpr std::string_view kAlreadyTargetedText =
    "Another selected package already targets this component; select one version at a time";
inline constexpr std::string_view kMultiFileText = "Multi-file catalog downloads are not supported by this verifier";
inline constexpr std::string_view kNoSha256Text = "Microsoft did not provide a SHA-256 digest for this package";
inline constexpr std::string_view kCabSizeText = "Select a CAB package within the supported size limit";

// The saved offer of a restored last scan, reviewed afresh.
inline constexpr std::string_view kSavedQueryId = "saved";
inline constexpr std::string_view kSavedComponentGoneText =
    "The saved component is no longer present or eligible on this PC.";
inline constexpr std::string_view kSavedPackageGoneText = "The saved package is no longer offered.";
inline constexpr std::string_view kSavedSelectionChangedText = "The saved catalog selection changed.";
inline constexpr std::string_view kSavedPackageChangedText =
    "The catalog package or its target devices changed since the saved scan.";
inline constexpr std::string_view kSavedPlanBackupPolicy =
    "The CAB is saved for driver verification. No driver is installed.";
inline constexpr std::string_view kSavedPlanWarning =
    "Microsoft's listing identifies a candidate. A driver from another provider is an alternative whose version "
    "cannot be ranked against the installed driver. The downloaded files are checked against the current device "
    "and signed catalog.";

// Accepts an empty class, refuses firmware and extension, and accepts the
// software-component classes only for the component identities supported here.
bool is_reviewable_driver_class(std::string_view driver_class, const std::vector<std::string>& hardware_ids);

}  // namespace quillet::catalog_packages
