/*
 * Lists MSI downloads with their receipt checks and removes one of them in two steps, a review by
 * file name and then a removal by plan id. The listing does its own checks, while the two removal
 * steps hand a lambda and an encoder to the shared command helpers.
 */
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

Result<std::string> msi_download_library_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.msi_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.msi_downloads->list_msi_downloads(**engine), encode_receipt_checks);
}

// The service pointer is handed over as it is, possibly null. The lambda takes a reference, so
// absence has to be settled before it is called.
Result<std::string> prepare_msi_removal_command(CommandRequest& request) {
  return run_entry_command(
      request, request.services.msi_downloads, "fileName",
      [](vendors::msi::MsiDownloadOperations& downloads, engine::Engine& engine, const std::string& file_name) {
        return downloads.review_msi_removal(engine, file_name);
      },
      encode_removal_plan);
}

// The flag is passed on by value and not judged here.
Result<std::string> remove_msi_download_command(CommandRequest& request) {
  return run_confirmed_command(
      request, request.services.msi_downloads,
      [](vendors::msi::MsiDownloadOperations& downloads, engine::Engine& engine, const std::string& plan_id,
         bool confirmed) { return downloads.remove_reviewed_msi_download(engine, plan_id, confirmed); },
      encode_removal_result);
}

}  // namespace quillet::app
