#pragma once

// Whether every restoration this application started is settled, so that a
// driver change or a restart may follow: every logged attempt must have a
// protected receipt, and every restoration whose ending was unclear must have
// been reconciled in this run within the last minute and still look the same
// when observed again now.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/restoration_records.h"

namespace quillet::recovery {

// How long a reconciliation vouches for its restoration.
inline constexpr std::uint64_t kReconciliationFreshSeconds = 59;

inline constexpr std::string_view kReconciliationStaleText =
    "The restoration reconciliation is no longer current. Check its current state again in Recovery.";
inline constexpr std::string_view kRestoredDeviceChangedText =
    "The restored device changed or is not confirmed healthy. Inspect it before another driver change or restart.";

std::string unread_attempt_text(std::string_view operation_id);
std::string unresolved_restoration_text(std::string_view operation_id);

// Observes a restoration's device now: its receipt read back with the live
// driver state, how it compares, and `reconciledAt`.
class RestorationObserver {
 public:
  virtual ~RestorationObserver() = default;
  virtual Result<model::RecoveryResult> observe_restoration_health(std::string_view source_operation_id,
                                                                   std::string_view operation_id) = 0;
};

// Whether the stored reconciliation `stored` still vouches, at `now`, for the
// restoration that `observed` has just seen again.
bool is_fresh_reconciliation(const model::RecoveryResult& stored, const model::RecoveryResult& observed,
                             std::uint64_t now);

// `census` is the most advanced receipt of every restoration, newest first,
// whose failure is passed on unchanged.
Result<void> reconcile_protected_restoration(engine::Engine& engine,
                                             const Result<std::vector<model::RecoveryResult>>& census,
                                             RestorationObserver& observer);

}  // namespace quillet::recovery
