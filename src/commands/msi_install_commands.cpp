/*
 * Runs an MSI LAN install in two steps: a review begun from a `fileName`, then the install, which
 * is given a plan id and the user's confirmation. Each command only picks the operation and the
 * encoder of its answer; reading the request is left to the shared helpers.
 */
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
  return run_entry_command(
      request, request.services.msi_lan_install, "fileName",
      [](vendors::msi::MsiLanInstallOperations& install, engine::Engine& engine, const std::string& file_name) {
        return install.begin_msi_lan_install_review(engine, file_name);
      },
      encode_install_review);
}

// The lambda's return type must match the encoder's parameter, so changing the operation's result
// means changing both.
Result<std::string> execute_msi_install_command(CommandRequest& request) {
  return run_confirmed_command(
      request, request.services.msi_lan_install,
      [](vendors::msi::MsiLanInstallOperations& install, engine::Engine& engine, const std::string& plan_id,
         bool confirmed) { return install.install_msi_lan_package(engine, plan_id, confirmed); },
      encode_install_result);
}

}  // namespace quillet::app
