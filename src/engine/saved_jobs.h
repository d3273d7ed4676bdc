#pragma once

// Saved jobs: a reviewed selection kept in the operation queue for later, the
// queue steps that plan execution takes around a run, and the reconciliation
// of a job whose Windows operation was left unresolved. Every queue change goes
// through the queue store's commit sequence, so a refusal leaves the queue, its
// file and the reviewed plans as they were.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/plan_creation.h"
#include "engine/protected_operation_services.h"
#include "model/operations/job_queue.h"
#include "model/operations/lifecycle_messages.h"
#include "model/operations/plan_results.h"

namespace quillet::engine {

inline constexpr std::string_view kPlanUnavailableText =
    "This plan is no longer available. Review your selection again.";
inline constexpr std::string_view kAlreadyQueuedText = "This selection is already in the saved operation queue.";
inline constexpr std::string_view kDownloadsOnlyText = "This source supports downloads only.";
inline constexpr std::string_view kSelectSavedOperationText = "Select a saved operation.";
inline constexpr std::string_view kResolveRecordedResultText =
    "Resolve this operation's recorded result before starting another attempt.";
inline constexpr std::string_view kScanBeforeSavedReviewText =
    "Scan this PC and check update sources before reviewing a saved operation.";
inline constexpr std::string_view kNothingSelectableText =
    "None of this saved selection is currently offered and eligible. Check source coverage and exclusions; absence "
    "does not prove a driver was installed.";
inline constexpr std::string_view kNoUnresolvedWindowsOperationText =
    "This entry does not have an unresolved Windows operation.";
inline constexpr std::string_view kNoSubmittedOperationText = "This entry has no submitted operation.";
inline constexpr std::string_view kNoProtectedResultPrefix =
    "No matching protected result could be confirmed. The worker may still be active or its final record may be "
    "missing. The operation has not been restarted. ";
inline constexpr std::string_view kPlanDoesNotMatchJobText = "This plan does not match the saved action and selection.";

// The activity labels of the saved-job operations, written only when they fail.
inline constexpr std::string_view kSavePlanLabel = "Saving this selection for later";
inline constexpr std::string_view kRemoveSavedJobLabel = "Removing a saved operation entry";
inline constexpr std::string_view kPrepareSavedJobLabel = "Rechecking the saved selection";
inline constexpr std::string_view kReconcileSavedJobLabel = "Reading the protected operation result";

// The job and the fresh operation identity of one run of a plan.
struct PlanAttempt {
  std::string job_id{};
  std::string operation_id{};
};

// The job items a plan stands for. A Windows Update plan may spell an identity
// as the search did; the queue keeps one canonical form (ASCII lower case), and
// every comparison with a job's items uses it.
std::vector<model::JobItem> plan_job_items(const model::UpdatePlan& plan);

// Before a plan runs: adds a job for a plan that has none, or checks the plan
// against its saved job, and starts an attempt with a fresh operation identity.
// Takes the state lock itself; appends no activity.
Result<PlanAttempt> begin_plan_attempt(Engine& engine, const model::UpdatePlan& plan, model::PlanAction action);

// After an inert catalog download: closes the running attempt as completed, or
// as failed with `failure`. Takes the state lock itself; appends no activity.
Result<void> finish_catalog_download_attempt(Engine& engine, std::string_view job_id,
                                             const std::optional<std::string>& failure);

// The two reconciliation steps, each one queue change under the state lock,
// answering the job as it was saved.
Result<model::Job> confirm_job_after_restart(Engine& engine, std::string_view job_id,
                                             const model::LifecycleResponse& recovery_list);
Result<model::Job> mark_job_not_started(Engine& engine, std::string_view job_id);

// A copy of the queue's jobs, newest first, or the text that says why the queue
// cannot be used. Only the state lock is taken, so it answers beside a running operation.
Result<std::vector<model::Job>> list_saved_jobs(Engine& engine);

// The front-end operations on saved jobs, each in the frame of a running
// operation that records only a failure in the activity history.
Result<model::Job> save_plan(Engine& engine, std::string_view plan_id, model::PlanAction action);
Result<void> remove_saved_job(Engine& engine, std::string_view job_id);
// A new plan for the part of the job that the last search still offers.
Result<model::UpdatePlan> prepare_saved_job(Engine& engine, PlanPreparationServices& services, std::string_view job_id);
Result<model::Job> reconcile_saved_job(Engine& engine, LifecycleRunner& lifecycle, ProtectedOperationProbe& probe,
                                       std::string_view job_id);

}  // namespace quillet::engine
