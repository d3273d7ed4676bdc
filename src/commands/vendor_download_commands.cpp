#include "commands/command_bodies.h"

namespace quillet::app {

Result<std::string> prepare_vendor_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto id = request.arguments.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (request.services.nvidia_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.nvidia_downloads->review_nvidia_download(**engine, *id), encode_update_plan);
}

Result<std::string> execute_vendor_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto accept_eula = request.arguments.required_bool("acceptEula");
  if (!accept_eula) return std::unexpected(std::move(accept_eula.error()));
  if (request.services.nvidia_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.nvidia_downloads->download_nvidia_installer(**engine, *plan_id, *accept_eula),
                     encode_operation_result);
}

Result<std::string> prepare_graphics_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto id = request.arguments.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (request.services.amd_graphics_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(request.services.amd_graphics_downloads->review_amd_graphics_download(**engine, *id),
                     encode_update_plan);
}

Result<std::string> execute_graphics_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto accept_eula = request.arguments.required_bool("acceptEula");
  if (!accept_eula) return std::unexpected(std::move(accept_eula.error()));
  if (request.services.amd_graphics_downloads == nullptr) return fail(not_built_text(request.name));
  return answer_with(
      request.services.amd_graphics_downloads->download_amd_graphics_package(**engine, *plan_id, *accept_eula),
      encode_operation_result);
}

}  // namespace quillet::app
