#pragma once

// Which packages of an accepted signed manufacturer catalog apply to this PC.
// Every entry meets every device, so the cost is the product of the two sizes;
// the work is estimated and bounded before any pair is compared, whatever
// catalog the feed delivered.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"

namespace quillet::candidates {

// One package entry of the accepted catalog, in catalog order.
struct ManufacturerPackageEntry {
  std::string id{};
  std::string title{};
  std::string provider{};
  std::string version{};
  std::vector<std::string> hardware_ids{};
  std::string architecture{};
  // Empty when the package is not tied to particular PC models.
  std::vector<std::string> models{};
  std::string package_sha256{};
  std::uint64_t size_bytes = 0;
  // Inclusive.
  std::uint32_t min_build = 0;
  std::uint32_t max_build = 0;
};

inline constexpr std::string_view kMatchingWorkLimitText =
    "The catalog and device request exceed this app's matching-work limit. No offers were selected. Use a smaller "
    "supported catalog.";
inline constexpr std::string_view kManufacturerCatalogNote =
    "Compatible package from the signed manufacturer catalog. Download only; installation requires a validated "
    "package strategy.";

// Bounds of the work estimate and of the pairwise pass.
inline constexpr std::uint64_t kMaxEntryDevicePairs = 2'000'000;
inline constexpr std::uint64_t kMaxEstimatedMatchingWork = 32'000'000;
inline constexpr std::uint64_t kMaxMatchingPairs = 16'384;
inline constexpr std::uint64_t kMaxMatchedPairWork = 32'000'000;

// Bounds of a catalog version text.
inline constexpr std::size_t kMaxCatalogVersionBytes = 64;
inline constexpr std::size_t kMaxCatalogVersionParts = 6;

// The offers of the entries that match at least one device, in entry order.
Result<std::vector<model::Update>> check_matching_work_limit(const std::vector<ManufacturerPackageEntry>& entries,
                                                             const model::Inventory& inventory);

bool catalog_entry_matches_device(const ManufacturerPackageEntry& entry, const model::Inventory& inventory,
                                  const model::Device& device);

// The catalog version is strictly higher; a text outside the version rules is never newer.
bool catalog_version_is_newer(std::string_view catalog_version, std::string_view installed_version);

}  // namespace quillet::candidates
