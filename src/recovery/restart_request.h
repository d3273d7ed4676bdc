#pragma once

// A Windows restart in two steps, like every change: a short-lived review that
// a restart is required and nothing forbids it, then its one explicit
// confirmation, which proves everything again, records the request and asks
// Windows for an ordinary restart that never forces applications to close.
// Once asked, the engine refuses every further operation until the
// application starts again.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/diagnostics_answers.h"
#include "recovery/recovery_launcher.h"
#include "recovery/restart_state.h"
#include "windows_services/driver_service.h"

namespace quillet::recovery {

// A restart review is valid for this many seconds from its creation.
inline constexpr std::uint64_t kRestartReviewSeconds = 90;

inline constexpr std::string_view kRestartReviewLabel = "Preparing an explicit restart review";
inline constexpr std::string_view kRestartRequestLabel = "Requesting the confirmed Windows restart";
inline constexpr std::string_view kRestartStatusLabel = "Checking Windows restart requirements";

inline constexpr std::string_view kSaveYourWorkWarning =
    "Save your work. Confirming requests a Windows restart immediately; no countdown or automatic retry is scheduled.";
inline constexpr std::string_view kApplicationsMayDelayWarning =
    "Applications can delay or cancel the restart. The app does not force them to close.";
inline constexpr std::string_view kReopenIfCancelledWarning =
    "If Windows cancels the restart, close and reopen Quillet Driver before starting another system change.";
inline constexpr std::string_view kNoRestartReviewText = "Prepare a new restart review before confirming.";
inline constexpr std::string_view kRestartConfirmationText =
    "An unexpired restart review and explicit final confirmation are required.";
inline constexpr std::string_view kRestartRequestedTitle = "Windows restart requested";
inline constexpr std::string_view kRestartRequestedDetail =
    "The user explicitly confirmed an immediate restart request. Windows may let applications delay or cancel it; no "
    "forced-close option is used.";
inline constexpr std::string_view kRestartAcceptedMessage =
    "Windows accepted the restart request. This is not confirmation that the restart completed. Applications may "
    "delay or cancel it; if cancelled, close and reopen this app before another system change.";

// What the confirmed request needs beyond the evidence.
class RestartControl {
 public:
  virtual ~RestartControl() = default;
  // The running program is the protected, publisher-signed installation.
  virtual Result<void> check_signed_installation() = 0;
  // The machine-wide lease for a system mutation, held until the answer is dropped.
  virtual Result<std::shared_ptr<void>> acquire_system_mutation_lease() = 0;
  virtual Result<void> request_windows_restart() = 0;
};

// This PC's: the installation check of the recovery launcher, the lease of the
// operation coordination and the platform's restart request.
class WindowsRestartControl final : public RestartControl {
 public:
  WindowsRestartControl(RecoveryLauncher& launcher, windows_services::OperationCoordination& coordination)
      : launcher_(launcher), coordination_(coordination) {}
  Result<void> check_signed_installation() override { return launcher_.check_signed_installation(); }
  Result<std::shared_ptr<void>> acquire_system_mutation_lease() override {
    return coordination_.acquire_system_mutation_lease();
  }
  Result<void> request_windows_restart() override;

 private:
  RecoveryLauncher& launcher_;
  windows_services::OperationCoordination& coordination_;
};

Result<model::RestartPlan> prepare_restart_review(engine::Engine& engine, RestartEvidence& evidence);
Result<model::RestartResult> run_restart_request(engine::Engine& engine, std::string_view plan_id, bool confirmed,
                                                 RestartEvidence& evidence, RestartControl& control);
Result<model::RestartStatus> check_restart_requirements(engine::Engine& engine, RestartEvidence& evidence);

}  // namespace quillet::recovery
