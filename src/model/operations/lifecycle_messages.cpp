/*
 * Describes the lifecycle script's messages as JSON and accepts an answer only when it fits the
 * request that was sent. read_lifecycle_answer parses the text, passes on a failed read's own
 * message, has answers_request match the operation and action, and last applies the list limits.
 * The order decides which refusal the caller sees. The update and response tables also serve the
 * protected journal and result files, so a change to them reaches stored records too.
 */
#include "model/operations/lifecycle_messages.h"
#include "json/record.h"

namespace quillet::model {

// Requests and responses share these words, so one table decides both what is asked and what is
// recognised in the answer.
const json::EnumTable<LifecycleAction>& json_texts(LifecycleAction) {
  static const json::EnumTable<LifecycleAction> table{{{LifecycleAction::Prepare, "prepare"},
                                                       {LifecycleAction::Download, "download"},
                                                       {LifecycleAction::Install, "install"},
                                                       {LifecycleAction::RecoveryList, "recoveryList"},
                                                       {LifecycleAction::ReadResult, "readResult"}},
                                                      json::EnumForms::TextOrWordObject};
  return table;
}

// The request binding digest is taken over this form, so a changed key changes the digest even
// when the values are equal. Both ends of the handoff must use the same table.
const json::RecordTable<LifecycleRequest> LifecycleRequest::json_table{
    "LifecycleRequest",
    json::Strict,
    json::field("operationId", &LifecycleRequest::operation_id),
    json::field("action", &LifecycleRequest::action),
    json::field("updateIds", &LifecycleRequest::update_ids),
    json::field("acceptEula", &LifecycleRequest::accept_eula),
    json::field("expectedBindingHash", &LifecycleRequest::expected_binding_hash)};

// The inf, version and provider may have no value, which is distinct from an empty string. The
// device id and problem code are plain members and have no such state.
const json::RecordTable<DriverState> DriverState::json_table{"DriverState",
                                                             json::Strict,
                                                             json::field("deviceId", &DriverState::device_id),
                                                             json::field("inf", &DriverState::inf),
                                                             json::field("version", &DriverState::version),
                                                             json::field("provider", &DriverState::provider),
                                                             json::field("problemCode", &DriverState::problem_code)};

// The journal check compares updates by the JSON written from this table, so a field added here
// becomes part of that comparison too. The key "hResult" has a capital R, unlike "hresult" in the
// job and plan records.
const json::RecordTable<LifecycleUpdate> LifecycleUpdate::json_table{
    "LifecycleUpdate",
    json::Strict,
    json::field("id", &LifecycleUpdate::id),
    json::field("title", &LifecycleUpdate::title),
    json::field("provider", &LifecycleUpdate::provider),
    json::field("hardwareId", &LifecycleUpdate::hardware_id),
    json::field("deviceIds", &LifecycleUpdate::device_ids),
    json::field("sizeBytes", &LifecycleUpdate::size_bytes),
    json::field("downloaded", &LifecycleUpdate::downloaded),
    json::field("eulaAccepted", &LifecycleUpdate::eula_accepted),
    json::field("eulaText", &LifecycleUpdate::eula_text),
    json::field("backupInfs", &LifecycleUpdate::backup_infs),
    json::field("status", &LifecycleUpdate::status),
    json::field("resultCode", &LifecycleUpdate::result_code),
    json::field("hResult", &LifecycleUpdate::h_result),
    json::field("rebootRequired", &LifecycleUpdate::reboot_required),
    json::field("beforeState", &LifecycleUpdate::before_state),
    json::field("afterState", &LifecycleUpdate::after_state)};

// restorePointId is optional so that having no restore point differs from a point numbered 0.
const json::RecordTable<RecoveryEntry> RecoveryEntry::json_table{
    "RecoveryEntry",
    json::Strict,
    json::field("operationId", &RecoveryEntry::operation_id),
    json::field("createdAt", &RecoveryEntry::created_at),
    json::field("status", &RecoveryEntry::status),
    json::field("message", &RecoveryEntry::message),
    json::field("updateCount", &RecoveryEntry::update_count),
    json::field("restorePointId", &RecoveryEntry::restore_point_id),
    json::field("backupFileCount", &RecoveryEntry::backup_file_count),
    json::field("backupsVerified", &RecoveryEntry::backups_verified),
    json::field("canRestore", &RecoveryEntry::can_restore),
    json::field("rebootRequired", &RecoveryEntry::reboot_required),
    json::field("deviceNames", &RecoveryEntry::device_names)};

// One record serves every action, so updates and recovery are both fields of each answer,
// whichever list the action fills.
const json::RecordTable<LifecycleResponse> LifecycleResponse::json_table{
    "LifecycleResponse",
    json::Strict,
    json::field("operationId", &LifecycleResponse::operation_id),
    json::field("action", &LifecycleResponse::action),
    json::field("status", &LifecycleResponse::status),
    json::field("message", &LifecycleResponse::message),
    json::field("updates", &LifecycleResponse::updates),
    json::field("recovery", &LifecycleResponse::recovery),
    json::field("rebootRequired", &LifecycleResponse::reboot_required)};

namespace {

// For a ReadResult request, an Install or Download response with the same operation id passes, and
// a Prepare response does not. For the other actions the response must repeat the requested
// action. A response that itself says ReadResult never passes here, which is why the caller deals
// with a failed read first.
bool answers_request(const LifecycleRequest& request, const LifecycleResponse& response) {
  if (response.operation_id != request.operation_id) {
    return false;
  }
  // A stored result names the operation that wrote it, not the read.
  if (request.action == LifecycleAction::ReadResult) {
    return response.action == LifecycleAction::Download || response.action == LifecycleAction::Install;
  }
  return response.action == request.action;
}

}  // namespace

// The reader's own error is dropped for a fixed text that sends the user to the recovery history,
// since an unreadable answer does not show whether the operation took effect.
Result<LifecycleResponse> read_lifecycle_answer(const LifecycleRequest& request, std::string_view text) {
  auto response = json::read<LifecycleResponse>(text);
  if (!response) {
    return fail(std::string(kInvalidLifecycleAnswer));
  }
  // This must come before answers_request, which would refuse a ReadResult response as foreign and
  // lose the script's explanation. A ReadResult response with any status other than "failed" goes
  // on and is refused there.
  if (request.action == LifecycleAction::ReadResult && response->action == LifecycleAction::ReadResult &&
      response->status == "failed") {
    return fail(response->message);
  }
  if (!answers_request(request, *response)) {
    return fail(std::string(kForeignLifecycleAnswer));
  }
  // The limits are inclusive: 20 updates and 50 recovery entries pass, while 21 or 51 refuse the
  // whole answer. Nothing is cut down to fit.
  if (response->updates.size() > kMaxAnswerUpdates || response->recovery.size() > kMaxAnswerRecoveryEntries) {
    return fail(std::string(kOversizedLifecycleAnswer));
  }
  return response;
}

}  // namespace quillet::model
