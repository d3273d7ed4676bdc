/*
 * Gives the restart observation its JSON form: two enums written as fixed words, and the record
 * that carries them.
 */
#include "model/scan/restart_status.h"
#include "json/record.h"

namespace quillet::model {

const json::EnumTable<RestartState>& json_texts(RestartState) {
  static const json::EnumTable<RestartState> table{{RestartState::NotRequired, "notRequired"},
                                                   {RestartState::Required, "required"},
                                                   {RestartState::Unknown, "unknown"}};
  return table;
}

// The second text does not follow its enumerator's name, so renaming the enumerator must leave the
// text alone.
const json::EnumTable<RestartScope>& json_texts(RestartScope) {
  static const json::EnumTable<RestartScope> table{
      {RestartScope::WindowsUpdate, "windowsUpdate"},
      {RestartScope::WindowsUpdateAndSourceInstallations, "windowsUpdateRecoveryAndMsi"}};
  return table;
}

// Only `code` disappears when absent. An unset `checkedAt` or `installerBusy` is written as null,
// which keeps "not observed" apart from false.
const json::RecordTable<RestartStatus> RestartStatus::json_table{
    "RestartStatus",
    json::Strict,
    json::field("state", &RestartStatus::state),
    json::field("checkedAt", &RestartStatus::checked_at),
    json::field("message", &RestartStatus::message),
    json::field("scope", &RestartStatus::scope),
    json::field("operationIds", &RestartStatus::operation_ids),
    json::field("installerBusy", &RestartStatus::installer_busy),
    json::field("code", &RestartStatus::code, json::omit_when_absent)};

}  // namespace quillet::model
