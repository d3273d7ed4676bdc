/*
 * Turns reviewed update plans into jobs in the operation queue and carries each job through
 * attempts, a new review, removal and the reading of an unresolved result. Queue changes are
 * callbacks handed to change_operation_queue while the state lock is held, and an error returned
 * from a callback refuses the change. Saving, preparing, removing and reconciling open a
 * RunningOperation, work inside a lambda and pass its result to finish, so an early return still
 * ends the operation. Lifecycle requests and plan creation work from a copy of the job taken under
 * an earlier lock, so later steps look the job up again by its id.
 */
#include "engine/saved_jobs.h"

#include <algorithm>
#include <unordered_set>

#include "base/ascii.h"
#include "engine/engine_state.h"
#include "engine/lifecycle_request_rules.h"
#include "engine/operation_queue.h"
#include "engine/plan_creation.h"
#include "engine/status_snapshot.h"
#include "model/scan/history.h"

namespace quillet::engine {
namespace {

using model::Job;
using model::JobPhase;
using model::JobSource;

// The need for admin rights alone decides the source. plan_job_items uses the same flag to choose
// the spelling of ids, so the two must stay in step.
JobSource saved_job_source_of(const model::UpdatePlan& plan) {
  return plan.requires_admin ? JobSource::WindowsUpdate : JobSource::ManufacturerCatalog;
}

std::vector<std::string> job_item_ids(const std::vector<model::JobItem>& items) {
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const model::JobItem& item : items) ids.push_back(item.id);
  return ids;
}

// A copy of the live job as the queue now holds it.
Result<Job> saved_job_copy(const EngineState& state, std::string_view job_id) {
  // The queue is held as a Result, so a stored error is passed on before any job is looked up.
  if (!state.queue) return std::unexpected(state.queue.error());
  const auto found = std::ranges::find(state.queue->jobs, job_id, &Job::id);
  if (found == state.queue->jobs.end()) return fail(std::string(kSelectSavedJobText));
  return *found;
}

// The job with exactly this identity from a copy of the queue, for the front-end operations that name it.
Result<Job> named_saved_job(Engine& engine, std::string_view job_id) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  const Result<model::Queue>& queue = (*state)->queue;
  if (!queue) return std::unexpected(queue.error());
  const auto found = std::ranges::find(queue->jobs, job_id, &Job::id);
  if (found == queue->jobs.end()) return fail(std::string(kSelectSavedOperationText));
  // The lock is released on return, so the caller can do slow work with this copy. The queue may
  // have moved on by then, and a later change has to go by id.
  return *found;
}

// One store change of one job through the commit sequence, answering the job as saved.
Result<Job> change_saved_job(Engine& engine, std::string_view job_id,
                             const std::function<Result<void>(model::Queue&, std::uint64_t)>& change) {
  // Takes the state lock itself; reconcile_saved_job therefore calls it between requests, with no
  // lock of its own held.
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  const std::uint64_t now = engine.clock().now_unix_seconds();
  auto changed = change_operation_queue(engine, **state, [&](model::Queue& queue) { return change(queue, now); });
  if (!changed) return std::unexpected(changed.error());
  // The lock is still held here, so the copy shows this change and not a later one.
  return saved_job_copy(**state, job_id);
}

// Every request is checked as the script would check it before it is run.
Result<model::LifecycleResponse> run_saved_job_request(LifecycleRunner& lifecycle,
                                                       const model::LifecycleRequest& request) {
  if (auto valid = validate_lifecycle_request(request); !valid) return std::unexpected(valid.error());
  return lifecycle.run_lifecycle_request(request);
}

// The counts need not add up to the total: with 5 items, 1 receipted and 2 selected, the other 2
// were not offered, were excluded, or shared an offer with another item.
std::string saved_review_warning(std::size_t selected, std::size_t items, std::size_t receipted) {
  return "This new review includes " + std::to_string(selected) + " of " + std::to_string(items) + " saved updates; " +
         std::to_string(receipted) +
         " already have positive receipts for this action and are omitted. Missing or excluded offers are not assumed "
         "installed. License acceptance must be given again.";
}

}  // namespace

std::vector<model::JobItem> plan_job_items(const model::UpdatePlan& plan) {
  std::vector<model::JobItem> items;
  items.reserve(plan.updates.size());
  for (const model::PlanUpdate& update : plan.updates) {
    // Only the ids of a plan that needs admin rights are lowered: "ABC-1" is stored as "abc-1"
    // there, while a catalog id keeps its spelling. Two catalog items may therefore differ in case
    // alone.
    items.push_back(model::JobItem{.id = plan.requires_admin ? base::ascii_lower(update.id) : update.id,
                                   .title = clean_item_title(update.name)});
  }
  return items;
}

Result<std::vector<Job>> list_saved_jobs(Engine& engine) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  // A queue that did not load when the engine opened keeps its text in its place.
  const Result<model::Queue>& queue = (*state)->queue;
  if (!queue) return std::unexpected(queue.error());
  // The vector is copied before the lock is released, so the caller's list does not follow later
  // queue changes.
  return queue->jobs;
}

// Adding or checking the job, making the operation id and starting the attempt are one queue
// change. If a later step is refused, a job added by an earlier step is not kept either.
Result<PlanAttempt> begin_plan_attempt(Engine& engine, const model::UpdatePlan& plan, model::PlanAction action) {
  const JobSource source = saved_job_source_of(plan);
  std::vector<model::JobItem> items = plan_job_items(plan);
  // The ids are copied out first because the callback moves items into a new job, while the check
  // against a saved job and the start of the attempt still need them.
  const std::vector<std::string> update_ids = job_item_ids(items);
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  const std::uint64_t now = engine.clock().now_unix_seconds();
  PlanAttempt attempt;
  auto changed = change_operation_queue(engine, **state, [&](model::Queue& queue) -> Result<void> {
    if (!plan.queued_job_id) {
      auto added = add_saved_job(queue, source, action, std::move(items), now, engine.uuids());
      if (!added) return std::unexpected(added.error());
      attempt.job_id = std::move(*added);
    } else {
      // The plan may outlive its job, so the job is looked up again and its absence refuses the
      // attempt.
      auto found = find_saved_job(queue, *plan.queued_job_id);
      if (!found) return std::unexpected(found.error());
      const Job& job = **found;
      // Both sides are in the queue's canonical form, so a plan that spells an
      // identity as the search did still matches the item it came from.
      const bool selection_matches = !job.items.empty() && std::ranges::all_of(update_ids, [&](const std::string& id) {
        return std::ranges::find(job.items, id, &model::JobItem::id) != job.items.end();
      });
      // The plan may cover part of the job but nothing outside it: ids a and c match a job holding
      // a, b and c, while a and d do not. Partial plans are normal, because prepare_saved_job
      // leaves out items that are confirmed or no longer offered.
      if (job.source != source || job.action != action || !selection_matches) {
        return fail(std::string(kPlanDoesNotMatchJobText));
      }
      attempt.job_id = job.id;
    }
    auto operation_id = engine.uuids().next_v4();
    if (!operation_id) return std::unexpected(operation_id.error());
    attempt.operation_id = std::move(*operation_id);
    // The attempt is given the ids of this plan, not all items of the job, since a plan prepared
    // from a saved job may hold fewer.
    return begin_job_attempt(queue, attempt.job_id, update_ids, attempt.operation_id, now);
  });
  // A refused change can leave attempt partly filled, so the error is answered before it is read.
  if (!changed) return std::unexpected(changed.error());
  return attempt;
}

// Answers only whether the queue change succeeded; unlike the two reconciliation steps below, it
// hands back no job.
Result<void> finish_catalog_download_attempt(Engine& engine, std::string_view job_id,
                                             const std::optional<std::string>& failure) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  const std::uint64_t now = engine.clock().now_unix_seconds();
  return change_operation_queue(
      engine, **state, [&](model::Queue& queue) { return close_catalog_download(queue, job_id, failure, now); });
}

// The recovery list was fetched by the caller beforehand, so no lifecycle request runs while the
// state lock is held.
Result<Job> confirm_job_after_restart(Engine& engine, std::string_view job_id,
                                      const model::LifecycleResponse& recovery_list) {
  return change_saved_job(engine, job_id, [&](model::Queue& queue, std::uint64_t now) {
    return mark_post_restart_review(queue, job_id, recovery_list, now);
  });
}

// reconcile_saved_job comes here when the protected result cannot be read, the job needs attention
// and the probe answers true.
Result<Job> mark_job_not_started(Engine& engine, std::string_view job_id) {
  return change_saved_job(engine, job_id, [&](model::Queue& queue, std::uint64_t now) {
    return mark_attempt_not_started(queue, job_id, now);
  });
}

// The lock is held from the lookup of the plan to its removal, which keeps the iterator valid for
// the erase. The plan is erased only after the queue change succeeds, so a refused save leaves it
// available for another try.
Result<Job> save_plan(Engine& engine, std::string_view plan_id, model::PlanAction action) {
  auto operation = RunningOperation::begin(engine, model::history_kind::kQueue, kSavePlanLabel);
  if (!operation) return std::unexpected(operation.error());
  auto saved = [&]() -> Result<Job> {
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    const auto found = (*state)->plans.find(std::string(plan_id));
    if (found == (*state)->plans.end()) return fail(std::string(kPlanUnavailableText));
    const model::UpdatePlan plan = found->second;
    const std::uint64_t now = engine.clock().now_unix_seconds();
    if (auto current = check_plan_expiry(plan, now); !current) return std::unexpected(current.error());
    // A plan with a queued_job_id already belongs to a job, and saving it would add the same
    // selection a second time.
    if (plan.queued_job_id) return fail(std::string(kAlreadyQueuedText));
    // One update that cannot be installed refuses the whole plan, and only for Install: of three
    // updates with one download-only, none is saved. Other actions skip this check.
    if (action == model::PlanAction::Install && !std::ranges::all_of(plan.updates, &model::PlanUpdate::can_install)) {
      return fail(std::string(kDownloadsOnlyText));
    }
    // Declared outside the callback because the id of the new job is needed after the change to
    // find the saved copy.
    std::string job_id;
    auto changed = change_operation_queue(engine, **state, [&](model::Queue& queue) -> Result<void> {
      auto added = add_saved_job(queue, saved_job_source_of(plan), action, plan_job_items(plan), now, engine.uuids());
      if (!added) return std::unexpected(added.error());
      job_id = std::move(*added);
      return {};
    });
    if (!changed) return std::unexpected(changed.error());
    // A saved selection runs only through a plan prepared again from its job.
    (*state)->plans.erase(found);
    return saved_job_copy(**state, job_id);
  };
  return operation->finish(saved());
}

// Matches the unconfirmed items of the job against the last search and builds a new plan from the
// offers found. The job itself is not changed here; an attempt starts only when the plan is run.
Result<model::UpdatePlan> prepare_saved_job(Engine& engine, PlanPreparationServices& services,
                                            std::string_view job_id) {
  auto operation = RunningOperation::begin(engine, model::history_kind::kPrepare, kPrepareSavedJobLabel);
  if (!operation) return std::unexpected(operation.error());
  auto prepared = [&]() -> Result<model::UpdatePlan> {
    auto job = named_saved_job(engine, job_id);
    if (!job) return std::unexpected(job.error());
    // PendingRestart and NeedsAttention are left out because their last result is still open;
    // reconcile_saved_job handles those two.
    const bool preparable =
        job->phase == JobPhase::NeedsReview || job->phase == JobPhase::Failed || job->phase == JobPhase::Partial;
    // A job that has used every attempt the queue keeps is not reviewed again.
    if (!preparable || job->attempts.size() >= kMaxJobAttempts) {
      return fail(std::string(kResolveRecordedResultText));
    }
    auto status = current_status(engine);
    if (!status) return std::unexpected(status.error());
    // The selection is made from the stored search, so without one there is nothing to compare the
    // items with.
    if (!status->search) return fail(std::string(kScanBeforeSavedReviewText));
    const std::unordered_set<std::string> confirmed = confirmed_job_updates(*job);
    std::vector<std::string> selected;
    for (const model::JobItem& item : job->items) {
      if (confirmed.contains(item.id)) continue;
      const auto offered = std::ranges::find_if(status->search->updates, [&](const model::Update& update) {
        // The queue may hold an id in lower case while the search spells it otherwise, so "abc-1"
        // has to find "ABC-1". The spelling of the offer, not that of the job, goes into the
        // selection.
        return ascii_caseless_equal(update.id, item.id) && update.can_download && !update.ignored;
      });
      if (offered == status->search->updates.end()) continue;
      // Two catalog items that differ only in case name the same offer once.
      if (std::ranges::find(selected, offered->id) == selected.end()) selected.push_back(offered->id);
    }
    if (selected.empty()) return fail(std::string(kNothingSelectableText));
    auto plan = create_plan(engine, services, selected, job->id);
    if (!plan) return plan;
    // The warning is added before the plan is stored, so the stored plan and the returned one are
    // alike.
    plan->warnings.push_back(saved_review_warning(selected.size(), job->items.size(), confirmed.size()));
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    (*state)->plans.insert_or_assign(plan->id, *plan);
    return plan;
  };
  return operation->finish(prepared());
}

Result<void> remove_saved_job(Engine& engine, std::string_view job_id) {
  auto operation = RunningOperation::begin(engine, model::history_kind::kQueue, kRemoveSavedJobLabel);
  if (!operation) return std::unexpected(operation.error());
  auto removed = [&]() -> Result<void> {
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    auto changed =
        change_operation_queue(engine, **state, [&](model::Queue& queue) { return delete_saved_job(queue, job_id); });
    if (!changed) return changed;
    // Plans prepared from this job would name an entry that is gone, so they go too, but only once
    // the removal has succeeded. A plan without a queued_job_id never compares equal and stays.
    std::erase_if((*state)->plans, [&](const auto& entry) { return entry.second.queued_job_id == job_id; });
    return {};
  };
  return operation->finish(removed());
}

// Reads the recorded result of the last attempt and applies it to the job. An install that is then
// still waiting for a restart gets a second step, which asks for the recovery list and may confirm
// the job. Each queue change takes the lock on its own, with the requests running between them.
Result<Job> reconcile_saved_job(Engine& engine, LifecycleRunner& lifecycle, ProtectedOperationProbe& probe,
                                std::string_view job_id) {
  auto operation = RunningOperation::begin(engine, model::history_kind::kQueueReconcile, kReconcileSavedJobLabel);
  if (!operation) return std::unexpected(operation.error());
  auto reconciled = [&]() -> Result<Job> {
    auto job = named_saved_job(engine, job_id);
    if (!job) return job;
    const bool unresolved = job->phase == JobPhase::PendingRestart || job->phase == JobPhase::NeedsAttention;
    if (job->source != JobSource::WindowsUpdate || !unresolved) {
      return fail(std::string(kNoUnresolvedWindowsOperationText));
    }
    if (job->attempts.empty()) return fail(std::string(kNoSubmittedOperationText));
    // Only the latest attempt is asked about. The id is kept because the recovery list is searched
    // for it further down.
    const std::string operation_id = job->attempts.back().operation_id;
    const model::LifecycleRequest read_result{.operation_id = operation_id,
                                              .action = model::LifecycleAction::ReadResult};
    auto response = run_saved_job_request(lifecycle, read_result);
    if (!response) {
      // The phase is tested first, so a job waiting for a restart is never probed. If the probe
      // answers false, the job stays as it is and the read error is returned.
      if (job->phase == JobPhase::NeedsAttention && probe.probe_protected_operation(operation_id)) {
        return mark_job_not_started(engine, job->id);
      }
      return std::unexpected(with_context(kNoProtectedResultPrefix, response.error()));
    }
    auto applied = change_saved_job(engine, job->id, [&](model::Queue& queue, std::uint64_t now) {
      return apply_protected_result(queue, job->id, *response, now);
    });
    if (!applied) return applied;
    // Any other action or phase is answered as applied; only an install still waiting for a
    // restart goes on to the recovery list.
    if (applied->action != model::PlanAction::Install || applied->phase != JobPhase::PendingRestart) return applied;
    // The listing is a request of its own and gets a fresh id, separate from the operation it
    // looks for.
    auto listing_id = engine.uuids().next_v4();
    if (!listing_id) return std::unexpected(listing_id.error());
    const model::LifecycleRequest recovery_list{.operation_id = std::move(*listing_id),
                                                .action = model::LifecycleAction::RecoveryList};
    auto listing = run_saved_job_request(lifecycle, recovery_list);
    // The result applied above is already saved and stays so. The job is still PendingRestart, so
    // the same call can be made again.
    if (!listing) return std::unexpected(listing.error());
    const bool listed = std::ranges::any_of(
        listing->recovery, [&](const model::RecoveryEntry& entry) { return entry.operation_id == operation_id; });
    // All three conditions must hold before the job is confirmed. A completed listing that names
    // the operation but still reports a required reboot, for instance, leaves the job in
    // PendingRestart.
    if (listing->status != "completed" || listing->reboot_required || !listed) return applied;
    return confirm_job_after_restart(engine, job->id, *listing);
  };
  return operation->finish(reconciled());
}

}  // namespace quillet::engine
