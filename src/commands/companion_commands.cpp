// The sibling application's status and its opening. They take neither the engine nor its state,
// so they answer while an engine operation runs; nothing here changes drivers or settings.

#include <string>
#include <vector>

#include "broker/companion_status.h"
#include "commands/command_bodies.h"
#include "json/record.h"
#include "model/operations/diagnostics_answers.h"
#include "platform/console.h"
#include "trust/publisher.h"

namespace quillet::commands {
namespace {

Result<std::string> encode_companion_status(const model::CompanionStatus& status) {
  return json::write_checked(status);
}

}  // namespace
namespace {

// This process's arguments, which tell whether the sibling started it; none when they cannot be read.
std::vector<std::string> own_arguments() {
  auto arguments = platform::command_line_arguments();
  return arguments ? std::move(*arguments) : std::vector<std::string>{};
}

broker::CompanionStatusServices sibling_services(const std::vector<std::string>& arguments) {
  return {.focus =
              [](broker::CompanionApp app, bool bring_forward) {
                return broker::focus_companion_app(app, bring_forward, trust::kMakerThumbprint);
              },
          .pinned_thumbprint = std::string(trust::kMakerThumbprint),
          .arguments = arguments};
}

}  // namespace

Result<std::string> get_companion_status_command(CommandRequest&) {
  const std::vector<std::string> arguments = own_arguments();
  return encode_companion_status(broker::companion_status(broker::CompanionApp::Sibling, sibling_services(arguments)));
}

Result<model::CompanionStatus> open_companion_or_website(bool website) {
  const std::vector<std::string> arguments = own_arguments();
  if (!website) return broker::launch_companion(broker::CompanionApp::Sibling, sibling_services(arguments));
  if (auto opened = broker::open_official_website(broker::kSiblingWebsite); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return broker::launched_by_companion(broker::CompanionApp::Sibling, "website", broker::kWebsiteOpenedText, arguments);
}

Result<std::string> open_companion_command(CommandRequest& request) {
  // The page asks to start the sibling with no argument at all; only a true `website` opens the site.
  auto website = request.arguments.optional_bool("website");
  if (!website) return std::unexpected(std::move(website.error()));
  return answer_with(open_companion_or_website(*website), encode_companion_status);
}

}  // namespace quillet::commands
