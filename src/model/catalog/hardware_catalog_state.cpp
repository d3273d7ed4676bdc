/*
 * Holds the JSON tables of the catalog search state and the functions that move its queries from
 * pending to checked or failed. new_hardware_catalog_state builds the state from a plan; the
 * settle functions then write one query's outcome by its index. A completed search first has its
 * rows sorted and cut to a per-query limit. Each settlement that goes through ends in
 * after_settling, which shares the state-wide row and byte limits among the queries and recounts
 * the outcomes, so rows and statuses must be in place by then.
 */
#include "model/catalog/hardware_catalog_state.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <set>
#include <utility>

#include "base/digest.h"
#include "base/utf8.h"
#include "json/record.h"

namespace quillet::model {

// The value of the parameter is not read; its type alone picks the overload. The table is a local
// static, built on the first call, so other static initializers can use it whatever the order of
// the source files.
const json::EnumTable<QueryStatus>& json_texts(QueryStatus) {
  static const json::EnumTable<QueryStatus> table{
      {QueryStatus::Pending, "pending"}, {QueryStatus::Checked, "checked"}, {QueryStatus::Failed, "failed"}};
  return table;
}

const json::EnumTable<RouteStatus>& json_texts(RouteStatus) {
  static const json::EnumTable<RouteStatus> table{{RouteStatus::CatalogSearch, "catalogSearch"},
                                                  {RouteStatus::CatalogDeferred, "catalogDeferred"},
                                                  {RouteStatus::OsManaged, "osManaged"},
                                                  {RouteStatus::FirmwareManaged, "firmwareManaged"},
                                                  {RouteStatus::ProcessorManaged, "processorManaged"},
                                                  {RouteStatus::NoHardwareIds, "noHardwareIds"},
                                                  {RouteStatus::UnsupportedHardwareIds, "unsupportedHardwareIds"},
                                                  {RouteStatus::InvalidDeviceData, "invalidDeviceData"},
                                                  {RouteStatus::NonPresent, "nonPresent"}};
  return table;
}

const json::EnumTable<RouteNote>& json_texts(RouteNote) {
  static const json::EnumTable<RouteNote> table{
      {RouteNote::PrimaryHardwareIdsOnly, "primaryHardwareIdsOnly"},
      {RouteNote::AnchoredPciCompatibleModel, "anchoredPciCompatibleModel"},
      {RouteNote::AnchoredAudioCompatibleModel, "anchoredAudioCompatibleModel"},
      {RouteNote::ReservedWindowsIdentity, "reservedWindowsIdentity"},
      {RouteNote::FirmwareRequiresSeparateWorkflow, "firmwareRequiresSeparateWorkflow"},
      {RouteNote::ProcessorUsesWindowsServicing, "processorUsesWindowsServicing"},
      {RouteNote::UnrecognizedIdentityFormat, "unrecognizedIdentityFormat"},
      {RouteNote::InvalidIdentityFormat, "invalidIdentityFormat"},
      {RouteNote::MissingHardwareIds, "missingHardwareIds"},
      {RouteNote::QueryCapacityReached, "queryCapacityReached"},
      {RouteNote::DeviceIdentityAmbiguous, "deviceIdentityAmbiguous"},
      {RouteNote::DeviceDataExceedsLimit, "deviceDataExceedsLimit"}};
  return table;
}

// Each string is the JSON name and each member pointer the field behind it: renaming a member
// leaves the JSON alone, while editing a string changes it.
const json::RecordTable<CatalogQuery> CatalogQuery::json_table{
    "CatalogQuery",
    json::Strict,
    json::field("id", &CatalogQuery::id),
    json::field("hardwareId", &CatalogQuery::hardware_id),
    json::field("deviceIndices", &CatalogQuery::device_indices),
    json::field("status", &CatalogQuery::status),
    json::field("hasMore", &CatalogQuery::has_more),
    json::field("omitted", &CatalogQuery::omitted),
    json::field("inferredFrom", &CatalogQuery::inferred_from),
    json::field("error", &CatalogQuery::error),
    json::field("rows", &CatalogQuery::rows)};

const json::RecordTable<CatalogRoute> CatalogRoute::json_table{
    "CatalogRoute",
    json::Strict,
    json::field("inventoryIndex", &CatalogRoute::inventory_index),
    json::field("deviceId", &CatalogRoute::device_id),
    json::field("present", &CatalogRoute::present),
    json::field("status", &CatalogRoute::status),
    json::field("queryIds", &CatalogRoute::query_ids),
    json::field("eligibleHardwareIdCount", &CatalogRoute::eligible_hardware_id_count),
    json::field("deferredHardwareIdCount", &CatalogRoute::deferred_hardware_id_count),
    json::field("rejectedHardwareIdCount", &CatalogRoute::rejected_hardware_id_count),
    json::field("osManagedIdCount", &CatalogRoute::os_managed_id_count),
    json::field("notes", &CatalogRoute::notes)};

// The counts are stored beside the lists they derive from, so code that changes a query's status
// must also refresh them, as after_settling does.
const json::RecordTable<HardwareCatalogState> HardwareCatalogState::json_table{
    "HardwareCatalogState",
    json::Strict,
    json::field("inventoryScannedAt", &HardwareCatalogState::inventory_scanned_at),
    json::field("deviceCount", &HardwareCatalogState::device_count),
    json::field("routedDeviceCount", &HardwareCatalogState::routed_device_count),
    json::field("queryCount", &HardwareCatalogState::query_count),
    json::field("completedQueryCount", &HardwareCatalogState::completed_query_count),
    json::field("failedQueryCount", &HardwareCatalogState::failed_query_count),
    json::field("running", &HardwareCatalogState::running),
    json::field("cancelled", &HardwareCatalogState::cancelled),
    json::field("queries", &HardwareCatalogState::queries),
    json::field("routes", &HardwareCatalogState::routes)};

namespace {

// ---- Settling --------------------------------------------------------------

constexpr std::size_t kQueryMaxRows = 1'000;
constexpr std::size_t kQueryMaxRowBytes = 16'777'216;
// Sixteen queries at the 1,000-row limit hold 16,000 rows and fit; a seventeenth makes 17,000 and
// forces a trim.
constexpr std::size_t kStateMaxRows = 16'384;
constexpr std::size_t kStateMaxRowBytes = 16'777'216;
constexpr std::size_t kQueryErrorMaxChars = 300;

using DriverVersion = std::array<std::uint64_t, 4>;

// A dotted version of one to four decimal parts, missing parts counting as 0.
std::optional<DriverVersion> read_driver_version(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  DriverVersion parts{};
  std::size_t count = 0;
  const char* at = text->data();
  const char* const end = at + text->size();
  for (;;) {
    // Tested at the start of each part, this refuses a fifth part, an empty text and a trailing
    // dot: after the dot of "1.2." at equals end.
    if (count == parts.size() || at == end || *at < '0' || *at > '9') {
      return std::nullopt;
    }
    // A part too large for 64 bits gives an error here, which makes the whole version unreadable
    // instead of clipping it.
    const auto [next, error] = std::from_chars(at, end, parts[count]);
    if (error != std::errc()) {
      return std::nullopt;
    }
    ++count;
    at = next;
    if (at == end) {
      return parts;
    }
    if (*at != '.') {
      return std::nullopt;
    }
    ++at;
  }
}

// Readable versions first, highest first, then by update identifier; the
// search's own order breaks the remaining ties.
void order_rows(std::vector<SearchRow>& rows) {
  std::vector<std::pair<std::optional<DriverVersion>, SearchRow>> keyed;
  keyed.reserve(rows.size());
  for (SearchRow& row : rows) {
    auto version = read_driver_version(row.version);
    keyed.emplace_back(version, std::move(row));
  }
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    // Must come first: once it has passed, both versions are present or both absent, so the next
    // test may read *b.first after checking a.first alone.
    if (a.first.has_value() != b.first.has_value()) {
      return a.first.has_value();
    }
    // Parts compare as numbers from left to right, so "10.0" goes before "9.9", which a text
    // comparison would reverse.
    if (a.first && *a.first != *b.first) {
      return *a.first > *b.first;
    }
    return a.second.update_id < b.second.update_id;
  });
  rows.clear();
  for (auto& entry : keyed) {
    rows.push_back(std::move(entry.second));
  }
}

// Measures the written JSON, so field names and escapes count, but separators between rows do not.
// Each call writes the row afresh.
std::size_t row_bytes(const SearchRow& row) { return json::write(row).size(); }

// Keeps the longest prefix within both limits; tells whether rows were dropped.
bool keep_first_rows(std::vector<SearchRow>& rows, std::size_t max_rows, std::size_t max_bytes) {
  std::size_t kept = 0;
  std::size_t bytes = 0;
  while (kept < rows.size() && kept < max_rows) {
    const std::size_t size = row_bytes(rows[kept]);
    // bytes never exceeds max_bytes, so the subtraction cannot wrap. The first row that does not
    // fit ends the loop even if a later one would: with 100 bytes and rows of 60, 50 and 10, only
    // the first stays.
    if (size > max_bytes - bytes) {
      break;
    }
    bytes += size;
    ++kept;
  }
  const bool dropped = kept < rows.size();
  rows.resize(kept);
  return dropped;
}

// Shares a budget by the largest common cap: every demand is met up to the cap,
// and what is left goes one unit at a time to the demands still short, in order.
std::vector<std::size_t> share_out(const std::vector<std::size_t>& demands, std::size_t budget) {
  const std::size_t total = std::accumulate(demands.begin(), demands.end(), std::size_t{0});
  // Also catches an empty list, whose total is 0, so max_element below has an element to point at.
  if (total <= budget) {
    return demands;
  }
  auto used_under = [&](std::size_t cap) {
    std::size_t used = 0;
    for (std::size_t demand : demands) {
      used += std::min(demand, cap);
    }
    return used;
  };
  // Binary search for the largest cap within the budget; low always fits, since a cap of 0 uses
  // nothing. For demands 10, 3 and 8 and a budget of 16, cap 6 uses 15 and cap 7 uses 17, so low
  // ends at 6.
  std::size_t low = 0;
  std::size_t high = *std::ranges::max_element(demands);
  while (low < high) {
    // Rounded up so that low = middle makes progress: with low 6 and high 7, rounding down would
    // give 6 again without end.
    const std::size_t middle = low + (high - low + 1) / 2;
    if (used_under(middle) <= budget) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  std::vector<std::size_t> shares;
  shares.reserve(demands.size());
  for (std::size_t demand : demands) {
    shares.push_back(std::min(demand, low));
  }
  // A cap one higher would exceed the budget, so fewer units remain than there are demands above
  // the cap, and one pass uses them up. In the example 1 unit is left and the shares become 7, 3
  // and 6.
  std::size_t remainder = budget - used_under(low);
  for (std::size_t i = 0; i < demands.size() && remainder > 0; ++i) {
    if (demands[i] > low) {
      ++shares[i];
      --remainder;
    }
  }
  return shares;
}

// Rows and bytes are shared out separately, and a trimmed query must meet both shares. Rows go
// from the end, so those that order_rows put first survive.
void hold_state_to_bounds(HardwareCatalogState& state) {
  std::vector<std::size_t> row_demands;
  std::vector<std::size_t> byte_demands;
  for (const CatalogQuery& query : state.queries) {
    row_demands.push_back(query.rows.size());
    std::size_t bytes = 0;
    for (const SearchRow& row : query.rows) {
      bytes += row_bytes(row);
    }
    byte_demands.push_back(bytes);
  }
  const auto row_shares = share_out(row_demands, kStateMaxRows);
  const auto byte_shares = share_out(byte_demands, kStateMaxRowBytes);
  for (std::size_t i = 0; i < state.queries.size(); ++i) {
    // A share below its demand means that at least one row goes, so has_more is set without
    // reading the returned flag.
    if (row_shares[i] < row_demands[i] || byte_shares[i] < byte_demands[i]) {
      keep_first_rows(state.queries[i].rows, row_shares[i], byte_shares[i]);
      state.queries[i].has_more = true;
    }
  }
}

// The counts are taken anew rather than incremented, so settling a query twice or turning a
// checked one into a failed one keeps them right.
void after_settling(HardwareCatalogState& state) {
  hold_state_to_bounds(state);
  state.completed_query_count =
      static_cast<std::uint64_t>(std::ranges::count(state.queries, QueryStatus::Checked, &CatalogQuery::status));
  state.failed_query_count =
      static_cast<std::uint64_t>(std::ranges::count(state.queries, QueryStatus::Failed, &CatalogQuery::status));
}

constexpr std::string_view kUnknownQuery = "The catalog query is not part of this search state";

}  // namespace

// The digest covers the written bytes, so a change in how an inventory is written alters it even
// for the same devices.
Result<std::string> inventory_binding_digest(const Inventory& inventory) {
  auto written = json::write_checked(inventory);
  if (!written) {
    return fail(kInventoryBindingText);
  }
  return base::sha256_hex(*written);
}

HardwareCatalogState new_hardware_catalog_state(std::uint64_t inventory_scanned_at, std::vector<CatalogRoute> routes,
                                                std::vector<CatalogQuery> queries) {
  HardwareCatalogState state;
  state.inventory_scanned_at = inventory_scanned_at;
  // Any outcome the planned queries carry is wiped; id, hardware_id and device_indices stay as
  // planned.
  for (CatalogQuery& query : queries) {
    query.status = QueryStatus::Pending;
    query.has_more = false;
    query.omitted = 0;
    query.inferred_from.reset();
    query.error.reset();
    query.rows.clear();
  }
  for (const CatalogRoute& route : routes) {
    state.device_count += route.present ? 1 : 0;
    state.routed_device_count += route.status == RouteStatus::CatalogSearch ? 1 : 0;
  }
  // Read before the move on the next line, after which the size of queries can no longer be relied
  // on.
  state.query_count = queries.size();
  state.queries = std::move(queries);
  state.routes = std::move(routes);
  return state;
}

Result<void> settle_completed_query(HardwareCatalogState& state, std::size_t query, const SearchPage& result) {
  if (query >= state.queries.size()) {
    return fail(std::string(kUnknownQuery));
  }
  // Runs before anything is written, so a refused result leaves the state as it was.
  std::set<std::string_view> seen;
  for (const SearchRow& row : result.rows) {
    if (!seen.insert(row.update_id).second) {
      return fail("Duplicate catalog candidate identity");
    }
  }
  CatalogQuery& settled = state.queries[query];
  settled.rows = result.rows;
  order_rows(settled.rows);
  const bool dropped = keep_first_rows(settled.rows, kQueryMaxRows, kQueryMaxRowBytes);
  settled.status = QueryStatus::Checked;
  settled.omitted = result.omitted;
  // Rows cut by the limits here show in has_more alone; omitted keeps the figure the search
  // reported.
  settled.has_more = result.has_more || result.truncated || dropped;
  settled.inferred_from.reset();
  settled.error.reset();
  after_settling(state);
  return {};
}

bool settle_inferred_query(HardwareCatalogState& state, std::size_t query) {
  if (query >= state.queries.size()) {
    return false;
  }
  const std::string& hardware_id = state.queries[query].hardware_id;
  // Takes the first match in list order. The size test keeps the index below in range and stops a
  // query from matching itself. The "&" test lets "A\B&C" extend "A\B" but not "A\BC". An empty
  // list with has_more or omitted set is not a complete answer and is passed over.
  const auto source = std::ranges::find_if(state.queries, [&](const CatalogQuery& shorter) {
    return shorter.status == QueryStatus::Checked && shorter.rows.empty() && !shorter.has_more &&
           shorter.omitted == 0 && hardware_id.size() > shorter.hardware_id.size() &&
           hardware_id.starts_with(shorter.hardware_id) && hardware_id[shorter.hardware_id.size()] == '&';
  });
  if (source == state.queries.end()) {
    return false;
  }
  CatalogQuery& settled = state.queries[query];
  settled.status = QueryStatus::Checked;
  settled.rows.clear();
  settled.has_more = false;
  settled.omitted = 0;
  // The source may itself have been inferred, since such a query is checked, empty and complete
  // too.
  settled.inferred_from = source->hardware_id;
  settled.error.reset();
  after_settling(state);
  return true;
}

Result<void> settle_failed_query(HardwareCatalogState& state, std::size_t query, std::string_view failure) {
  if (query >= state.queries.size()) {
    return fail(std::string(kUnknownQuery));
  }
  CatalogQuery& settled = state.queries[query];
  settled.error = std::string(base::cut_at_scalar_values(failure, kQueryErrorMaxChars));
  // A checked query with has_more set keeps its status and rows and just gains the error text;
  // otherwise the query becomes failed and loses its rows.
  if (!(settled.status == QueryStatus::Checked && settled.has_more)) {
    settled.status = QueryStatus::Failed;
    settled.rows.clear();
    settled.has_more = false;
  }
  after_settling(state);
  return {};
}

}  // namespace quillet::model
