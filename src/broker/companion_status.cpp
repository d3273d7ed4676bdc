#include "broker/companion_status.h"

#include "broker/suite_trust.h"

namespace quillet::broker {

model::CompanionStatus make_companion_status(CompanionApp app, std::string_view status, std::string_view message,
                                             std::span<const std::string> arguments) {
  const CompanionIdentity& identity = companion_identity(app);
  const bool started_by_app = arguments.size() == 1 && arguments[0] == identity.started_by_switch;
  return model::CompanionStatus{
      .protocol_version = kSuiteProtocolVersion,
      .status = std::string(status),
      .name = std::string(identity.display_name),
      .message = std::string(message),
      .entry_route = started_by_app ? std::optional<std::string>(kCompanionEntryRoute) : std::nullopt};
}

model::CompanionStatus companion_status(CompanionApp app, const CompanionStatusServices& services) {
  const auto answer = [&](std::string_view status, std::string_view message) {
    return make_companion_status(app, status, message, services.arguments);
  };
  if (auto running = services.focus(app, false); running && *running) {
    return answer("available", kCompanionRunningText);
  }
  auto registered = read_companion_registration(app);
  if (!registered) {
    return answer("unavailable", registered.error().text);
  }
  if (!registered->has_value()) {
    return answer("not-installed", kCompanionNotInstalledText);
  }
  // The installation is held only while it is checked.
  auto trusted = assert_protected_installation(**registered, services.pinned_thumbprint);
  if (!trusted) {
    return answer("untrusted", trusted.error().text);
  }
  return answer("available", kCompanionVerifiedText);
}

}  // namespace quillet::broker
