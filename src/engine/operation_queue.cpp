/*
 * Keeps the saved jobs and their attempts as a small state machine and lets only consistent queues
 * of a storable size reach the file. A new job waits for review, begin_job_attempt makes it
 * running, and a result, a launch failure or an interruption moves it on. These functions edit the
 * queue they are given in place, and an error can leave such an edit behind.
 * change_operation_queue therefore works on a copy, which commit_queue validates and writes before
 * it replaces the queue in EngineState. Nothing here takes the state lock; EngineState arrives
 * from the caller.
 */
#include "engine/operation_queue.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

#include "base/utf8.h"
#include "candidates/job_outcomes.h"
#include "engine/engine_state.h"
#include "hardware_queries/target_matching.h"
#include "platform/state_file.h"

namespace quillet::engine {
namespace {

using model::AttemptOutcome;
using model::Job;
using model::JobPhase;
using model::JobSource;

// The extremes also have the longest decimal forms, 20 digits here and 11 characters for the
// result code below, so check_receipt_reservation fills its fields with them.
constexpr std::uint64_t kLatestTime = std::numeric_limits<std::uint64_t>::max();
constexpr std::int32_t kWorstResultCode = std::numeric_limits<std::int32_t>::min();
constexpr std::string_view kWidestCharacterUtf8 = "\xF4\x8F\xBF\xBF";  // U+10FFFF
// The install result code of Windows Update that means succeeded.
constexpr std::int32_t kInstallSucceededCode = 2;

// The status words are compared exactly, so a different capitalisation would leave a result
// unconfirmed.
constexpr std::string_view kStatusInstalled = "installed";
constexpr std::string_view kStatusDownloaded = "downloaded";

// In these phases a result may still arrive: apply_protected_result accepts one, delete_saved_job
// refuses to remove the job and check_receipt_reservation keeps room for the answer.
// VerificationRequired is not among them, although the outcome of that name counts as open below.
bool is_open_phase(JobPhase phase) {
  return phase == JobPhase::Running || phase == JobPhase::PendingRestart || phase == JobPhase::NeedsAttention;
}

// An attempt with one of these outcomes has to be the last of its job, since is_valid_attempt
// refuses it in an earlier place. The outcome must therefore be replaced before another attempt
// can follow.
bool is_open_outcome(AttemptOutcome outcome) {
  return outcome == AttemptOutcome::Submitted || outcome == AttemptOutcome::PendingRestart ||
         outcome == AttemptOutcome::VerificationRequired || outcome == AttemptOutcome::Unconfirmed;
}

// Whether the last attempt's outcome may stand beside the job's phase.
bool phase_pairs_with(JobPhase phase, AttemptOutcome outcome) {
  // Phase and outcome have to change together: NeedsReview beside Submitted, for example, makes
  // is_valid_job reject the job and with it the whole queue. Cancelled is looser and bars just the
  // three outcomes that belong to the open phases.
  switch (phase) {
    case JobPhase::NeedsReview: return outcome == AttemptOutcome::Interrupted;
    case JobPhase::Running: return outcome == AttemptOutcome::Submitted;
    case JobPhase::Completed: return outcome == AttemptOutcome::Completed;
    case JobPhase::Failed: return outcome == AttemptOutcome::Failed || outcome == AttemptOutcome::NotStarted;
    case JobPhase::Partial: return outcome == AttemptOutcome::Partial;
    case JobPhase::PendingRestart: return outcome == AttemptOutcome::PendingRestart;
    case JobPhase::VerificationRequired: return outcome == AttemptOutcome::VerificationRequired;
    case JobPhase::NeedsAttention: return outcome == AttemptOutcome::Unconfirmed;
    case JobPhase::Cancelled:
      return outcome != AttemptOutcome::Submitted && outcome != AttemptOutcome::PendingRestart &&
             outcome != AttemptOutcome::Unconfirmed;
  }
  return false;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
bool is_control_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  length = 1;
  if (byte < 0x20 || byte == 0x7F) return true;
  if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
    length = 2;
    return true;
  }
  return false;
}

bool holds_only_allowed_text(std::string_view text) {
  // Stepping by single bytes is enough, because a continuation byte lies between 80 and BF and so
  // is not taken for a control or for the lead byte C2.
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::size_t length = 1;
    if (is_control_at(text, at, length) && text[at] != '\t' && text[at] != '\n' && text[at] != '\r') return false;
  }
  return true;
}

bool is_canonical_u32(std::string_view text) {
  // One number has one spelling, so ids can be compared as text: "0" and "4294967295" pass, "01"
  // fails here, and from_chars turns down "+1" and the overflowing "4294967296".
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

bool is_windows_update_item_id(std::string_view id) {
  if (!hardware_queries::parse_windows_update_key(id)) return false;
  // Capital letters are refused instead of converted, because the duplicate and ownership checks
  // on saved items compare the id strings byte for byte.
  if (std::any_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
  return is_canonical_u32(id.substr(id.rfind(':') + 1));
}

bool is_catalog_item_id(std::string_view id) {
  constexpr std::string_view kPrefix = "oem:";
  // Both length bounds count the four bytes of the prefix. The prefix test has to come before the
  // character check, which starts behind it.
  if (id.size() < kMinCatalogItemIdBytes || id.size() > kMaxCatalogItemIdBytes || !id.starts_with(kPrefix)) {
    return false;
  }
  return std::all_of(id.begin() + kPrefix.size(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_valid_attempt(const Job& job, const model::JobAttempt& attempt, bool last, std::uint64_t lower_bound,
                      std::unordered_set<std::string>& operation_ids) {
  // The set of operation ids spans the whole queue, so an id used by an attempt of another job
  // fails here too. Insertion is part of the check, so an attempt may be examined only once per
  // set.
  if (!base::parse_v4_uuid(attempt.operation_id) || !operation_ids.insert(attempt.operation_id).second) return false;
  // The lower bound is the end of the attempt before, so attempts follow one another without
  // overlap; starting in the very moment the earlier one ended is allowed.
  if (attempt.started_at < job.created_at || attempt.started_at < lower_bound || attempt.started_at > job.updated_at) {
    return false;
  }
  // Equality of the two conditions is the broken case: a submitted attempt must have no end time,
  // and an attempt with another outcome must have one.
  if (attempt.finished_at.has_value() == (attempt.outcome == AttemptOutcome::Submitted)) return false;
  if (attempt.finished_at && (*attempt.finished_at < attempt.started_at || *attempt.finished_at > job.updated_at)) {
    return false;
  }
  if (attempt.message.size() > kMaxAttemptMessageBytes || !holds_only_allowed_text(attempt.message)) return false;
  if (attempt.update_ids.empty() || attempt.update_ids.size() > kMaxJobItems) return false;
  std::unordered_set<std::string_view> attempted;
  for (const std::string& id : attempt.update_ids) {
    const bool is_item =
        std::any_of(job.items.begin(), job.items.end(), [&](const model::JobItem& item) { return item.id == id; });
    // The ids must be items of the job, without repeats. An attempt may cover fewer items than the
    // job, for instance just those still unconfirmed.
    if (!is_item || !attempted.insert(id).second) return false;
  }
  if (attempt.results.size() > kMaxAttemptResults) return false;
  std::unordered_set<std::string_view> answered;
  for (const model::JobOutcome& result : attempt.results) {
    // A result may answer only an id that this attempt asked for, and at most once. Missing
    // answers are accepted, as a freshly submitted attempt has none yet.
    if (!attempted.contains(result.update_id) || !answered.insert(result.update_id).second) return false;
    if (result.status.size() > kMaxResultStatusBytes || !holds_only_allowed_text(result.status)) return false;
  }
  return last || !is_open_outcome(attempt.outcome);
}

bool is_valid_job(const Job& job, std::unordered_set<std::string>& job_ids,
                  std::unordered_set<std::string>& operation_ids) {
  if (!base::parse_v4_uuid(job.id) || !job_ids.insert(job.id).second) return false;
  if (job.created_at > job.updated_at) return false;
  if (job.items.empty() || job.items.size() > kMaxJobItems || job.attempts.size() > kMaxJobAttempts) return false;
  // With a single item and downloading as the sole action, close_catalog_download can settle such
  // a job from success or failure alone, without results for separate items.
  if (job.source == JobSource::ManufacturerCatalog &&
      (job.items.size() != 1 || job.action != model::PlanAction::Download)) {
    return false;
  }
  std::unordered_set<std::string_view> item_ids;
  for (const model::JobItem& item : job.items) {
    const bool form =
        job.source == JobSource::WindowsUpdate ? is_windows_update_item_id(item.id) : is_catalog_item_id(item.id);
    if (!form || !item_ids.insert(item.id).second) return false;
    if (item.title.empty() || item.title.size() > kMaxItemTitleBytes || !holds_only_allowed_text(item.title)) {
      return false;
    }
  }
  std::uint64_t lower_bound = job.created_at;
  for (std::size_t index = 0; index < job.attempts.size(); ++index) {
    const model::JobAttempt& attempt = job.attempts[index];
    if (!is_valid_attempt(job, attempt, index + 1 == job.attempts.size(), lower_bound, operation_ids)) return false;
    // An attempt without an end time is a submitted one and has to be the last, so its start
    // stands in here without being compared to a later attempt.
    lower_bound = attempt.finished_at.value_or(attempt.started_at);
  }
  // The saved form allows a running job without attempts, for which Windows was
  // asked nothing: it loads, and the next start returns it to review
  // (describe_interrupted_operation) instead of the queue blocking for good.
  if (job.attempts.empty()) {
    return job.phase == JobPhase::NeedsReview || job.phase == JobPhase::Cancelled || job.phase == JobPhase::Running;
  }
  return phase_pairs_with(job.phase, job.attempts.back().outcome);
}

// A result proves the job's action happened.
bool is_confirmed(const Job& job, const model::JobOutcome& result) {
  // A pending restart leaves the result unproved even if the other fields report success. An
  // install also needs the success code together with a present, non-negative HRESULT, so a
  // missing HRESULT counts as unconfirmed.
  if (result.reboot_required) return false;
  if (job.action == model::PlanAction::Install) {
    return result.status == kStatusInstalled && result.result_code == kInstallSucceededCode && result.hresult &&
           *result.hresult >= 0;
  }
  return result.status == kStatusDownloaded && result.downloaded;
}

// The updates confirmed by the job's first `attempt_count` attempts.
std::unordered_set<std::string> confirmed_updates(const Job& job, std::size_t attempt_count) {
  std::unordered_set<std::string> confirmed;
  for (std::size_t index = 0; index < attempt_count; ++index) {
    const model::JobAttempt& attempt = job.attempts[index];
    // Results under other outcomes prove nothing: an update reported as installed in an attempt
    // that ended as Failed stays unconfirmed and can be asked for again.
    if (attempt.outcome != AttemptOutcome::Completed && attempt.outcome != AttemptOutcome::Partial) continue;
    for (const model::JobOutcome& result : attempt.results) {
      if (is_confirmed(job, result)) confirmed.insert(result.update_id);
    }
  }
  return confirmed;
}

// Another unfinished job of the same source already holds one of `update_ids`.
bool held_elsewhere(const model::Queue& queue, const Job* except, JobSource source,
                    const std::vector<std::string>& update_ids) {
  return std::any_of(queue.jobs.begin(), queue.jobs.end(), [&](const Job& job) {
    // The job to skip is recognised by its address, so it must be the element inside this queue
    // and not a copy. Failed and partial jobs still hold their items; just completed and cancelled
    // ones release them.
    if (&job == except || job.source != source || job.phase == JobPhase::Completed ||
        job.phase == JobPhase::Cancelled) {
      return false;
    }
    return std::any_of(job.items.begin(), job.items.end(), [&](const model::JobItem& item) {
      return std::find(update_ids.begin(), update_ids.end(), item.id) != update_ids.end();
    });
  });
}

// A clock that was set back must not move the job back in time: with updated_at 100 and now 90 it
// stays 100. Start and end times are then taken from updated_at rather than now, which keeps them
// inside the range that is_valid_attempt demands.
void touch(Job& job, std::uint64_t now) { job.updated_at = std::max(job.updated_at, now); }

// Needs at least one attempt and a touch beforehand, because the end time is taken from
// updated_at. The results of the attempt are left as they were.
void close_last_attempt(Job& job, JobPhase phase, AttemptOutcome outcome, std::string message) {
  model::JobAttempt& attempt = job.attempts.back();
  attempt.finished_at = job.updated_at;
  attempt.outcome = outcome;
  attempt.message = std::move(message);
  job.phase = phase;
}

struct Settlement {
  JobPhase phase;
  AttemptOutcome outcome;
};

// Here `complete` means that the whole job is proved, earlier attempts included, while
// `all_answered` speaks only of the updates requested in the current attempt.
Settlement settle_protected_result(const model::LifecycleResponse& response,
                                   const std::vector<model::JobOutcome>& results, bool complete, bool all_answered) {
  constexpr Settlement kUnconfirmed{JobPhase::NeedsAttention, AttemptOutcome::Unconfirmed};
  constexpr Settlement kPendingRestart{JobPhase::PendingRestart, AttemptOutcome::PendingRestart};
  constexpr Settlement kPartial{JobPhase::Partial, AttemptOutcome::Partial};
  const std::string& status = response.status;
  // The order of these tests matters. Doubt outranks a pending restart, and a restart outranks the
  // remaining status words: "success" with reboot_required becomes PendingRestart unless an item
  // is unfinished, and "uncertain" with reboot_required becomes NeedsAttention.
  if (status == "uncertain" || candidates::any_item_unfinished(response.updates)) return kUnconfirmed;
  if (response.reboot_required || status == "pendingRestart" || candidates::any_item_pending_restart(results)) {
    return kPendingRestart;
  }
  if (status == "failed") return {JobPhase::Failed, AttemptOutcome::Failed};
  if (status == "success" || status == "completed") {
    if (complete) return {JobPhase::Completed, AttemptOutcome::Completed};
    // A success that proves less than the whole job is Partial when each requested update was
    // answered, and Unconfirmed when an answer is missing.
    return all_answered ? kPartial : kUnconfirmed;
  }
  // A result that still needs verification is not yet the job's verified end.
  if (status == "partial" || status == "verificationRequired") return kPartial;
  // An unknown status word is treated as doubt, so the job stays open rather than being closed as
  // done or failed.
  return kUnconfirmed;
}

std::string clean_stored_text(std::string_view text, bool keep_line_feed, std::size_t max_characters) {
  // Made valid first, so the controls are found and the cut counts whole characters.
  const std::string valid = base::to_valid_utf8(text);
  std::string cleaned;
  cleaned.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    std::size_t length = 1;
    // Tabs and carriage returns go as well, even though the validator would accept them:
    // "a\r\n\tb" becomes "a\nb" as a message and "ab" as a title.
    if (!is_control_at(valid, at, length) || (keep_line_feed && valid[at] == '\n')) {
      cleaned.append(valid.substr(at, length));
    }
    at += length;
  }
  // The cut comes after the removal, so dropped controls do not use up the character limit.
  return std::string(base::cut_at_scalar_values(cleaned, max_characters));
}

}  // namespace

model::Queue empty_operation_queue() { return model::Queue{.schema_version = kQueueSchemaVersion}; }

std::string clean_attempt_message(std::string_view text) {
  return clean_stored_text(text, true, kMaxStoredMessageCharacters);
}

std::string clean_item_title(std::string_view text) {
  return clean_stored_text(text, false, kMaxStoredTitleCharacters);
}

Result<model::Queue> read_operation_queue(std::string_view bytes) {
  // The size is checked before parsing, so oversized input is never handed to the JSON reader.
  if (bytes.size() > kMaxQueueBytes) return fail(std::string(kQueueTooLargeText));
  auto queue = json::read<model::Queue>(bytes);
  if (!queue) return fail(std::string(kQueueSchemaText));
  if (auto valid = validate_operation_queue(*queue); !valid) return std::unexpected(valid.error());
  return queue;
}

Result<void> validate_operation_queue(const model::Queue& queue) {
  if (queue.schema_version != kQueueSchemaVersion || queue.jobs.size() > kMaxSavedJobs) {
    return fail(std::string(kInvalidQueueText));
  }
  std::unordered_set<std::string> job_ids;
  std::unordered_set<std::string> operation_ids;
  for (const Job& job : queue.jobs) {
    if (!is_valid_job(job, job_ids, operation_ids)) return fail(std::string(kInvalidQueueText));
  }
  // The limit is measured on the written JSON and apart from the structural checks, so a
  // well-formed queue that has grown too big gets its own text.
  if (json::write(queue).size() > kMaxQueueBytes) return fail(std::string(kQueueFullText));
  return {};
}

Result<void> check_receipt_reservation(const model::Queue& queue) {
  // Works on a copy in which open attempts already carry a bulky receipt, so that a result
  // arriving after Windows has acted still fits the file. Without this reserve a queue just below
  // the limit could accept a start and then be unable to record how it ended.
  model::Queue scratch = queue;
  std::string widest_message;
  for (std::size_t count = 0; count < kMaxStoredMessageCharacters; ++count) widest_message += kWidestCharacterUtf8;
  for (Job& job : scratch.jobs) {
    if (!is_open_phase(job.phase)) continue;
    job.phase = JobPhase::VerificationRequired;
    job.updated_at = kLatestTime;
    if (job.attempts.empty()) continue;
    model::JobAttempt& attempt = job.attempts.back();
    attempt.finished_at = kLatestTime;
    attempt.outcome = AttemptOutcome::VerificationRequired;
    attempt.message = widest_message;
    attempt.results.clear();
    for (const std::string& update_id : attempt.update_ids) {
      // One result for each requested update, as a full answer would bring. A backslash takes two
      // bytes in JSON, so the status counts double, and false is written longer than true.
      attempt.results.push_back(model::JobOutcome{.update_id = update_id,
                                                  .status = std::string(kMaxResultStatusBytes, '\\'),
                                                  .hresult = kWorstResultCode,
                                                  .reboot_required = false,
                                                  .result_code = kWorstResultCode,
                                                  .downloaded = false});
    }
  }
  if (json::write(scratch).size() > kMaxQueueBytes) return fail(std::string(kReservationText));
  return {};
}

Result<platform::StateFileWritten> write_operations_file(Engine& engine, const model::Queue& queue) {
  auto bytes = json::write_checked(queue);
  if (!bytes) return std::unexpected(bytes.error());
  return platform::write_state_file(engine.app_data_dir(), model::kOperationQueueFileName, *bytes, true,
                                    engine.uuids());
}

Result<platform::StateFileWritten> commit_queue(Engine& engine, EngineState& state, model::Queue changed) {
  if (auto valid = validate_operation_queue(changed); !valid) return std::unexpected(valid.error());
  if (auto reserved = check_receipt_reservation(changed); !reserved) return std::unexpected(reserved.error());
  auto written = write_operations_file(engine, changed);
  // The state changes only after the write succeeded, so after a failure the queue in memory is
  // still the one from before.
  if (written) state.queue = std::move(changed);
  return written;
}

Result<void> change_operation_queue(Engine& engine, EngineState& state,
                                    const std::function<Result<void>(model::Queue&)>& change) {
  // The queue is itself a Result. If it holds an error, that error is returned and nothing is
  // written, so the file is not replaced by an edit made without its content.
  if (!state.queue) return std::unexpected(state.queue.error());
  model::Queue copy = *state.queue;
  if (auto changed = change(copy); !changed) return changed;
  return platform::durable_outcome(commit_queue(engine, state, std::move(copy)));
}

std::unordered_set<std::string> confirmed_job_updates(const model::Job& job) {
  return confirmed_updates(job, job.attempts.size());
}

Result<model::Job*> find_saved_job(model::Queue& queue, std::string_view job_id) {
  const auto job =
      std::find_if(queue.jobs.begin(), queue.jobs.end(), [&](const Job& each) { return each.id == job_id; });
  if (job == queue.jobs.end()) return fail(std::string(kSelectSavedJobText));
  // The pointer leads into the jobs vector and must not be used after a job has been inserted or
  // erased.
  return &*job;
}

Result<std::string> add_saved_job(model::Queue& queue, JobSource source, model::PlanAction action,
                                  std::vector<model::JobItem> items, std::uint64_t now, base::UuidSource& uuids) {
  if (queue.jobs.size() >= kMaxSavedJobs) return fail(std::string(kSavedJobLimitText));
  std::vector<std::string> item_ids;
  for (const model::JobItem& item : items) item_ids.push_back(item.id);
  // No job is excepted here, so an unfinished job of the same source that shares even one item
  // blocks the new one.
  if (held_elsewhere(queue, nullptr, source, item_ids)) return fail(std::string(kUpdateAlreadySavedText));
  auto id = uuids.next_v4();
  if (!id) return std::unexpected(id.error());
  // Inserting at the front moves the other jobs and invalidates pointers to them. Titles, id forms
  // and repeats among the new items are checked only by the validation below, when the job is
  // already in the queue.
  queue.jobs.insert(queue.jobs.begin(), Job{.id = *id,
                                            .source = source,
                                            .action = action,
                                            .items = std::move(items),
                                            .created_at = now,
                                            .updated_at = now,
                                            .phase = JobPhase::NeedsReview});
  if (auto valid = validate_operation_queue(queue); !valid) return std::unexpected(valid.error());
  return *id;
}

Result<void> begin_job_attempt(model::Queue& queue, std::string_view job_id, const std::vector<std::string>& update_ids,
                               std::string_view operation_id, std::uint64_t now) {
  auto found = find_saved_job(queue, job_id);
  if (!found) return std::unexpected(found.error());
  Job& job = **found;
  // NeedsAttention and PendingRestart are left out, so an update whose result is still open cannot
  // be submitted a second time through its job.
  const bool restartable =
      job.phase == JobPhase::NeedsReview || job.phase == JobPhase::Failed || job.phase == JobPhase::Partial;
  if (!restartable || job.attempts.size() >= kMaxJobAttempts) return fail(std::string(kCannotStartAgainText));
  // If a partial first attempt of a job for A and B confirmed A, the next attempt may name B
  // alone; a list that names A again is refused as a whole.
  const auto confirmed = confirmed_updates(job, job.attempts.size());
  if (std::any_of(update_ids.begin(), update_ids.end(),
                  [&](const std::string& id) { return confirmed.contains(id); })) {
    return fail(std::string(kRepeatsConfirmedText));
  }
  if (held_elsewhere(queue, &job, job.source, update_ids)) return fail(std::string(kUpdateAlreadySavedText));
  const bool used = std::any_of(queue.jobs.begin(), queue.jobs.end(), [&](const Job& each) {
    return std::any_of(each.attempts.begin(), each.attempts.end(),
                       [&](const model::JobAttempt& attempt) { return attempt.operation_id == operation_id; });
  });
  if (!base::parse_v4_uuid(operation_id) || used) return fail(std::string(kFreshIdentityText));
  touch(job, now);
  job.phase = JobPhase::Running;
  job.attempts.push_back(model::JobAttempt{.operation_id = std::string(operation_id),
                                           .update_ids = update_ids,
                                           .started_at = job.updated_at,
                                           .outcome = AttemptOutcome::Submitted,
                                           .message = std::string(kWaitingForResultMessage)});
  // This validation rejects an empty id list and an id that is not an item of the job. The room
  // for the receipt is checked next, while the start can still be refused.
  if (auto valid = validate_operation_queue(queue); !valid) return valid;
  return check_receipt_reservation(queue);
}

Result<void> record_launch_failure(model::Queue& queue, std::string_view job_id, std::string_view failure,
                                   bool uncertain, std::uint64_t now) {
  auto found = find_saved_job(queue, job_id);
  if (!found) return std::unexpected(found.error());
  Job& job = **found;
  if (job.phase != JobPhase::Running) return fail(std::string(kNotActiveAttemptText));
  touch(job, now);
  if (job.attempts.empty()) return fail(std::string(kNoActiveAttemptText));
  // An uncertain launch keeps the job open, because a worker may be running, while a certain
  // failure ends in a phase from which begin_job_attempt can start again.
  if (uncertain) {
    close_last_attempt(job, JobPhase::NeedsAttention, AttemptOutcome::Unconfirmed, clean_attempt_message(failure));
  } else {
    close_last_attempt(job, JobPhase::Failed, AttemptOutcome::NotStarted, clean_attempt_message(failure));
  }
  return validate_operation_queue(queue);
}

Result<void> apply_protected_result(model::Queue& queue, std::string_view job_id,
                                    const model::LifecycleResponse& response, std::uint64_t now) {
  auto found = find_saved_job(queue, job_id);
  if (!found) return std::unexpected(found.error());
  Job& job = **found;
  // PendingRestart and NeedsAttention are accepted besides Running, so a later receipt can replace
  // an earlier settlement of the same attempt.
  if (job.source != JobSource::WindowsUpdate || !is_open_phase(job.phase)) {
    return fail(std::string(kNoUnresolvedReceiptText));
  }
  if (job.attempts.empty()) return fail(std::string(kNoActiveAttemptText));
  model::JobAttempt& attempt = job.attempts.back();
  const model::LifecycleAction expected_action =
      job.action == model::PlanAction::Install ? model::LifecycleAction::Install : model::LifecycleAction::Download;
  std::unordered_set<std::string_view> answered;
  for (const model::LifecycleUpdate& update : response.updates) {
    const bool attempted =
        std::find(attempt.update_ids.begin(), attempt.update_ids.end(), update.id) != attempt.update_ids.end();
    if (!attempted || !answered.insert(update.id).second) return fail(std::string(kResultMismatchText));
  }
  // The receipt is matched in full before the job is changed, so an answer for another operation
  // or of the wrong kind leaves the job as it was.
  if (response.operation_id != attempt.operation_id || response.action != expected_action) {
    return fail(std::string(kResultMismatchText));
  }
  touch(job, now);
  std::vector<model::JobOutcome> results = candidates::map_job_item_outcomes(response.updates);
  // Starts from the earlier attempts, without the one being settled. If attempt 1 was partial and
  // confirmed A, an attempt 2 that confirms B can complete a job of A and B.
  std::unordered_set<std::string> confirmed = confirmed_updates(job, job.attempts.size() - 1);
  const bool every_result_confirmed = std::all_of(
      results.begin(), results.end(), [&](const model::JobOutcome& result) { return is_confirmed(job, result); });
  for (const model::JobOutcome& result : results) {
    if (is_confirmed(job, result)) confirmed.insert(result.update_id);
  }
  const bool every_item_confirmed = std::all_of(
      job.items.begin(), job.items.end(), [&](const model::JobItem& item) { return confirmed.contains(item.id); });
  // The loop above admitted only requested ids, each once, so equal counts prove that no answer is
  // missing.
  const bool all_answered = response.updates.size() == attempt.update_ids.size();
  const Settlement settled = settle_protected_result(
      response, results, every_item_confirmed && all_answered && every_result_confirmed, all_answered);
  close_last_attempt(job, settled.phase, settled.outcome, clean_attempt_message(response.message));
  // Moved last, since the settlement above still reads the results.
  job.attempts.back().results = std::move(results);
  return validate_operation_queue(queue);
}

Result<void> mark_attempt_not_started(model::Queue& queue, std::string_view job_id, std::uint64_t now) {
  auto found = find_saved_job(queue, job_id);
  if (!found) return std::unexpected(found.error());
  Job& job = **found;
  if (job.attempts.empty()) return fail(std::string(kNoSubmittedAttemptText));
  if (job.source != JobSource::WindowsUpdate || job.phase != JobPhase::NeedsAttention ||
      job.attempts.back().outcome != AttemptOutcome::Unconfirmed) {
    return fail(std::string(kNotUnconfirmedText));
  }
  touch(job, now);
  model::JobAttempt& attempt = job.attempts.back();
  // Validation wants an end time beside NotStarted; the one recorded when the attempt became
  // unconfirmed is kept if present.
  attempt.finished_at = attempt.finished_at.value_or(job.updated_at);
  attempt.outcome = AttemptOutcome::NotStarted;
  attempt.message = std::string(kWorkerNeverStartedMessage);
  // Failed lets begin_job_attempt start the job again, which NeedsAttention does not.
  job.phase = JobPhase::Failed;
  return validate_operation_queue(queue);
}

Result<void> mark_post_restart_review(model::Queue& queue, std::string_view job_id,
                                      const model::LifecycleResponse& recovery_list, std::uint64_t now) {
  auto found = find_saved_job(queue, job_id);
  if (!found) return std::unexpected(found.error());
  Job& job = **found;
  if (job.attempts.empty()) return fail(std::string(kNoRecordedAttemptText));
  const std::string& operation_id = job.attempts.back().operation_id;
  const bool listed =
      std::any_of(recovery_list.recovery.begin(), recovery_list.recovery.end(),
                  [&](const model::RecoveryEntry& entry) { return entry.operation_id == operation_id; });
  // The recovery list has to name the operation of the last attempt. A list that lacks it, or one
  // that still reports a restart, leaves the job in PendingRestart.
  const bool ready = job.phase == JobPhase::PendingRestart && job.action == model::PlanAction::Install &&
                     recovery_list.action == model::LifecycleAction::RecoveryList &&
                     recovery_list.status == "completed" && !recovery_list.reboot_required && listed;
  if (!ready) return fail(std::string(kNotReadyForReviewText));
  touch(job, now);
  // From here the job takes neither a new attempt nor another receipt, but it can be deleted, as
  // this phase is not open.
  job.phase = JobPhase::VerificationRequired;
  job.attempts.back().outcome = AttemptOutcome::VerificationRequired;
  job.attempts.back().message = std::string(kPostRestartMessage);
  return validate_operation_queue(queue);
}

Result<void> close_catalog_download(model::Queue& queue, std::string_view job_id,
                                    const std::optional<std::string>& failure, std::uint64_t now) {
  auto found = find_saved_job(queue, job_id);
  if (!found) return std::unexpected(found.error());
  Job& job = **found;
  if (job.source != JobSource::ManufacturerCatalog || job.phase != JobPhase::Running) {
    return fail(std::string(kNotCatalogDownloadText));
  }
  touch(job, now);
  if (job.attempts.empty()) return fail(std::string(kNoActiveAttemptText));
  // What counts is whether the optional holds a value, so even an empty failure text closes the
  // job as failed.
  if (failure) {
    close_last_attempt(job, JobPhase::Failed, AttemptOutcome::Failed, clean_attempt_message(*failure));
  } else {
    close_last_attempt(job, JobPhase::Completed, AttemptOutcome::Completed, std::string(kCatalogDownloadSavedMessage));
  }
  return validate_operation_queue(queue);
}

Result<void> delete_saved_job(model::Queue& queue, std::string_view job_id) {
  auto found = find_saved_job(queue, job_id);
  if (!found) return std::unexpected(found.error());
  // Removing an open job would also drop the operation id by which a late result is matched.
  if (is_open_phase((*found)->phase)) return fail(std::string(kCannotRemoveActiveText));
  std::erase_if(queue.jobs, [&](const Job& job) { return job.id == job_id; });
  return {};
}

// Returns whether a running job was found, and thus whether the queue was changed. It neither
// validates nor writes the queue, so both are left to the caller.
bool describe_interrupted_operation(model::Queue& queue, std::uint64_t now, ProtectedOperationProbe& probe) {
  bool found = false;
  for (Job& job : queue.jobs) {
    if (job.phase != JobPhase::Running) continue;
    found = true;
    touch(job, now);
    // Every worker is launched under an attempt recorded first, so a job without
    // one asked Windows for nothing; left running it would block every restart
    // and restore point for good.
    if (job.attempts.empty()) {
      job.phase = JobPhase::NeedsReview;
      continue;
    }
    // A manufacturer download is not probed; it goes back to review, from where it can be started
    // again.
    if (job.source == JobSource::ManufacturerCatalog) {
      close_last_attempt(job, JobPhase::NeedsReview, AttemptOutcome::Interrupted,
                         std::string(kCatalogDownloadInterruptedMessage));
    } else if (probe.probe_protected_operation(job.attempts.back().operation_id)) {
      // A true answer from the probe is taken to mean that the worker never started, so the job
      // may be tried again. After a false one the attempt stays unconfirmed until a receipt or
      // mark_attempt_not_started settles it.
      close_last_attempt(job, JobPhase::Failed, AttemptOutcome::NotStarted, std::string(kWorkerNeverStartedMessage));
    } else {
      close_last_attempt(job, JobPhase::NeedsAttention, AttemptOutcome::Unconfirmed,
                         std::string(kClosedBeforeConfirmingMessage));
    }
  }
  return found;
}

}  // namespace quillet::engine
