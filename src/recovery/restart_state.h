#pragma once

// Whether Windows may be restarted or a driver changed from this application:
// the Windows Update observation joined with the protected evidence of
// restorations, with the restart checks the sources that install drivers of
// their own hand in, and with the saved jobs. Evidence that cannot be read
// never proves that nothing is pending: the state turns "unknown" and the gates
// refuse.

#include <span>
#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/restoration_records.h"
#include "model/scan/restart_status.h"
#include "recovery/restart_check.h"

namespace quillet::recovery {

inline constexpr std::string_view kRestartUnconfirmedPrefix = "Windows restart status could not be confirmed. ";
inline constexpr std::string_view kRecoveryEvidencePrefix = "Recovery restart evidence could not be verified. ";
inline constexpr std::string_view kRestorationRestartMessage =
    "A recorded restoration still requires a restart, or a different boot session could not be confirmed. Save your "
    "work and restart when ready; final adoption is checked separately after restart.";
inline constexpr std::string_view kRestorationInspectionPrefix =
    "A restoration result needs inspection before another driver change or restart from the app. ";
inline constexpr std::string_view kActiveOperationText =
    "A driver operation is active or its result is unconfirmed. Inspect its protected result before requesting "
    "restart from this app.";

// The evidence the restart state and the gates join; each answer is read afresh
// at every call, outside the engine's state lock.
class RestartEvidence {
 public:
  virtual ~RestartEvidence() = default;
  virtual Result<model::RestartStatus> observe_windows_update_restart() = 0;
  // The restorations the protected receipts leave waiting for a restart or unsettled.
  virtual Result<model::PendingOperations> census_protected_operations() = 0;
  // Nothing, or the sentence that names the restoration to settle first.
  virtual Result<void> reconcile_protected_restoration(engine::Engine& engine) = 0;
  // The sources' restart checks, in the order their answers are joined.
  virtual std::span<RestartCheck* const> restart_checks() = 0;
};

// Computes the restart status, stores it in the engine with the reboot-required
// flag (two status revisions) and returns it.
Result<model::RestartStatus> read_restart_state(engine::Engine& engine, RestartEvidence& evidence);

// Refuses a restart or restore point while a saved driver job is running or
// unconfirmed, a restoration is unsettled or a source's installation unconfirmed.
Result<void> check_restart_gate(engine::Engine& engine, RestartEvidence& evidence);
// The restart gate, then the sources' change gates: what a driver change must pass.
Result<void> check_change_gates(engine::Engine& engine, RestartEvidence& evidence);

// Refuses while a source's installation is unconfirmed or waits for its restart.
Result<void> check_source_change_gates(RestartEvidence& evidence);
// Refuses only while a source's installation is unconfirmed; one waiting for
// its restart lets the restart itself through.
Result<void> check_source_restart_gates(RestartEvidence& evidence);

}  // namespace quillet::recovery
