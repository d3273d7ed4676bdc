#include "commands/command_bodies.h"

namespace quillet::app {
namespace {

Result<std::string> encode_receipt_checks(const std::vector<vendors::msi::MsiReceiptCheck>& checks) {
  return json::write_checked(checks);
}
Result<std::string> encode_removal_plan(const vendors::msi::MsiRemovalPlan& plan) { return json::write_checked(plan); }
Result<std::string> encode_removal_result(const vendors::msi::MsiRemovalResult& result) {
  return json::write_checked(result);
}

}  // namespace

Result<std::string> prepare_msi_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto id = request.arguments.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (request.services.msi_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.msi_downloads->review_msi_driver_download(**engine, *id), encode_update_plan);
}

Result<std::string> execute_msi_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  if (request.services.msi_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.msi_downloads->download_msi_driver(**engine, *plan_id, *confirmed),
                     encode_operation_result);
}

Result<std::string> msi_download_library_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.msi_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.msi_downloads->list_msi_downloads(**engine), encode_receipt_checks);
}

Result<std::string> prepare_msi_removal_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto file_name = request.arguments.text("fileName");
  if (!file_name) return std::unexpected(std::move(file_name.error()));
  if (request.services.msi_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.msi_downloads->review_msi_removal(**engine, *file_name), encode_removal_plan);
}

Result<std::string> remove_msi_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  if (request.services.msi_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.msi_downloads->remove_reviewed_msi_download(**engine, *plan_id, *confirmed),
                     encode_removal_result);
}

}  // namespace quillet::app
