#pragma once

// What a reviewed catalog package is and the rules that the review applies and
// the execution applies again before anything is downloaded: the same devices,
// a device that the package can help, the user's exclusions and equal driver
// versions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "candidates/driver_version.h"
#include "model/catalog/catalog_package_review.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"

namespace quillet::catalog_packages {

inline constexpr std::string_view kExcludedDeviceText = "The package targets an excluded device";
inline constexpr std::string_view kExcludedVersionText = "The package version is excluded";
inline constexpr std::string_view kCatalogUpdatePrefix = "microsoft-catalog:";
inline constexpr std::string_view kCatalogSource = "microsoft-catalog";
inline constexpr std::string_view kCatalogProvider = "Microsoft Catalog";

// One accepted package of a review: what the user was shown, where the CAB is
// downloaded from, and the devices it is for.
struct ReviewedCatalogPackage {
  model::CatalogPackageItem item{};
  std::string url{};
  // 64 lower-case hexadecimal digits.
  std::string sha256{};
  std::uint64_t bytes = 0;
  // Inventory order.
  std::vector<std::string> target_device_ids{};
};

// The one review the user may still confirm, with the inventory it was made for.
struct PendingCatalogReview {
  model::CatalogPackageReview review{};
  model::Inventory inventory{};
  std::vector<ReviewedCatalogPackage> packages{};
};

// Equal machine facts and devices; neither the scan time nor the device order
// counts. An inventory that cannot be fingerprinted is the same as none.
bool same_inventory(const model::Inventory& first, const model::Inventory& second);

// Present, without a problem other than a missing driver, and either without a
// driver, served by another provider, or on an older version of the same one.
bool is_reviewable_device(const model::Device& device, const candidates::DriverVersion& package_version,
                          std::string_view package_provider);

// Both parse as driver versions with the same four parts.
bool same_driver_version(std::string_view first, std::string_view second);

// The user's excluded devices and excluded updates.
Result<void> check_catalog_exclusions(const std::vector<std::string>& target_device_ids, std::string_view update_id,
                                      std::string_view version, const model::Settings& settings);

}  // namespace quillet::catalog_packages
