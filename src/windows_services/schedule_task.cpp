/*
 * Carries the scheduled-task requests to the embedded script and reads back its one-flag answer.
 * Both public operations resolve the executable first and then share run_task_script; configuring
 * with enabled set also passes the installation and publisher checks in between. The caller's
 * refusal text tells a bad receipt from a bad inspection.
 */
#include "windows_services/schedule_task.h"

#include "base/utf8.h"
#include "json/record.h"
#include "model/scan/inventory.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/windows_query.h"

namespace quillet::windows_services {

const json::RecordTable<ScheduleTaskRequest> ScheduleTaskRequest::json_table{
    "ScheduleTaskRequest", json::Strict, json::field("enabled", &ScheduleTaskRequest::enabled),
    json::field("executable", &ScheduleTaskRequest::executable), json::field("mode", &ScheduleTaskRequest::mode)};

const json::RecordTable<ScheduleTaskResponse> ScheduleTaskResponse::json_table{
    "ScheduleTaskResponse", json::Strict, json::field("enabled", &ScheduleTaskResponse::enabled)};

namespace {

// Query failures pass through with their own error; the refusal text is used only when the script
// ran but its answer could not be read.
Result<bool> run_task_script(const std::filesystem::path& executable, std::string_view mode, bool enabled,
                             std::chrono::seconds timeout, std::string_view refusal) {
  // The path travels inside JSON text, so bytes that are not valid UTF-8 are refused here instead
  // of being altered into a different path.
  if (!base::is_valid_utf8(executable.native())) return fail(std::string(kInvalidAppPathText));
  auto request = json::write_checked(
      ScheduleTaskRequest{.enabled = enabled, .executable = executable.native(), .mode = std::string(mode)});
  if (!request) return std::unexpected(request.error());
  auto output = run_windows_query(QueryCall{.script = schedule_task_script(), .request = *request, .timeout = timeout});
  if (!output) return std::unexpected(output.error());
  return read_schedule_task_answer(*output, refusal);
}

}  // namespace

Result<bool> read_schedule_task_answer(std::string_view output, std::string_view refusal) {
  auto answer = json::read<ScheduleTaskResponse>(model::strip_byte_order_marks(output));
  if (!answer) return fail(std::string(refusal));
  return answer->enabled;
}

Result<bool> ScriptScheduleTask::configure_schedule_task(std::string_view mode, bool enabled) {
  auto executable = checks_.executable();
  if (!executable) return std::unexpected(executable.error());
  // Removing a task needs no trust in the program; registering one that starts it does,
  // and the checked files stay held until the registration is confirmed.
  CheckHold installation;
  // Both holds outlive the return expression below, so the script has finished and its answer is
  // read before either lock is dropped. Moving them into the if block would release them too
  // early.
  CheckHold publisher;
  // The checks depend on enabled, not on mode, so a "migrate" call that enables the task is
  // checked just like "configure".
  if (enabled) {
    auto protected_installation = checks_.check_protected_installation(*executable);
    if (!protected_installation) {
      return std::unexpected(with_context(kProtectedInstallationPrefix, protected_installation.error()));
    }
    installation = std::move(*protected_installation);
    auto signed_by_maker = checks_.verify_publisher(*executable);
    if (!signed_by_maker) return std::unexpected(signed_by_maker.error());
    publisher = std::move(*signed_by_maker);
  }
  return run_task_script(*executable, mode, enabled, kScheduleTaskTimeout, kInvalidTaskReceiptText);
}

Result<bool> ScriptScheduleTask::run_schedule_script() {
  auto executable = checks_.executable();
  if (!executable) return std::unexpected(executable.error());
  // An inspection registers nothing, so no check is made and no lock is held. The false only fills
  // the request's enabled key; the result is the script's answer.
  return run_task_script(*executable, "inspect", false, kScheduleInspectTimeout, kInvalidTaskInspectionText);
}

}  // namespace quillet::windows_services
