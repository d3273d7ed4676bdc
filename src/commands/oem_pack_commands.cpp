/*
 * Lists, downloads and discards manufacturer packs. Each command passes one shared runner a lambda
 * for its operation, an encoder for the answer and a flag saying whether the request carries an
 * `id`. The runner stops at the first failure, so no operation starts unless the engine, any
 * needed `id` and the service are all there.
 */
#include "commands/command_bodies.h"
#include "model/catalog/package_library_results.h"

namespace quillet::app {
namespace {

using vendors::oem::PackOperations;

// Every pack command reads the engine first and its `id`, when it takes one, second.
template <typename Answer, typename Operation>
Result<std::string> run_pack_command(CommandRequest& request, bool takes_id, Operation operation,
                                     Result<std::string> (*write)(const Answer&)) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // Stays empty for commands that take no id; their lambdas leave the parameter unnamed and ignore
  // it.
  std::string id;
  if (takes_id) {
    auto given = request.arguments.text("id");
    if (!given) return std::unexpected(std::move(given.error()));
    id = std::move(*given);
  }
  // Must come before the call below, which dereferences the pointer.
  if (request.services.oem_packs == nullptr) return fail(not_built_text(request.name));
  return answer_with(operation(*request.services.oem_packs, **engine, id), write);
}

Result<std::string> encode_pending_downloads(const std::vector<model::DownloadProgress>& pending) {
  return json::write_checked(pending);
}
Result<std::string> encode_pack_message(const std::string& message) { return json::write_checked(message); }
// Takes a reference to a bool because the runner deduces its answer type from an encoder of the
// form `const Answer&`. The bare word is already valid JSON.
Result<std::string> encode_discarded(const bool& discarded) { return std::string(discarded ? "true" : "false"); }
// A count of 3 becomes the text 3, a JSON number without quotes.
Result<std::string> encode_removed_count(const std::uint64_t& removed) { return std::to_string(removed); }

}  // namespace

Result<std::string> get_pending_downloads_command(CommandRequest& request) {
  return run_pack_command(
      request, false,
      [](PackOperations& packs, engine::Engine& engine, const std::string&) {
        return packs.list_pending_downloads(engine);
      },
      encode_pending_downloads);
}

Result<std::string> stage_provider_pack_command(CommandRequest& request) {
  return run_pack_command(
      request, true,
      [](PackOperations& packs, engine::Engine& engine, const std::string& id) {
        return packs.download_manufacturer_pack(engine, id);
      },
      encode_pack_message);
}

Result<std::string> discard_download_command(CommandRequest& request) {
  return run_pack_command(
      request, true,
      [](PackOperations& packs, engine::Engine& engine, const std::string& id) {
        return packs.discard_provider_download(engine, id);
      },
      encode_discarded);
}

// Passes false, so an `id` in the request is never read and cannot narrow what is discarded.
Result<std::string> discard_all_downloads_command(CommandRequest& request) {
  return run_pack_command(
      request, false,
      [](PackOperations& packs, engine::Engine& engine, const std::string&) {
        return packs.discard_all_provider_downloads(engine);
      },
      encode_removed_count);
}

}  // namespace quillet::app
