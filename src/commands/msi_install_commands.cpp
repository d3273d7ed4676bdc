#include "commands/command_bodies.h"

namespace quillet::app {
namespace {

Result<std::string> encode_install_review(const vendors::msi::MsiInstallReview& review) {
  return json::write_checked(review);
}
Result<std::string> encode_install_result(const vendors::msi::InstallResult& result) {
  return json::write_checked(result);
}

}  // namespace

Result<std::string> prepare_msi_install_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto file_name = request.arguments.text("fileName");
  if (!file_name) return std::unexpected(std::move(file_name.error()));
  if (request.services.msi_lan_install == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.msi_lan_install->begin_msi_lan_install_review(**engine, *file_name),
                     encode_install_review);
}

Result<std::string> execute_msi_install_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  if (request.services.msi_lan_install == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.msi_lan_install->install_msi_lan_package(**engine, *plan_id, *confirmed),
                     encode_install_result);
}

}  // namespace quillet::app
