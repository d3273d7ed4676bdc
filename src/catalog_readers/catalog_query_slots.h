#pragma once

// The search state of one inventory as the hardware catalog search works on it:
// one slot per planned query, bound to the inventory it was planned from, with
// the answers recorded under per-query and global bounds and a fixed row order.
// Shorter queries that came back empty settle their "&" extensions without a
// request, and complete answers are reused from the stored searches for a day.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/catalog/catalog_search_cache.h"
#include "model/catalog/hardware_catalog_state.h"
#include "model/scan/inventory.h"

namespace quillet::catalog_readers {

inline constexpr std::size_t kMaxPlannedQueries = 4'096;
inline constexpr std::uint64_t kMaxSlotRows = 1'000;
inline constexpr std::uint64_t kMaxSlotRowBytes = 16'777'216;
inline constexpr std::uint64_t kMaxStateRows = 16'384;
inline constexpr std::uint64_t kMaxStateRowBytes = 16'777'216;
inline constexpr std::size_t kMaxSlotErrorChars = 300;

inline constexpr std::string_view kBusyText =
    "Microsoft Update Catalog answered without its result table (it may be busy); scan again later to check this "
    "device";
inline constexpr std::string_view kThrottledText =
    "Microsoft Update Catalog has limited search requests. Wait a few minutes before scanning again.";
inline constexpr std::string_view kUnknownQueryText = "Unknown hardware query";
inline constexpr std::string_view kQueryBindingText = "Catalog response query binding changed";
inline constexpr std::string_view kDuplicateCandidateText = "Duplicate catalog candidate identity";
inline constexpr std::string_view kRowSerializationText = "Catalog candidate serialization failed";

// The most rows and row bytes a slot has ever kept in this state; the global
// bounds share their budgets by these, so a trimmed slot keeps its claim.
struct SlotDemand {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;

  friend bool operator==(const SlotDemand&, const SlotDemand&) = default;
};

struct SearchSlots {
  model::HardwareCatalogState state{};
  // model::inventory_binding_digest of the inventory as planned.
  std::string binding_digest{};
  // One per slot.
  std::vector<SlotDemand> demands{};
  // One per slot: its listing stopped at a busy or slow page.
  std::vector<bool> interrupted{};

  friend bool operator==(const SearchSlots&, const SearchSlots&) = default;
};

// A search answer: the gathered page, or the search's failure.
using SearchAnswer = Result<model::SearchPage>;

struct RoundPair {
  std::size_t slot = 0;
  std::string hardware_id{};

  friend bool operator==(const RoundPair&, const RoundPair&) = default;
};

Result<SearchSlots> plan_device_queries(const model::Inventory& inventory);

// Records the answer into the slot, then holds the whole state to its bounds.
Result<void> record_query_outcome(SearchSlots& slots, std::size_t slot, const SearchAnswer& answer);

// Settles the slot as empty because the shorter query `prefix` came back empty.
Result<void> record_inferred_result(SearchSlots& slots, std::size_t slot, std::string_view prefix);

bool is_settled_empty(const model::CatalogQuery& query);
bool is_busy(const model::CatalogQuery& query);
bool needs_search(const model::CatalogQuery& query);

// The hardware ID of the first slot that settles this one, if any.
std::optional<std::string> settled_prefix(const SearchSlots& slots, std::size_t slot);
bool has_busy_prefix(const SearchSlots& slots, std::size_t slot);

// The number of slots that are "&" prefixes of each slot.
std::vector<std::size_t> slot_depths(const SearchSlots& slots);
std::vector<std::size_t> with_depth(const std::vector<std::size_t>& slots, const std::vector<std::size_t>& depths,
                                    std::size_t depth);

// Settles what a shorter empty query settles, leaves slots behind a busy one
// when asked to, and gives the rest to search, in list order.
Result<std::vector<RoundPair>> select_round(SearchSlots& slots, const std::vector<std::size_t>& candidates,
                                            bool skip_behind_busy);

// Shares a budget among demands by the largest common level; what is left goes
// one unit at a time, in order, to the demands still short of it.
std::vector<std::uint64_t> fair_shares(const std::vector<std::uint64_t>& demands, std::uint64_t budget);

// Records the stored answers of the listed slots; the slots recorded.
Result<std::set<std::size_t>> answer_from_store(SearchSlots& slots, const model::SearchStore& store,
                                                const std::vector<std::size_t>& candidates);

// Files the slot's complete answer under its hardware ID, replacing any entry.
void add_stored_answer(model::SearchStore& store, const model::CatalogQuery& query, std::uint64_t at);

}  // namespace quillet::catalog_readers
