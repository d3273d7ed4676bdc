#pragma once

// The catalog library ("catalog-library.json"): the reviewed catalog package
// results kept per inventory, each tied to the CAB file it describes, and the
// per-package result records that the package commands answer with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/scan/inventory.h"

namespace quillet::model {

inline constexpr std::string_view kCatalogLibraryFileName = "catalog-library.json";
inline constexpr std::string_view kCatalogLibraryLockFile = ".catalog-library.lock";
inline constexpr std::string_view kCatalogPackagesFolder = "catalog-packages";
inline constexpr std::uint32_t kCatalogLibrarySchema = 1;
inline constexpr std::size_t kCatalogLibraryMaxRecords = 128;
inline constexpr std::uint64_t kCatalogLibraryFileBound = 2'097'152;

struct PayloadCheck {
  std::string status{};
  std::uint64_t file_count = 0;
  std::uint64_t bytes = 0;
  std::string message{};

  friend bool operator==(const PayloadCheck&, const PayloadCheck&) = default;
  static const json::RecordTable<PayloadCheck> json_table;
};

struct DeviceResult {
  std::string name{};
  std::optional<std::string> installed_version{};
  std::string package_version{};
  bool newer = false;
  bool missing = false;
  bool replacement = false;

  friend bool operator==(const DeviceResult&, const DeviceResult&) = default;
  static const json::RecordTable<DeviceResult> json_table;
};

struct PackageResult {
  bool dma_remapping_review_required = false;
  std::string update_id{};
  std::string title{};
  // "metadataVerified", "notApplicable", "failed" or "cachedUnverified"; read as any text.
  std::string status{};
  std::optional<std::string> file_name{};
  std::string message{};
  std::vector<DeviceResult> devices{};
  std::optional<std::string> publisher{};
  std::optional<PayloadCheck> payload_verification{};

  friend bool operator==(const PackageResult&, const PackageResult&) = default;
  static const json::RecordTable<PackageResult> json_table;
};

struct LibraryRecord {
  std::string inventory_binding{};
  std::uint64_t saved_at = 0;
  // The saved CAB's receipt: all three present or all absent.
  std::optional<std::string> file_name{};
  std::optional<std::string> sha256{};
  std::optional<std::uint64_t> size_bytes{};
  PackageResult result{};

  friend bool operator==(const LibraryRecord&, const LibraryRecord&) = default;
  static const json::RecordTable<LibraryRecord> json_table;
};

struct Library {
  std::uint32_t schema = kCatalogLibrarySchema;
  // Oldest first.
  std::vector<LibraryRecord> records{};

  friend bool operator==(const Library&, const Library&) = default;
  static const json::RecordTable<Library> json_table;
};

// The rules every stored library keeps; a library that breaks one is refused
// whole and never repaired.
Result<void> check_library(const Library& library);

// The file's bytes to a library that keeps its rules.
Result<Library> read_library(std::string_view bytes);

// The file's bytes; a library over the file bound is not written.
Result<std::string> write_library(const Library& library);

// The inventory binding: the inventory digest, for inventories the library can bind.
Result<std::string> bind_library_to_inventory(const Inventory& inventory);

// The rules of a result the library stores or reads back: a canonical update
// identifier and short texts free of control characters.
Result<void> check_library_record_fields(const PackageResult& result);

// The name the catalog package cache gives a package: a lower-case version-4
// UUID followed by ".cab".
Result<void> check_cached_cab_name(std::string_view name);

// Files the records of one download run: each replaces a stored record of the
// same binding and update and goes to the end; the oldest fall beyond 128.
Result<void> add_library_records(Library& library, std::vector<LibraryRecord> records);

}  // namespace quillet::model
