#pragma once

// The hardware catalog search state: one catalog query per hardware ID worth
// searching for the current inventory, one route per inventory device (both as
// the catalog query planner made them), and the rules by which a search settles
// each query. Written only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/catalog/catalog_search_cache.h"
#include "model/scan/inventory.h"

namespace quillet::model {

enum class QueryStatus { Pending, Checked, Failed };
const json::EnumTable<QueryStatus>& json_texts(QueryStatus);

enum class RouteStatus {
  CatalogSearch,
  CatalogDeferred,
  OsManaged,
  FirmwareManaged,
  ProcessorManaged,
  NoHardwareIds,
  UnsupportedHardwareIds,
  InvalidDeviceData,
  NonPresent,
};
const json::EnumTable<RouteStatus>& json_texts(RouteStatus);

// A route lists its notes in this order, each at most once.
enum class RouteNote {
  PrimaryHardwareIdsOnly,
  AnchoredPciCompatibleModel,
  AnchoredAudioCompatibleModel,
  ReservedWindowsIdentity,
  FirmwareRequiresSeparateWorkflow,
  ProcessorUsesWindowsServicing,
  UnrecognizedIdentityFormat,
  InvalidIdentityFormat,
  MissingHardwareIds,
  QueryCapacityReached,
  DeviceIdentityAmbiguous,
  DeviceDataExceedsLimit,
};
const json::EnumTable<RouteNote>& json_texts(RouteNote);

struct CatalogQuery {
  // "hwq:" and the SHA-256 of hardware_id.
  std::string id{};
  std::string hardware_id{};
  std::vector<std::uint64_t> device_indices{};
  QueryStatus status = QueryStatus::Pending;
  bool has_more = false;
  std::uint32_t omitted = 0;
  std::optional<std::string> inferred_from{};
  std::optional<std::string> error{};
  std::vector<SearchRow> rows{};

  friend bool operator==(const CatalogQuery&, const CatalogQuery&) = default;
  static const json::RecordTable<CatalogQuery> json_table;
};

struct CatalogRoute {
  std::uint64_t inventory_index = 0;
  std::optional<std::string> device_id{};
  bool present = false;
  RouteStatus status = RouteStatus::NonPresent;
  std::vector<std::string> query_ids{};
  std::uint64_t eligible_hardware_id_count = 0;
  std::uint64_t deferred_hardware_id_count = 0;
  std::uint64_t rejected_hardware_id_count = 0;
  std::uint64_t os_managed_id_count = 0;
  std::vector<RouteNote> notes{};

  friend bool operator==(const CatalogRoute&, const CatalogRoute&) = default;
  static const json::RecordTable<CatalogRoute> json_table;
};

struct HardwareCatalogState {
  std::uint64_t inventory_scanned_at = 0;
  std::uint64_t device_count = 0;
  std::uint64_t routed_device_count = 0;
  std::uint64_t query_count = 0;
  std::uint64_t completed_query_count = 0;
  std::uint64_t failed_query_count = 0;
  bool running = false;
  bool cancelled = false;
  std::vector<CatalogQuery> queries{};
  std::vector<CatalogRoute> routes{};

  friend bool operator==(const HardwareCatalogState&, const HardwareCatalogState&) = default;
  static const json::RecordTable<HardwareCatalogState> json_table;
};

// A fresh state for one plan of the catalog query planner: every query pending
// with no rows, and the counts taken from the routes.
HardwareCatalogState new_hardware_catalog_state(std::uint64_t inventory_scanned_at, std::vector<CatalogRoute> routes,
                                                std::vector<CatalogQuery> queries);

inline constexpr std::string_view kInventoryBindingText = "Inventory binding failed";

// The digest a state is bound to: the 64 lower-case hexadecimal digits of the
// SHA-256 of the inventory's compact form exactly as held; kInventoryBindingText
// when a text of the inventory is not valid UTF-8. Unlike the inventory
// fingerprint it keeps the scan time and the device order, so any new scan is
// planned afresh.
Result<std::string> inventory_binding_digest(const Inventory& inventory);

// ---- Settling queries during a search ------------------------------------
//
// `query` indexes state.queries; an index outside it settles nothing.

// A completed search of queries[query]; a result listing one update twice is refused.
Result<void> settle_completed_query(HardwareCatalogState& state, std::size_t query, const SearchPage& result);

// Settles queries[query] without asking the catalog when a shorter query that it
// extends with "&" came back checked, empty and complete; tells whether it did.
bool settle_inferred_query(HardwareCatalogState& state, std::size_t query);

// A failed search of queries[query]; rows already complete are kept.
Result<void> settle_failed_query(HardwareCatalogState& state, std::size_t query, std::string_view failure);

}  // namespace quillet::model
