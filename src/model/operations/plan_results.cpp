/*
 * Describes the JSON of a driver change plan and of its result. UpdatePlan holds PlanUpdate rows
 * with optional DownloadDetails, and OperationResult holds UpdateOutcome rows with a DriverChange
 * for each listed device. A member without a row in its table stays out of the answer, so adding a
 * row publishes that member.
 */
#include "model/operations/plan_results.h"
#include "json/record.h"

namespace quillet::model {

const json::RecordTable<DownloadDetails> DownloadDetails::json_table{
    "DownloadDetails", json::Strict, json::field("sizeLabel", &DownloadDetails::size_label),
    json::field("releaseDate", &DownloadDetails::release_date), json::field("channel", &DownloadDetails::channel)};

// device_ids has no row on purpose. Only downloadDetails is marked to be left out when absent; the
// other optional members do not have that mark.
const json::RecordTable<PlanUpdate> PlanUpdate::json_table{
    "PlanUpdate",
    json::Strict,
    json::field("id", &PlanUpdate::id),
    json::field("name", &PlanUpdate::name),
    json::field("deviceNames", &PlanUpdate::device_names),
    json::field("currentVersion", &PlanUpdate::current_version),
    json::field("targetVersion", &PlanUpdate::target_version),
    json::field("source", &PlanUpdate::source),
    json::field("canInstall", &PlanUpdate::can_install),
    json::field("eulaText", &PlanUpdate::eula_text),
    json::field("sizeBytes", &PlanUpdate::size_bytes),
    json::field("downloadDetails", &PlanUpdate::download_details, json::omit_when_absent)};

// binding_hash has no row, which is what keeps it with the engine. A row for it would send it out
// with the plan.
const json::RecordTable<UpdatePlan> UpdatePlan::json_table{"UpdatePlan",
                                                           json::Strict,
                                                           json::field("id", &UpdatePlan::id),
                                                           json::field("createdAt", &UpdatePlan::created_at),
                                                           json::field("expiresAt", &UpdatePlan::expires_at),
                                                           json::field("updates", &UpdatePlan::updates),
                                                           json::field("requiresAdmin", &UpdatePlan::requires_admin),
                                                           json::field("backupPolicy", &UpdatePlan::backup_policy),
                                                           json::field("warnings", &UpdatePlan::warnings),
                                                           json::field("queuedJobId", &UpdatePlan::queued_job_id)};

// before is a plain number and after is optional, so a missing after-state is not mistaken for the
// value 0.
const json::RecordTable<DriverChange> DriverChange::json_table{
    "DriverChange", json::Strict, json::field("deviceId", &DriverChange::device_id),
    json::field("before", &DriverChange::before), json::field("after", &DriverChange::after)};

// hresult is a signed 32-bit number, so 0x80070005 appears as -2147024891. An empty devices list
// drops its key, and the default covers that missing key on the reading side.
const json::RecordTable<UpdateOutcome> UpdateOutcome::json_table{
    "UpdateOutcome",
    json::Strict,
    json::field("id", &UpdateOutcome::id),
    json::field("title", &UpdateOutcome::title),
    json::field("result", &UpdateOutcome::result),
    json::field("hresult", &UpdateOutcome::hresult),
    json::field("rebootRequired", &UpdateOutcome::reboot_required),
    json::field("devices", &UpdateOutcome::devices, json::defaulted, json::omit_when_empty)};

// outcome is free text here, not an AttemptOutcome, so no word table limits what it may say.
const json::RecordTable<OperationResult> OperationResult::json_table{
    "OperationResult",
    json::Strict,
    json::field("operationId", &OperationResult::operation_id),
    json::field("outcome", &OperationResult::outcome),
    json::field("message", &OperationResult::message),
    json::field("rebootRequired", &OperationResult::reboot_required),
    json::field("updates", &OperationResult::updates),
    json::field("backupId", &OperationResult::backup_id)};

}  // namespace quillet::model
