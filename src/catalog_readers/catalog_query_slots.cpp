/*
 * Plans one search slot per hardware query and records answers into the slots under row and byte
 * limits. plan_device_queries builds the state, slot_depths and with_depth group slots so that
 * short IDs can be taken first, and select_round settles or hands out the slots of one round.
 * Fresh answers enter through record_query_outcome and saved ones through answer_from_store; both
 * use record_page and finish with hold_to_global_bounds, which trims rows and refreshes the
 * counters. The demands and interrupted vectors run parallel to state.queries, so one slot number
 * indexes all three.
 */
#include "catalog_readers/catalog_query_slots.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>
#include <utility>

#include "base/utf8.h"
#include "candidates/driver_version.h"
#include "hardware_queries/query_planner.h"
#include "json/record.h"

namespace quillet::catalog_readers {

namespace {

using model::CatalogQuery;
using model::QueryStatus;
using model::SearchRow;

// A row weighs as much as its JSON text is long. The serializer's own error is replaced by one
// fixed text.
Result<std::uint64_t> row_bytes(const SearchRow& row) {
  auto written = json::write_checked(row);
  if (!written) {
    return fail(kRowSerializationText);
  }
  return static_cast<std::uint64_t>(written->size());
}

// Highest parsed version first, unreadable versions last, then by update ID;
// then the first row of every family before the second of any family, so one
// crowded family cannot push the others out of the kept rows.
std::vector<SearchRow> ordered_rows(std::vector<SearchRow> rows) {
  struct Keyed {
    std::optional<candidates::DriverVersion> version;
    SearchRow row;
    std::size_t rank = 0;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (SearchRow& row : rows) {
    auto version = row.version ? candidates::parse_driver_version(*row.version) : std::nullopt;
    keyed.push_back(Keyed{version, std::move(row)});
  }
  // Two rows with unreadable versions, or with equal ones, fall through to the update ID.
  // record_page has already refused repeated IDs, so the order does not depend on how the page
  // listed its rows.
  std::ranges::sort(keyed, [](const Keyed& a, const Keyed& b) {
    if (a.version.has_value() != b.version.has_value()) {
      return a.version.has_value();
    }
    if (a.version && *a.version != *b.version) {
      return *a.version > *b.version;
    }
    return a.row.update_id < b.row.update_id;
  });
  using Family = std::tuple<std::string_view, std::string_view, std::string_view, std::optional<std::string_view>>;
  // The keys are views into the rows in `keyed`, so the map must not be read once the sort below
  // starts moving those rows. The version text is part of the family: two rows of family A
  // followed by one of B get ranks 0, 1, 0 and end up as A, B, A.
  std::map<Family, std::size_t> seen;
  for (Keyed& entry : keyed) {
    const Family family{entry.row.title, entry.row.products, entry.row.classification,
                        entry.row.version ? std::optional<std::string_view>(*entry.row.version) : std::nullopt};
    entry.rank = seen[family]++;
  }
  // The sort has to be stable, because the version order within each rank comes from the sort
  // before it.
  std::ranges::stable_sort(keyed, {}, &Keyed::rank);
  std::vector<SearchRow> ordered;
  ordered.reserve(keyed.size());
  for (Keyed& entry : keyed) {
    ordered.push_back(std::move(entry.row));
  }
  return ordered;
}

// The longest leading run within both allowances; a later, smaller row is not tried.
Result<std::pair<std::size_t, std::uint64_t>> leading_run(const std::vector<SearchRow>& rows, std::uint64_t max_rows,
                                                          std::uint64_t max_bytes) {
  std::size_t kept = 0;
  std::uint64_t bytes = 0;
  while (kept < rows.size() && kept < max_rows) {
    auto size = row_bytes(rows[kept]);
    if (!size) {
      return fail(size.error());
    }
    // `bytes` stays at or below `max_bytes`, so the subtraction cannot wrap. An exact fit is kept:
    // with 100 allowed and 60 used, a row of 40 passes and a row of 41 ends the run.
    if (*size > max_bytes - bytes) {
      break;
    }
    bytes += *size;
    ++kept;
  }
  return std::pair{kept, bytes};
}

// Runs after answers are recorded. Budgets are split by the slots' demands rather than by the rows
// they hold now, so a slot trimmed earlier is not pushed down further just for having become
// small.
Result<void> hold_to_global_bounds(SearchSlots& slots) {
  std::vector<std::uint64_t> row_demands;
  std::vector<std::uint64_t> byte_demands;
  for (const SlotDemand& demand : slots.demands) {
    row_demands.push_back(demand.rows);
    byte_demands.push_back(demand.bytes);
  }
  const std::uint64_t rows = std::accumulate(row_demands.begin(), row_demands.end(), std::uint64_t{0});
  const std::uint64_t bytes = std::accumulate(byte_demands.begin(), byte_demands.end(), std::uint64_t{0});
  // Going over either limit computes both allowances; for the one that still fits, fair_shares
  // returns the demands unchanged. Twenty slots wanting 1,000 rows each exceed 16,384, so the
  // common level is 819 and the 4 rows left over raise the first four slots to 820.
  if (rows > kMaxStateRows || bytes > kMaxStateRowBytes) {
    const auto row_allowance = fair_shares(row_demands, kMaxStateRows);
    const auto byte_allowance = fair_shares(byte_demands, kMaxStateRowBytes);
    for (std::size_t i = 0; i < slots.state.queries.size(); ++i) {
      CatalogQuery& query = slots.state.queries[i];
      // The kept rows never weigh more than the slot's byte demand.
      if (query.rows.size() <= row_allowance[i] && slots.demands[i].bytes <= byte_allowance[i]) {
        continue;
      }
      auto run = leading_run(query.rows, row_allowance[i], byte_allowance[i]);
      if (!run) {
        return fail(run.error());
      }
      // Trimmed rows are gone from the state. Setting has_more makes needs_search report the slot
      // again and keeps a slot trimmed to nothing from passing as settled empty.
      if (run->first < query.rows.size()) {
        query.rows.resize(run->first);
        query.has_more = true;
      }
    }
  }
  slots.state.completed_query_count =
      static_cast<std::uint64_t>(std::ranges::count(slots.state.queries, QueryStatus::Checked, &CatalogQuery::status));
  slots.state.failed_query_count =
      static_cast<std::uint64_t>(std::ranges::count(slots.state.queries, QueryStatus::Failed, &CatalogQuery::status));
  return {};
}

// The checks that can fail come before the first write, so a rejected page leaves the slot as it
// was. It does not apply the global bounds; the caller has to do that afterwards.
Result<void> record_page(SearchSlots& slots, std::size_t slot, const model::SearchPage& page) {
  CatalogQuery& query = slots.state.queries[slot];
  if (page.query != query.hardware_id) {
    return fail(kQueryBindingText);
  }
  std::set<std::string_view> seen;
  for (const SearchRow& row : page.rows) {
    if (!seen.insert(row.update_id).second) {
      return fail(kDuplicateCandidateText);
    }
  }
  auto rows = ordered_rows(page.rows);
  auto run = leading_run(rows, kMaxSlotRows, kMaxSlotRowBytes);
  if (!run) {
    return fail(run.error());
  }
  const bool dropped = run->first < rows.size();
  rows.resize(run->first);
  SlotDemand& demand = slots.demands[slot];
  // Demands only grow. A later, shorter answer for the same slot does not lower its claim on the
  // shared budgets.
  demand.rows = std::max<std::uint64_t>(demand.rows, rows.size());
  demand.bytes = std::max(demand.bytes, run->second);
  query.status = QueryStatus::Checked;
  query.rows = std::move(rows);
  query.has_more = dropped || page.has_more || page.truncated;
  query.omitted = page.omitted;
  slots.interrupted[slot] = page.interrupted;
  query.inferred_from.reset();
  query.error.reset();
  return {};
}

// Stores the cut error text in either case, but a partly listed slot keeps its rows and its
// Checked status, so failing to fetch the remainder does not discard what was found. Other slots
// become Failed and lose their rows.
void record_failure(SearchSlots& slots, std::size_t slot, std::string_view text) {
  CatalogQuery& query = slots.state.queries[slot];
  query.error = std::string(base::cut_at_scalar_values(text, kMaxSlotErrorChars));
  if (query.status == QueryStatus::Checked && query.has_more) {
    return;
  }
  query.status = QueryStatus::Failed;
  query.rows.clear();
  query.has_more = false;
  slots.interrupted[slot] = false;
}

// The size test comes first so that indexing the longer ID stays in range. "A&B" is a prefix of
// "A&B&C" in this sense, but not of "A&BC", where the next character is not "&".
bool is_ampersand_prefix(const CatalogQuery& shorter, const CatalogQuery& longer) {
  return shorter.hardware_id.size() < longer.hardware_id.size() &&
         longer.hardware_id.starts_with(shorter.hardware_id) && longer.hardware_id[shorter.hardware_id.size()] == '&';
}

}  // namespace

// The digest ties the slots to this exact inventory, and failing to compute it fails the plan.
Result<SearchSlots> plan_device_queries(const model::Inventory& inventory) {
  const std::atomic<bool> never{false};
  auto plan = hardware_queries::plan_catalog_queries(inventory, kMaxPlannedQueries, never);
  if (!plan) {
    return fail(plan.error());
  }
  auto digest = model::inventory_binding_digest(inventory);
  if (!digest) {
    return fail(digest.error());
  }
  std::vector<CatalogQuery> queries;
  queries.reserve(plan->queries.size());
  for (auto& planned : plan->queries) {
    queries.push_back(CatalogQuery{.id = std::move(planned.id),
                                   .hardware_id = std::move(planned.hardware_id),
                                   .device_indices = std::move(planned.device_indices)});
  }
  SearchSlots slots;
  slots.state = model::new_hardware_catalog_state(inventory.scanned_at, std::move(plan->routes), std::move(queries));
  slots.state.device_count = plan->present_device_count;
  slots.state.routed_device_count = plan->routed_device_count;
  slots.binding_digest = std::move(*digest);
  // Both vectors need one element per query, since the recording functions index them by slot
  // without a check of their own.
  slots.demands.assign(slots.state.queries.size(), SlotDemand{});
  slots.interrupted.assign(slots.state.queries.size(), false);
  return slots;
}

Result<void> record_query_outcome(SearchSlots& slots, std::size_t slot, const SearchAnswer& answer) {
  if (slot >= slots.state.queries.size()) {
    return fail(kUnknownQueryText);
  }
  if (answer) {
    if (auto recorded = record_page(slots, slot, *answer); !recorded) {
      return recorded;
    }
  } else {
    record_failure(slots, slot, answer.error().text);
  }
  return hold_to_global_bounds(slots);
}

// Goes through the normal recording path with an empty first page. The page carries the slot's own
// hardware ID, because record_page refuses a page made for another query.
Result<void> record_inferred_result(SearchSlots& slots, std::size_t slot, std::string_view prefix) {
  if (slot >= slots.state.queries.size()) {
    return fail(kUnknownQueryText);
  }
  const model::SearchPage empty{.query = slots.state.queries[slot].hardware_id, .page = 1};
  if (auto recorded = record_query_outcome(slots, slot, empty); !recorded) {
    return recorded;
  }
  // Has to follow the recording, which clears inferred_from.
  slots.state.queries[slot].inferred_from = std::string(prefix);
  return {};
}

// Empty rows alone prove nothing: rows may have been trimmed, omitted or not yet listed. An
// inferred empty result passes this test too, so it can settle longer IDs in turn.
bool is_settled_empty(const CatalogQuery& query) {
  return query.status == QueryStatus::Checked && query.rows.empty() && !query.has_more && query.omitted == 0;
}

// Compares the stored error with the whole busy text. That text is shorter than
// kMaxSlotErrorChars, so the cut in record_failure leaves it intact; lengthening it past that
// limit would break this match.
bool is_busy(const CatalogQuery& query) {
  return query.status == QueryStatus::Failed && query.error && *query.error == kBusyText;
}

// A checked slot with more rows to list still counts as unfinished.
bool needs_search(const CatalogQuery& query) { return query.status != QueryStatus::Checked || query.has_more; }

std::optional<std::string> settled_prefix(const SearchSlots& slots, std::size_t slot) {
  const CatalogQuery& query = slots.state.queries.at(slot);
  for (const CatalogQuery& shorter : slots.state.queries) {
    if (is_ampersand_prefix(shorter, query) && is_settled_empty(shorter)) {
      return shorter.hardware_id;
    }
  }
  return std::nullopt;
}

bool has_busy_prefix(const SearchSlots& slots, std::size_t slot) {
  const CatalogQuery& query = slots.state.queries.at(slot);
  return std::ranges::any_of(slots.state.queries, [&](const CatalogQuery& shorter) {
    return is_ampersand_prefix(shorter, query) && is_busy(shorter);
  });
}

// For the IDs "A", "A&B" and "A&B&C" the depths are 0, 1 and 2. The pairwise scan makes the cost
// quadratic in the number of slots.
std::vector<std::size_t> slot_depths(const SearchSlots& slots) {
  // Sorted by hardware ID, every "&" prefix of an ID sorts before it, so each
  // slot only looks at the slots before it in that order.
  const auto& queries = slots.state.queries;
  std::vector<std::size_t> order(queries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, {}, [&](std::size_t i) -> const std::string& { return queries[i].hardware_id; });
  std::vector<std::size_t> depths(queries.size(), 0);
  for (std::size_t position = 0; position < order.size(); ++position) {
    const CatalogQuery& query = queries[order[position]];
    for (std::size_t earlier = 0; earlier < position; ++earlier) {
      if (is_ampersand_prefix(queries[order[earlier]], query)) {
        ++depths[order[position]];
      }
    }
  }
  return depths;
}

std::vector<std::size_t> with_depth(const std::vector<std::size_t>& slots, const std::vector<std::size_t>& depths,
                                    std::size_t depth) {
  std::vector<std::size_t> chosen;
  for (std::size_t slot : slots) {
    if (depths.at(slot) == depth) {
      chosen.push_back(slot);
    }
  }
  return chosen;
}

// Changes the state while it selects: a slot settled early in the list is already recorded when
// later candidates are tested. If a later candidate fails, the results recorded before it stay.
Result<std::vector<RoundPair>> select_round(SearchSlots& slots, const std::vector<std::size_t>& candidates,
                                            bool skip_behind_busy) {
  std::vector<RoundPair> pairs;
  for (std::size_t slot : candidates) {
    if (slot >= slots.state.queries.size()) {
      return fail(kUnknownQueryText);
    }
    if (auto prefix = settled_prefix(slots, slot)) {
      if (auto settled = record_inferred_result(slots, slot, *prefix); !settled) {
        return fail(settled.error());
      }
      continue;
    }
    // Tested after the settled prefix, so a slot with both an empty and a busy prefix is settled
    // rather than left waiting.
    if (skip_behind_busy && has_busy_prefix(slots, slot)) {
      continue;
    }
    pairs.push_back(RoundPair{slot, slots.state.queries[slot].hardware_id});
  }
  return pairs;
}

// With demands 5, 2, 9 and a budget of 11, level 4 uses 4 + 2 + 4 = 10 and level 5 would use 12,
// so the level is 4. The one unit left goes to the first demand, giving 5, 2, 4.
std::vector<std::uint64_t> fair_shares(const std::vector<std::uint64_t>& demands, std::uint64_t budget) {
  const std::uint64_t total = std::accumulate(demands.begin(), demands.end(), std::uint64_t{0});
  if (total <= budget || demands.empty()) {
    return demands;
  }
  auto used_at = [&](std::uint64_t level) {
    std::uint64_t used = 0;
    for (std::uint64_t demand : demands) {
      used += std::min(demand, level);
    }
    return used;
  };
  std::uint64_t low = 0;
  std::uint64_t high = *std::ranges::max_element(demands);
  while (low < high) {
    // Rounds up so that the search ends: with low 3 and high 4, rounding down would pick 3 again
    // and again.
    const std::uint64_t middle = low + (high - low + 1) / 2;
    if (used_at(middle) > budget) {
      high = middle - 1;
    } else {
      low = middle;
    }
  }
  std::vector<std::uint64_t> shares;
  shares.reserve(demands.size());
  for (std::uint64_t demand : demands) {
    shares.push_back(std::min(demand, low));
  }
  std::uint64_t rest = budget - used_at(low);
  for (std::size_t i = 0; i < demands.size() && rest > 0; ++i) {
    if (shares[i] < demands[i]) {
      ++shares[i];
      --rest;
    }
  }
  return shares;
}

// Unlike select_round, skips slot numbers out of range. A stored page that record_page rejects
// just leaves its slot out of the returned set, so it can still be searched.
Result<std::set<std::size_t>> answer_from_store(SearchSlots& slots, const model::SearchStore& store,
                                                const std::vector<std::size_t>& candidates) {
  std::set<std::size_t> answered;
  for (std::size_t slot : candidates) {
    if (slot >= slots.state.queries.size()) {
      continue;
    }
    const auto found = store.entries.find(slots.state.queries[slot].hardware_id);
    if (found != store.entries.end() && record_page(slots, slot, found->second.page)) {
      answered.insert(slot);
    }
  }
  // The bounds are applied once after the loop, which also refreshes the counters for the slots
  // recorded above.
  if (auto bounded = hold_to_global_bounds(slots); !bounded) {
    return fail(bounded.error());
  }
  return answered;
}

// has_more is not handed on, so a partial listing would be stored with no sign that rows are left.
// Call this only for a query that is_settled_empty or needs_search shows to be complete.
void add_stored_answer(model::SearchStore& store, const CatalogQuery& query, std::uint64_t at) {
  model::remember_search(store, query.hardware_id, query.rows, query.omitted, at);
}

}  // namespace quillet::catalog_readers
