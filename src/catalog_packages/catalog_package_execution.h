#pragma once

// One reviewed catalog package taken from download to its recorded result: the
// CAB downloaded into the cache and read back, each INF that matches the
// reviewed version read against the devices, proved with its catalog and
// Microsoft's signature, and, when it helps a reviewed device, every member of
// the CAB authenticated. Nothing is installed or run; the strongest outcome is
// "metadataVerified".

#include <atomic>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/uuid.h"
#include "catalog_packages/catalog_package_rules.h"
#include "downloads/network_policy.h"
#include "model/catalog/catalog_library.h"
#include "model/scan/inventory.h"

namespace quillet::catalog_packages {

inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusNotApplicable = "notApplicable";
inline constexpr std::string_view kStatusMetadataVerified = "metadataVerified";
inline constexpr std::string_view kPayloadVerified = "verified";
inline constexpr std::string_view kPayloadUnavailable = "unavailable";

inline constexpr std::string_view kVerificationCancelledText = "Catalog package verification cancelled";
inline constexpr std::string_view kNativeTargetChangedText = "Native compatibility target changed";
inline constexpr std::string_view kMetadataVerifiedMessage =
    "Downloaded SHA-256 matches Microsoft; exact INF metadata has authenticated catalog membership. See the separate "
    "CAB file verification result. OEM targeting, Windows ranking and installation dependency validation remain "
    "pending. No driver was installed.";
inline constexpr std::string_view kNotApplicableMessage =
    "The downloaded package did not yield authenticated reviewed INF metadata for the reviewed devices. It is not an "
    "installable update.";
inline constexpr std::string_view kPayloadVerifiedMessage =
    "All CAB members are authenticated. External dependencies, OEM targeting and Windows ranking still require "
    "validation; this is not installation approval.";

struct PackageRunServices {
  // The "catalog-packages" folder.
  std::filesystem::path cache_folder{};
  const std::atomic<bool>* cancel = nullptr;
  base::MonotonicClock* clock = nullptr;
  base::UuidSource* uuids = nullptr;
  const downloads::NetworkPolicy* network = nullptr;
  // The packages of this run so far: the library names them only once the run is stored.
  const std::vector<std::filesystem::path>* kept = nullptr;
};

// Never fails: every problem becomes the result's "failed" status and message,
// keeping the file name and publisher it had reached.
model::PackageResult run_catalog_package(const ReviewedCatalogPackage& package, const model::Inventory& inventory,
                                         const PackageRunServices& services);

}  // namespace quillet::catalog_packages
