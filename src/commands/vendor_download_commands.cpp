/*
 * Answers the review and download commands for vendor packages. Two templates hold the shared
 * steps, and each command supplies only its service, its argument reader or consent key, and the
 * member function to call. A review answers with an update plan and a download with an operation
 * result; the page names the plan again by its id when it asks for the download.
 */
#include <functional>

#include "commands/command_bodies.h"

namespace quillet::app {
namespace {

// Every vendor's download review reads the engine first and its one argument second, so that a
// missing argument is reported the same way whichever vendor the window asked.
template <typename Service, typename ReadArgument, typename Review>
Result<std::string> prepare_download(CommandRequest& request, Service* service, ReadArgument read_argument,
                                     Review review) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto argument = read_argument(request.arguments);
  if (!argument) return std::unexpected(std::move(argument.error()));
  // The service pointer is null when this vendor's downloads were not installed. It must be tested
  // before the call below dereferences it, but after the argument, to keep the order of errors the
  // same for every vendor.
  if (service == nullptr) return fail(not_built_text(request.name));
  // std::invoke calls the member function on the service object. The argument's type comes from
  // the reader, so a reader that yields a list must be paired with a review that accepts one.
  return answer_with(std::invoke(review, *service, **engine, *argument), encode_update_plan);
}

// The consent's key is the one the window sends for that vendor: a licence accepted, or a plain
// confirmation where the vendor has no licence to accept.
template <typename Service, typename Download>
Result<std::string> execute_download(CommandRequest& request, Service* service, std::string_view consent_key,
                                     Download download) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  // Reading the consent only establishes that it was sent as a boolean. A false goes on to the
  // vendor's download function, which receives it as its last argument.
  auto consent = request.arguments.required_bool(consent_key);
  if (!consent) return std::unexpected(std::move(consent.error()));
  if (service == nullptr) return fail(not_built_text(request.name));
  return answer_with(std::invoke(download, *service, **engine, *plan_id, *consent), encode_operation_result);
}

// These two readers fix the argument's key as well as its type: a single offer arrives under `id`,
// several under `ids`.
Result<std::string> read_id(CommandArguments& arguments) { return arguments.text("id"); }
Result<std::vector<std::string>> read_ids(CommandArguments& arguments) { return arguments.text_list("ids"); }

// Shared by the three downloads that ask for a licence; changing it means changing what the page
// sends for all of them.
constexpr std::string_view kAcceptEulaKey = "acceptEula";

}  // namespace

Result<std::string> prepare_vendor_download_command(CommandRequest& request) {
  return prepare_download(request, request.services.nvidia_downloads, read_id,
                          &vendors::nvidia::NvidiaDownloadOperations::review_nvidia_download);
}

// Uses the same service as the review above, so both are either available or answer that the
// command is not built.
Result<std::string> execute_vendor_download_command(CommandRequest& request) {
  return execute_download(request, request.services.nvidia_downloads, kAcceptEulaKey,
                          &vendors::nvidia::NvidiaDownloadOperations::download_nvidia_installer);
}

Result<std::string> prepare_graphics_download_command(CommandRequest& request) {
  return prepare_download(request, request.services.amd_graphics_downloads, read_id,
                          &vendors::amd::AmdGraphicsDownloadOperations::review_amd_graphics_download);
}

Result<std::string> execute_graphics_download_command(CommandRequest& request) {
  return execute_download(request, request.services.amd_graphics_downloads, kAcceptEulaKey,
                          &vendors::amd::AmdGraphicsDownloadOperations::download_amd_graphics_package);
}

// The one review here that takes a list of ids, so several offers are reviewed as one plan. Its
// download still names a single plan id.
Result<std::string> prepare_chipset_download_command(CommandRequest& request) {
  return prepare_download(request, request.services.amd_chipset_downloads, read_ids,
                          &vendors::amd::AmdChipsetDownloadOperations::review_amd_chipset_download);
}

Result<std::string> execute_chipset_download_command(CommandRequest& request) {
  return execute_download(request, request.services.amd_chipset_downloads, kAcceptEulaKey,
                          &vendors::amd::AmdChipsetDownloadOperations::download_amd_chipset_bundle);
}

Result<std::string> prepare_intel_download_command(CommandRequest& request) {
  return prepare_download(request, request.services.intel_downloads, read_id,
                          &vendors::intel::IntelDownloadOperations::review_intel_download);
}

Result<std::string> execute_intel_download_command(CommandRequest& request) {
  // This key differs from the other downloads: the window sends a plain confirmation here. With
  // the licence key instead, the consent would not be found and the command would fail.
  return execute_download(request, request.services.intel_downloads, "confirmed",
                          &vendors::intel::IntelDownloadOperations::download_intel_package);
}

}  // namespace quillet::app
