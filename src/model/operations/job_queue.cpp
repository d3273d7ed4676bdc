/*
 * Gives the saved-job types their JSON form: a word table for each enum, and a key-to-member table
 * for each struct. The tables nest through the member types, from Queue to Job, then to JobItem
 * and JobAttempt, and from an attempt to its JobOutcome rows. Nothing here reads or writes by
 * itself; the tables only describe the form. The quoted keys and words are what "operations.json"
 * holds, so changing one changes which saved files still match, while a C++ member can be renamed
 * freely.
 */
#include "model/operations/job_queue.h"
#include "json/record.h"

namespace quillet::model {

// The unnamed parameter carries no value that matters: its type alone picks the overload. The
// table is a function-local static, so it is built once, on the first call, and the returned
// reference stays valid afterwards. These words are hyphenated, unlike the camel-case words of the
// phase and outcome tables.
const json::EnumTable<JobSource>& json_texts(JobSource) {
  static const json::EnumTable<JobSource> table{
      {{JobSource::WindowsUpdate, "windows-update"}, {JobSource::ManufacturerCatalog, "manufacturer-catalog"}},
      json::EnumForms::TextOrWordObject};
  return table;
}

// LifecycleAction spells its own download and install with the same two words, but in a separate
// table. A change here does not carry over to that one.
const json::EnumTable<PlanAction>& json_texts(PlanAction) {
  static const json::EnumTable<PlanAction> table{{{PlanAction::Download, "download"}, {PlanAction::Install, "install"}},
                                                 json::EnumForms::TextOrWordObject};
  return table;
}

// A new phase needs a row here as well as an enumerator, because nothing in this function derives
// a word from the enumerator's name.
const json::EnumTable<JobPhase>& json_texts(JobPhase) {
  static const json::EnumTable<JobPhase> table{{{JobPhase::NeedsReview, "needsReview"},
                                                {JobPhase::Running, "running"},
                                                {JobPhase::Completed, "completed"},
                                                {JobPhase::Failed, "failed"},
                                                {JobPhase::Partial, "partial"},
                                                {JobPhase::PendingRestart, "pendingRestart"},
                                                {JobPhase::VerificationRequired, "verificationRequired"},
                                                {JobPhase::NeedsAttention, "needsAttention"},
                                                {JobPhase::Cancelled, "cancelled"}},
                                               json::EnumForms::TextOrWordObject};
  return table;
}

// Five words here also occur in the JobPhase table, from "completed" to "verificationRequired".
// The word alone therefore does not tell a phase from an outcome; the key it stands under does,
// "phase" in a job and "outcome" in an attempt.
const json::EnumTable<AttemptOutcome>& json_texts(AttemptOutcome) {
  static const json::EnumTable<AttemptOutcome> table{{{AttemptOutcome::Submitted, "submitted"},
                                                      {AttemptOutcome::Completed, "completed"},
                                                      {AttemptOutcome::Failed, "failed"},
                                                      {AttemptOutcome::Partial, "partial"},
                                                      {AttemptOutcome::PendingRestart, "pendingRestart"},
                                                      {AttemptOutcome::VerificationRequired, "verificationRequired"},
                                                      {AttemptOutcome::Unconfirmed, "unconfirmed"},
                                                      {AttemptOutcome::NotStarted, "notStarted"},
                                                      {AttemptOutcome::Interrupted, "interrupted"}},
                                                     json::EnumForms::TextOrWordObject};
  return table;
}

const json::RecordTable<JobItem> JobItem::json_table{"JobItem", json::Strict, json::field("id", &JobItem::id),
                                                     json::field("title", &JobItem::title)};

// The key is "hresult" in lower case, while LifecycleUpdate writes "hResult"; the two forms are
// separate and must not be merged. Of these fields only downloaded is marked as defaulted, and its
// member starts as false.
const json::RecordTable<JobOutcome> JobOutcome::json_table{
    "JobOutcome",
    json::Strict,
    json::field("updateId", &JobOutcome::update_id),
    json::field("status", &JobOutcome::status),
    json::field("hresult", &JobOutcome::hresult),
    json::field("rebootRequired", &JobOutcome::reboot_required),
    json::field("resultCode", &JobOutcome::result_code),
    json::field("downloaded", &JobOutcome::downloaded, json::defaulted)};

// An open attempt is told by finishedAt having no value, not by a zero time. The table does not
// relate results to updateIds, so code that matches them has to use the ids.
const json::RecordTable<JobAttempt> JobAttempt::json_table{"JobAttempt",
                                                           json::Strict,
                                                           json::field("operationId", &JobAttempt::operation_id),
                                                           json::field("updateIds", &JobAttempt::update_ids),
                                                           json::field("startedAt", &JobAttempt::started_at),
                                                           json::field("finishedAt", &JobAttempt::finished_at),
                                                           json::field("outcome", &JobAttempt::outcome),
                                                           json::field("message", &JobAttempt::message),
                                                           json::field("results", &JobAttempt::results)};

// The order of the attempts array carries meaning, since no field numbers the attempts: the last
// element is the latest one.
const json::RecordTable<Job> Job::json_table{"Job",
                                             json::Strict,
                                             json::field("id", &Job::id),
                                             json::field("source", &Job::source),
                                             json::field("action", &Job::action),
                                             json::field("items", &Job::items),
                                             json::field("createdAt", &Job::created_at),
                                             json::field("updatedAt", &Job::updated_at),
                                             json::field("phase", &Job::phase),
                                             json::field("attempts", &Job::attempts)};

// A Queue built in code starts with schema_version 0, so its creator must set the version before
// saving. The jobs run newest first, the reverse of the attempts inside each job.
const json::RecordTable<Queue> Queue::json_table{
    "Queue", json::Strict, json::field("schemaVersion", &Queue::schema_version), json::field("jobs", &Queue::jobs)};

}  // namespace quillet::model
