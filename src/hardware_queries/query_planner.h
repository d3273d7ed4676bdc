#pragma once

// Catalog query planning: one inventory becomes one route per device and a
// deduplicated, bounded list of catalog queries, each naming one normalized
// hardware ID and the devices that wait for its answer. The catalog client
// keys its caches by the plan, so the same inventory and limit always give the
// same plan: every ordering here is fixed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "hardware_queries/hardware_id.h"
#include "hardware_queries/target_matching.h"
#include "json/record_fwd.h"
#include "model/catalog/hardware_catalog_state.h"
#include "model/scan/inventory.h"

namespace quillet::hardware_queries {

// The query limit the catalog client passes, and the most any caller may ask for.
inline constexpr std::size_t kMaxCatalogQueries = 4'096;

const json::EnumTable<IdentityKind>& json_texts(IdentityKind);

struct PlannedQuery {
  // "hwq:" and the SHA-256 of hardware_id.
  std::string id;
  std::string hardware_id;
  // The devices served, in the order they claimed the query.
  std::vector<std::uint64_t> device_indices;
  std::uint16_t rank = 0;
  IdentityKind kind = IdentityKind::pci;

  friend bool operator==(const PlannedQuery&, const PlannedQuery&) = default;
  static const json::RecordTable<PlannedQuery> json_table;
};

// The machine architecture as the catalog client filters by it.
enum class ArchitectureCode : std::uint8_t { x64 = 0, x86 = 1, arm64 = 2, other = 3 };

struct HardwareQueryPlan {
  std::string os;
  std::uint32_t build = 0;
  std::uint8_t architecture = static_cast<std::uint8_t>(ArchitectureCode::other);
  // One per inventory device, in inventory order.
  std::vector<model::CatalogRoute> routes;
  // In creation order.
  std::vector<PlannedQuery> queries;
  std::uint64_t scanned_at = 0;
  std::uint64_t present_device_count = 0;
  std::uint64_t routed_device_count = 0;
  std::uint64_t deferred_device_count = 0;
  std::uint64_t unrouted_device_count = 0;
  // Read by the catalog client; this planner always writes 1.
  std::uint32_t planner_version = 1;
  std::uint32_t grammar_version = 1;

  friend bool operator==(const HardwareQueryPlan&, const HardwareQueryPlan&) = default;
  static const json::RecordTable<HardwareQueryPlan> json_table;
};

// `cancelled` is only read; another thread may set it to stop planning.
Result<HardwareQueryPlan> plan_catalog_queries(const model::Inventory& inventory, std::size_t query_limit,
                                               const std::atomic<bool>& cancelled);

// The compatible IDs of a device that may be searched in place of its own,
// upper-cased, ascending and without repeats.
std::vector<std::string> device_search_eligibility(const model::Device& device);

bool device_is_unknown_without_driver(const model::Device& device);

// Windows provides for the device with its own INF files; it is never searched.
bool is_os_managed_device(const model::Device& device);

// The AMD HD-audio controller class ID, anchored by an AMD PCI model with a
// revision or subsystem.
bool has_amd_hd_audio_class_id(std::string_view id, IdList hardware_ids, IdList compatible_ids);

// 64 lower-case hexadecimal digits of the SHA-256 of the text's bytes.
std::string sha256_hex_text(std::string_view text);

}  // namespace quillet::hardware_queries
