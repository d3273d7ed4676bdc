#pragma once

// The operation queue store: the only code that changes a saved-job queue. A
// stored queue always meets every value rule, always has room for the complete
// receipt of every open attempt, and accepts an attempt's result only from the
// protected result of that very operation.
//
// Every change runs while the caller holds the state lock, through
// change_operation_queue(): the store's operations work on a copy, which is then
// validated, checked against the receipt reservation, written and only then made
// live, so a refusal leaves the live queue and `operations.json` as they were.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/protected_operation_services.h"
#include "model/operations/job_queue.h"
#include "model/operations/lifecycle_messages.h"
#include "platform/state_file.h"

namespace quillet::engine {

inline constexpr std::uint32_t kQueueSchemaVersion = 1;
inline constexpr std::size_t kMaxQueueBytes = 1'048'576;
inline constexpr std::size_t kMaxSavedJobs = 100;
inline constexpr std::size_t kMaxJobItems = 20;
inline constexpr std::size_t kMaxJobAttempts = 10;
inline constexpr std::size_t kMaxAttemptResults = 20;
inline constexpr std::size_t kMaxItemTitleBytes = 1'200;
inline constexpr std::size_t kMaxAttemptMessageBytes = 2'000;
inline constexpr std::size_t kMaxResultStatusBytes = 64;
inline constexpr std::size_t kMinCatalogItemIdBytes = 5;
inline constexpr std::size_t kMaxCatalogItemIdBytes = 100;
// Messages the store writes are cut to this many characters; four bytes each
// stay within kMaxAttemptMessageBytes.
inline constexpr std::size_t kMaxStoredMessageCharacters = 500;
// Item titles the store takes from a plan are cut to this many characters; four
// bytes each stay within kMaxItemTitleBytes.
inline constexpr std::size_t kMaxStoredTitleCharacters = 300;

inline constexpr std::string_view kSelectSavedJobText = "Select an existing saved operation.";
inline constexpr std::string_view kSavedJobLimitText =
    "The saved operation limit has been reached. Remove a finished or unstarted entry first.";
inline constexpr std::string_view kUpdateAlreadySavedText =
    "An existing saved operation already includes this update. Review or resolve that operation first.";
inline constexpr std::string_view kCannotStartAgainText =
    "This operation cannot start again. Resolve its recorded result first.";
inline constexpr std::string_view kRepeatsConfirmedText =
    "This attempt repeats an update already confirmed by this saved operation.";
inline constexpr std::string_view kFreshIdentityText = "A new attempt requires a fresh operation identity.";
inline constexpr std::string_view kNotActiveAttemptText = "Only the active attempt can receive a launch result.";
inline constexpr std::string_view kNoActiveAttemptText = "No active attempt.";
inline constexpr std::string_view kNoUnresolvedReceiptText = "This operation has no unresolved Windows receipt.";
inline constexpr std::string_view kResultMismatchText =
    "The protected result does not match the saved attempt. It has not been accepted.";
inline constexpr std::string_view kNoSubmittedAttemptText = "No submitted attempt.";
inline constexpr std::string_view kNotUnconfirmedText = "This entry does not have an unconfirmed Windows operation.";
inline constexpr std::string_view kNoRecordedAttemptText = "No recorded attempt.";
inline constexpr std::string_view kNotReadyForReviewText =
    "Windows has not confirmed that this recorded operation is ready for a post-restart review.";
inline constexpr std::string_view kNotCatalogDownloadText = "This is not an active inert catalog download.";
inline constexpr std::string_view kCannotRemoveActiveText =
    "An active, unconfirmed or restart-pending operation cannot be removed. Check its result and recovery record "
    "first.";
inline constexpr std::string_view kInvalidQueueText =
    "The saved operation queue contains invalid or conflicting records.";
inline constexpr std::string_view kQueueFullText =
    "The operation queue is full. Remove a finished or unstarted entry first.";
inline constexpr std::string_view kReservationText =
    "The queue cannot reserve space for a complete operation receipt. Remove finished or unstarted entries before "
    "launching another operation.";
inline constexpr std::string_view kQueueTooLargeText = "The saved operation queue exceeds its supported size.";
inline constexpr std::string_view kQueueSchemaText =
    "The saved operation queue has an invalid schema. Preserve it for inspection; it cannot be reset automatically.";

inline constexpr std::string_view kWaitingForResultMessage = "Waiting for the reviewed operation result.";
inline constexpr std::string_view kWorkerNeverStartedMessage =
    "The Windows worker exited without starting this operation, so nothing was changed. Review it again to retry.";
inline constexpr std::string_view kClosedBeforeConfirmingMessage =
    "The app closed before confirming this operation. The Windows worker may still be active or have completed. "
    "Check its protected result; do not repeat it.";
inline constexpr std::string_view kCatalogDownloadInterruptedMessage =
    "The app closed during a catalog download. Check current sources and review the download again. No driver "
    "installation was requested.";
inline constexpr std::string_view kPostRestartMessage =
    "Windows currently reports no pending restart. Inspect the recorded device state in Recovery. This observation "
    "does not prove the intended driver version is active; this attempt cannot be repeated from the queue.";
inline constexpr std::string_view kCatalogDownloadSavedMessage =
    "Catalog download verified and saved as an inert file. Nothing was installed.";

// "schemaVersion" 1 and no jobs: the queue of a missing `operations.json`.
model::Queue empty_operation_queue();

Result<model::Queue> read_operation_queue(std::string_view bytes);
Result<void> validate_operation_queue(const model::Queue& queue);
Result<void> check_receipt_reservation(const model::Queue& queue);
Result<platform::StateFileWritten> write_operations_file(Engine& engine, const model::Queue& queue);

// Validates, reserves and writes `changed`, then makes it the live queue. Once
// the write is committed the queue is live, even when its folder flush failed.
Result<platform::StateFileWritten> commit_queue(Engine& engine, EngineState& state, model::Queue changed);

// The whole commit sequence around `change`, with the state lock held.
Result<void> change_operation_queue(Engine& engine, EngineState& state,
                                    const std::function<Result<void>(model::Queue&)>& change);

// The updates that the job's completed or partial attempts proved for its action,
// as stored; a result that needs a restart never counts.
std::unordered_set<std::string> confirmed_job_updates(const model::Job& job);

Result<model::Job*> find_saved_job(model::Queue& queue, std::string_view job_id);
Result<std::string> add_saved_job(model::Queue& queue, model::JobSource source, model::PlanAction action,
                                  std::vector<model::JobItem> items, std::uint64_t now, base::UuidSource& uuids);
Result<void> begin_job_attempt(model::Queue& queue, std::string_view job_id, const std::vector<std::string>& update_ids,
                               std::string_view operation_id, std::uint64_t now);
Result<void> record_launch_failure(model::Queue& queue, std::string_view job_id, std::string_view failure,
                                   bool uncertain, std::uint64_t now);
Result<void> apply_protected_result(model::Queue& queue, std::string_view job_id,
                                    const model::LifecycleResponse& response, std::uint64_t now);
Result<void> mark_attempt_not_started(model::Queue& queue, std::string_view job_id, std::uint64_t now);
Result<void> mark_post_restart_review(model::Queue& queue, std::string_view job_id,
                                      const model::LifecycleResponse& recovery_list, std::uint64_t now);
Result<void> close_catalog_download(model::Queue& queue, std::string_view job_id,
                                    const std::optional<std::string>& failure, std::uint64_t now);
Result<void> delete_saved_job(model::Queue& queue, std::string_view job_id);

// Marks every "running" job as an exit left it; answers whether there was one.
bool describe_interrupted_operation(model::Queue& queue, std::uint64_t now, ProtectedOperationProbe& probe);

// A text as the store keeps it in an attempt message: valid UTF-8 (ill-formed
// bytes replaced by U+FFFD), control characters but line feed removed, at most
// 500 characters.
std::string clean_attempt_message(std::string_view text);

// A title as the store keeps it in a job item: valid UTF-8, every control
// character removed, at most 300 characters.
std::string clean_item_title(std::string_view text);

}  // namespace quillet::engine
