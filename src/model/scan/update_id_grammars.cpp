/*
 * Keeps the table of update sources and answers lookups in it, with one process-wide table that
 * can be filled once. hand_over_source_rows claims the slot, stores the rows and then raises the
 * done flag, which source_rows checks before it touches the slot. A caller that asks before the
 * hand-over gets the model's rows alone, and that reference does not change to the later table.
 */
#include "model/scan/update_id_grammars.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace quillet::model::update_source {
namespace {

std::optional<SourceRows>& handed_over_rows() {
  static std::optional<SourceRows> rows;
  return rows;
}

// Claimed by the one hand-over; set once its rows are in place.
std::atomic<bool>& hand_over_claimed() {
  static std::atomic<bool> claimed{false};
  return claimed;
}

std::atomic<bool>& hand_over_done() {
  static std::atomic<bool> done{false};
  return done;
}

}  // namespace

SourceRows::SourceRows() : SourceRows({}, {}) {}

SourceRows::SourceRows(std::span<const UpdateIdGrammar> driver_sources,
                       std::span<const std::string_view> reported_status_ids)
    : grammars_(kModelUpdateIdGrammars.begin(), kModelUpdateIdGrammars.end()),
      reported_status_ids_(kModelReportedStatusIds.begin(), kModelReportedStatusIds.end()) {
  grammars_.insert(grammars_.end(), driver_sources.begin(), driver_sources.end());
  reported_status_ids_.insert(reported_status_ids_.end(), reported_status_ids.begin(), reported_status_ids.end());
}

const UpdateIdGrammar* SourceRows::find(std::string_view source) const {
  // The first match wins and the model's rows come first, so a driver row that repeats a model
  // source's name is not found.
  const auto found = std::ranges::find(grammars_, source, &UpdateIdGrammar::source);
  return found == grammars_.end() ? nullptr : &*found;
}

bool SourceRows::is_driver_source(std::string_view source) const {
  const UpdateIdGrammar* grammar = find(source);
  return grammar != nullptr && !grammar->prefixes.empty();
}

bool SourceRows::is_reported_status_id(std::string_view id) const {
  return std::ranges::find(reported_status_ids_, id) != reported_status_ids_.end();
}

Result<void> hand_over_source_rows(SourceRows rows) {
  // exchange lets a single caller see false, even when two threads arrive together.
  if (hand_over_claimed().exchange(true)) {
    return fail(ErrorKind::invalid, "The driver sources' identifier rows were already handed over in this run.");
  }
  handed_over_rows().emplace(std::move(rows));
  // Stored after the rows and paired with the acquire load in source_rows: a thread that sees true
  // also sees the finished rows.
  hand_over_done().store(true, std::memory_order_release);
  return {};
}

const SourceRows& source_rows() {
  static const SourceRows model_rows_only;
  if (!hand_over_done().load(std::memory_order_acquire)) return model_rows_only;
  return *handed_over_rows();
}

}  // namespace quillet::model::update_source
