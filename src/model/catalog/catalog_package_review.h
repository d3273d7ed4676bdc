#pragma once

// The two-step catalog package download: the review that prepare_catalog_packages
// answers with and the package results that the run and catalog_package_results
// answer with. Written only.

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"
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

}  // namespace quillet::model
