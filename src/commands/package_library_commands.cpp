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

// The commands over one library entry read the engine first and its `id` second.
template <typename Answer, typename Operation>
Result<std::string> run_entry_command(CommandRequest& request, Operation operation,
                                      Result<std::string> (*write)(const Answer&)) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto id = request.arguments.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (request.services.package_library == nullptr) return fail(not_built_text(request.name));
  return answer_with(operation(*request.services.package_library, **engine, *id), write);
}

}  // namespace

Result<std::string> download_library_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.package_library == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.package_library->list_vendor_downloads(**engine), encode_download_library);
}

Result<std::string> verify_downloaded_package_command(CommandRequest& request) {
  return run_entry_command(
      request,
      [](PackageLibraryOperations& library, engine::Engine& engine, const std::string& id) {
        return library.verify_vendor_download(engine, id);
      },
      encode_package_verification);
}

Result<std::string> verify_nvidia_driver_files_command(CommandRequest& request) {
  return run_entry_command(
      request,
      [](PackageLibraryOperations& library, engine::Engine& engine, const std::string& id) {
        return library.verify_nvidia_driver_files_op(engine, id);
      },
      encode_package_verification);
}

Result<std::string> prepare_package_removal_command(CommandRequest& request) {
  return run_entry_command(
      request,
      [](PackageLibraryOperations& library, engine::Engine& engine, const std::string& id) {
        return library.review_package_removal(engine, id);
      },
      encode_package_removal_plan);
}

Result<std::string> remove_downloaded_package_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  if (request.services.package_library == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.package_library->remove_vendor_download(**engine, *plan_id, *confirmed),
                     encode_package_removal_result);
}

}  // namespace quillet::app
