/*
 * Lists the downloaded vendor packages, verifies one of them, and removes one after a review. The
 * list command checks the engine and the service itself; the others describe their operation to a
 * shared helper through a lambda. Verification and the removal review start from an `id`, while
 * the removal itself starts from a plan id and a confirmation. Each result type has one encoder,
 * which both kinds of verification share.
 */
#include "commands/command_bodies.h"
#include "model/catalog/package_library_results.h"

namespace quillet::app {
namespace {

using vendors::library::PackageLibraryOperations;

Result<std::string> encode_download_library(const model::DownloadLibrary& library) {
  return json::write_checked(library);
}
Result<std::string> encode_package_verification(const model::PackageVerification& verification) {
  return json::write_checked(verification);
}
Result<std::string> encode_package_removal_plan(const model::PackageRemovalPlan& plan) {
  return json::write_checked(plan);
}
Result<std::string> encode_package_removal_result(const model::PackageRemovalResult& result) {
  return json::write_checked(result);
}

}  // namespace

// Takes no argument, which is why it does not go through the entry helper: that one is given the
// name of an argument to read.
Result<std::string> download_library_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.package_library == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.package_library->list_vendor_downloads(**engine), encode_download_library);
}

Result<std::string> verify_downloaded_package_command(CommandRequest& request) {
  return run_entry_command(
      request, request.services.package_library, "id",
      [](PackageLibraryOperations& library, engine::Engine& engine, const std::string& id) {
        return library.verify_vendor_download(engine, id);
      },
      encode_package_verification);
}

// Differs from the general verification only in the operation called. The answer has the same
// type, so a caller can read both in the same way.
Result<std::string> verify_nvidia_driver_files_command(CommandRequest& request) {
  return run_entry_command(
      request, request.services.package_library, "id",
      [](PackageLibraryOperations& library, engine::Engine& engine, const std::string& id) {
        return library.verify_nvidia_driver_files_op(engine, id);
      },
      encode_package_verification);
}

Result<std::string> prepare_package_removal_command(CommandRequest& request) {
  return run_entry_command(
      request, request.services.package_library, "id",
      [](PackageLibraryOperations& library, engine::Engine& engine, const std::string& id) {
        return library.review_package_removal(engine, id);
      },
      encode_package_removal_plan);
}

// The package's own `id` is not read here; the plan id is all that tells the library what to
// remove.
Result<std::string> remove_downloaded_package_command(CommandRequest& request) {
  return run_confirmed_command(
      request, request.services.package_library,
      [](PackageLibraryOperations& library, engine::Engine& engine, const std::string& plan_id, bool confirmed) {
        return library.remove_vendor_download(engine, plan_id, confirmed);
      },
      encode_package_removal_result);
}

}  // namespace quillet::app
