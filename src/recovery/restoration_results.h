#pragma once

// What the restorations of one protected installation left: their receipts,
// and a fresh look at one restoration's device that, for a minute, settles a
// restoration whose ending was unclear.

#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/restoration_records.h"
#include "recovery/restoration_review.h"
#include "recovery/restoration_settlement.h"

namespace quillet::recovery {

inline constexpr std::string_view kReadingReceiptsLabel = "Reading restoration receipts";
inline constexpr std::string_view kCheckingResultLabel = "Checking the recorded restoration result";

// `restoration_results`: every restoration's receipt, newest first, the
// unfinished ones read as "uncertain".
Result<std::vector<model::RecoveryResult>> read_restoration_results(engine::Engine& engine, std::string_view source_id);

// `reconcile_restoration`: observes the restoration now, keeps the
// observation in the engine and releases the restoration's logged attempt.
Result<model::RecoveryResult> check_restoration_result(engine::Engine& engine, std::string_view source_id,
                                                       std::string_view operation_id, RestorationObserver& observer);

}  // namespace quillet::recovery
