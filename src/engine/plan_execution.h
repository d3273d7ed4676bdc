#pragma once

// Carrying out a reviewed plan: the plan is consumed, checked again against the
// current search and settings, recorded as an attempt of its saved job, and
// then either handed to the elevated worker as one Windows Update request or
// run through the manufacturer-catalog package step. What the worker reports is
// recorded in the saved job, the activity history and the live status.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/job_queue.h"
#include "model/operations/lifecycle_messages.h"
#include "model/operations/plan_results.h"

namespace quillet::engine {

inline constexpr std::string_view kInstallKind = "install";
inline constexpr std::string_view kWindowsDownloadKind = "windows-download";
inline constexpr std::string_view kDownloadKind = "download";
inline constexpr std::string_view kInstallLabel = "Protecting and updating selected drivers";
inline constexpr std::string_view kDownloadLabel = "Downloading the reviewed packages";
inline constexpr std::string_view kWindowsDownloadLabel = "Downloading the reviewed Windows Update driver";

inline constexpr std::string_view kUnknownPlanText = "This plan is unknown or has already been used. Prepare it again.";
inline constexpr std::string_view kPlanUsedText = "This plan has already been used.";
inline constexpr std::string_view kNoInstallText = "This plan does not support installation.";
inline constexpr std::string_view kAcceptLicenseText = "Accept the displayed license terms before continuing.";
inline constexpr std::string_view kSearchAgainText = "Check updates again before proceeding.";
inline constexpr std::string_view kIgnoredDeviceText = "The plan affects an ignored device. Prepare it again.";
inline constexpr std::string_view kNoEligibleDeviceText =
    "The plan no longer has an eligible device. Prepare it again.";
inline constexpr std::string_view kQueueNotUpdatedText =
    "The operation queue could not be updated. Do not repeat this operation until its result is inspected. ";
inline constexpr std::string_view kReceiptNotSavedText =
    "The Windows operation returned, but its local receipt could not be saved. Check the saved operation and protected "
    "recovery record before another attempt. ";
inline constexpr std::string_view kUncheckedRestartMessage =
    "The operation returned. Check the current Windows restart status; the operation's own restart flag is retained "
    "in its receipt.";

// The elevated worker's failure, and whether a worker may have run: only a
// failure certain that nothing started may be read as "not started".
struct PlanWorkerFailure {
  Error error;
  bool uncertain = true;
};
using PlanWorkerResult = std::expected<model::LifecycleResponse, PlanWorkerFailure>;

// What carrying out a plan needs from above the engine; each must outlive the operation.
class PlanExecutionServices {
 public:
  virtual ~PlanExecutionServices() = default;
  // The restart gate and the device makers' own gates that every driver change passes.
  virtual Result<void> check_change_gates(Engine& engine) = 0;
  // Starts the elevated worker with the request and waits for its trusted result.
  virtual PlanWorkerResult run_elevated_request(const model::LifecycleRequest& request) = 0;
};

// The outcome word of a Windows answer's status.
std::string_view outcome_of_status(std::string_view status);

std::vector<model::UpdateOutcome> map_update_outcomes(const std::vector<model::LifecycleUpdate>& updates);

// Records the worker's result in the saved job, the activity history and the
// live status. Once the queue holds the result, a history that cannot take its
// entry no longer turns the operation into a failure.
Result<model::OperationResult> record_plan_outcome(Engine& engine, std::string_view job_id, model::PlanAction action,
                                                   const PlanWorkerResult& worker);

namespace actions {
// execute_plan.
Result<model::OperationResult> execute_plan(Engine& engine, PlanExecutionServices& services, std::string_view plan_id,
                                            model::PlanAction action, bool accept_eula);
}  // namespace actions

// The Windows Update offer of a restored last scan, through the plan its
// recheck left pending; the front-end reads its refusals as code words.
Result<model::OperationResult> download_windows_updates(Engine& engine, PlanExecutionServices& services,
                                                        std::string_view plan_id, bool accept_eula);

}  // namespace quillet::engine
