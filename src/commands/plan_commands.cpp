// The plan and last-scan commands whose operations this build has.

#include "commands/catalog_package_services.h"
#include "commands/command_bodies.h"
#include "engine/catalog_package_step.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/last_scan_downloads.h"

namespace quillet::app {

namespace {

// A build without the catalog package operations answers their absence for a catalog offer only.
engine::LastScanCatalogOperations last_scan_catalog(CommandRequest& request, engine::Engine& engine) {
  if (request.services.catalog_packages == nullptr) return {};
  return request.services.catalog_packages->last_scan_catalog(engine);
}

}  // namespace

Result<std::string> prepare_last_scan_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto key = request.arguments.text("key");
  if (!key) return std::unexpected(std::move(key.error()));
  return answer_with(engine::prepare_source_reviews(**engine, request.services.last_scan,
                                                    last_scan_catalog(request, **engine), {}, *key),
                     encode_update_plan);
}

Result<std::string> execute_last_scan_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  auto accept_eula = request.arguments.optional_bool("acceptEula");
  if (!accept_eula) return std::unexpected(std::move(accept_eula.error()));
  return answer_with(engine::run_plan_downloads(**engine, last_scan_catalog(request, **engine), {}, *plan_id,
                                                *confirmed, *accept_eula),
                     encode_operation_result);
}

// The operation's confirmation sentence, as a JSON text.
Result<std::string> stage_package_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto id = request.arguments.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto sentence = engine::stage_package_download(**engine, *id);
  if (!sentence) return std::unexpected(std::move(sentence.error()));
  return json::write_checked(*sentence);
}

}  // namespace quillet::app
