/*
 * Answers a review of one Intel download with an update plan, and runs a download from a plan id
 * and the user's confirmation. Both take the engine, then the arguments, then look for the
 * service, so a bad argument is reported even when the service is absent.
 */
#include "commands/command_bodies.h"

namespace quillet::app {

Result<std::string> prepare_intel_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto id = request.arguments.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (request.services.intel_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.intel_downloads->review_intel_download(**engine, *id), encode_update_plan);
}

Result<std::string> execute_intel_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  // Tests whether the flag could be read, not its value: a `confirmed` of false passes here and
  // reaches the download call.
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  if (request.services.intel_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.intel_downloads->download_intel_package(**engine, *plan_id, *confirmed),
                     encode_operation_result);
}

}  // namespace quillet::app
