/*
 * Exports the offline inventory and carries offline kits through review, export, inspection and
 * staging, with a separate group of commands for the Ethernet kit. The first group calls free
 * functions that work on the engine, some of which also need the offline service, and encodes
 * their results as JSON. The Ethernet group wraps the engine in a source host and returns what its
 * service gives. Steps that act on an earlier review receive its id from the request, as nothing
 * is kept here between commands.
 */
#include "commands/command_bodies.h"
#include "engine/engine_source_host.h"
#include "offline/offline_operations.h"
#include "vendors/common/offline_kit.h"

namespace quillet::commands {
namespace {

Result<std::string> encode_offline_kit_review(const offline::OfflineKitReview& review) {
  return json::write_checked(review);
}
Result<std::string> encode_offline_kit_inspection(const offline::OfflineKitInspection& inspection) {
  return json::write_checked(inspection);
}
Result<std::string> serialize_kit_check(const offline::KitCheck& check) { return json::write_checked(check); }

}  // namespace

Result<std::string> export_offline_inventory_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.offline == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  // The result is unwrapped by hand because the answer is just the path, which needs no encoder of
  // its own.
  auto path = offline::export_inventory_job(**engine, *request.services.offline);
  if (!path) return std::unexpected(std::move(path.error()));
  return json::write_checked(*path);
}

// Needs the engine alone, so there is no service to look for and no answer that the command is not
// built.
Result<std::string> prepare_offline_kit_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return answer_with(offline::review_job(**engine), encode_offline_kit_review);
}

Result<std::string> export_offline_kit_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  // The chosen ids are sent again beside the plan id, and both go to the export job; this command
  // does not compare them.
  auto ids = request.arguments.text_list("ids");
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  // Fails only when the flag cannot be read. A readable false goes on to the job.
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  return answer_with(offline::export_kit_job(**engine, *plan_id, *ids, *confirmed), serialize_kit_check);
}

Result<std::string> inspect_offline_kit_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.offline == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  return answer_with(offline::inspect_job(**engine, *request.services.offline), encode_offline_kit_inspection);
}

// Takes a `reviewId` where the export takes a `planId`; the two argument names are not
// interchangeable.
Result<std::string> stage_offline_kit_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto review_id = request.arguments.text("reviewId");
  if (!review_id) return std::unexpected(std::move(review_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  return answer_with(offline::stage_job(**engine, *review_id, *confirmed), serialize_kit_check);
}

Result<std::string> review_ethernet_kit_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.offline_kit == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  // The host is built on the engine and lives on the stack, so it is usable only until this
  // command returns. The engine pointer above is declared first and therefore outlives it.
  engine::EngineSourceHost host(**engine);
  // No encoder follows, so the service has to return the finished answer text itself.
  return request.services.offline_kit->review_kit_request(host);
}

Result<std::string> export_ethernet_kit_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  // Checked after the plan id, so a request without `planId` fails for that reason even in a build
  // without the service.
  if (request.services.offline_kit == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  engine::EngineSourceHost host(**engine);
  return request.services.offline_kit->export_kit(host, *plan_id);
}

Result<std::string> verify_ethernet_kit_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.offline_kit == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  engine::EngineSourceHost host(**engine);
  return request.services.offline_kit->verify_kit(host);
}

}  // namespace quillet::commands
