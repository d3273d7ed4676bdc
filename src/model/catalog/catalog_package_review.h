#pragma once

// The two-step catalog package download: the review that prepare_catalog_packages
// answers with and the package results that the run and catalog_package_results
// answer with. Written only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/catalog/catalog_library.h"

namespace quillet::model {

struct CatalogPackageItem {
  std::string update_id{};
  std::string title{};
  std::string version{};
  std::uint64_t bytes = 0;
  std::vector<std::string> device_names{};
  std::string sha256{};

  static const json::RecordTable<CatalogPackageItem> json_table;
};

struct SkippedPackage {
  std::string title{};
  std::string message{};

  static const json::RecordTable<SkippedPackage> json_table;
};

struct CatalogPackageReview {
  std::string id{};
  std::uint64_t expires_at = 0;
  std::uint64_t total_bytes = 0;
  std::vector<CatalogPackageItem> packages{};
  std::vector<SkippedPackage> skipped{};

  static const json::RecordTable<CatalogPackageReview> json_table;
};

struct CatalogPackageResults {
  bool cancelled = false;
  // Oldest first, one per update.
  std::vector<PackageResult> packages{};

  static const json::RecordTable<CatalogPackageResults> json_table;
};

// How long a review may be executed after it was made.
inline constexpr std::uint64_t kCatalogReviewSeconds = 600;

// The most package results the engine holds for one inventory; older ones are dropped.
inline constexpr std::size_t kHeldPackageResultsMax = 256;

// A review made at `now` for these packages and skipped selections.
CatalogPackageReview make_catalog_package_review(std::string id, std::uint64_t now,
                                                 std::vector<CatalogPackageItem> packages,
                                                 std::vector<SkippedPackage> skipped);

// Whether execute_catalog_packages may run the pending review at `now`.
Result<void> check_catalog_package_review(const std::optional<CatalogPackageReview>& pending,
                                          std::string_view review_id, bool confirmed, std::uint64_t now);

// Folds a run's results so far into the set held for the same inventory: a result
// replaces the held one for the same update (ASCII case aside) and moves to the
// end, and the run's cancellation becomes the set's. Merging the same run again
// after each package therefore shows its progress without duplicating it.
void merge_package_results(CatalogPackageResults& held, const CatalogPackageResults& run);

}  // namespace quillet::model
