#include "broker/companion_status.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/application_version.h"
#include "base/utf8.h"
#include "broker/suite_trust.h"
#include "platform/desktop.h"
#include "platform/elevation.h"
#include "platform/system_paths.h"

namespace quillet::broker {
namespace {

// The support request is fixed when the program is built: it must name this version.
constexpr bool support_link_names_this_version() {
  constexpr std::string_view field = "App%20version%3A%20";
  const std::size_t at = kSupportMailLink.find(field);
  if (at == std::string_view::npos) return false;
  const std::string_view rest = kSupportMailLink.substr(at + field.size());
  return rest.starts_with(base::kApplicationVersion) &&
         rest.substr(base::kApplicationVersion.size()).starts_with("%0A");
}
static_assert(support_link_names_this_version(), "The support request must name the application's version.");

struct CompanionWindow {
  platform::WindowHandle window = 0;
  std::int64_t process_id = 0;
};

// The unowned top-level windows titled exactly as the app's main window, in
// enumeration order.
std::vector<CompanionWindow> collect_companion_windows(const CompanionIdentity& identity) {
  std::vector<CompanionWindow> collected;
  auto windows = platform::top_level_windows();
  if (!windows) return collected;
  for (const platform::WindowHandle window : *windows) {
    if (collected.size() == kMaxCompanionWindows) break;
    if (platform::window_has_owner(window)) continue;
    const std::string title = platform::window_text(window, kWindowTitleUnits);
    if (title.empty() || title != identity.window_title) continue;
    collected.push_back({window, platform::window_process_id(window)});
  }
  return collected;
}

// Whether the window's process runs the app's verified executable now. Nothing
// stays held once this returns: a running instance is not kept locked.
bool is_verified_instance(const CompanionWindow& candidate, CompanionApp app, std::string_view pinned_thumbprint) {
  auto process = platform::ProcessHandle::open(candidate.process_id);
  if (!process) return false;
  auto image = platform::process_image_name(*process);
  if (!image) return false;
  const std::size_t units = base::count_utf16_units(*image);
  if (units < 1 || units >= kImageNameUnits) return false;
  auto checked = check_companion_path(*image, app);
  if (!checked) return false;
  if (auto verified = verify_companion_file(*checked, pinned_thumbprint); !verified) return false;
  if (platform::window_process_id(candidate.window) != candidate.process_id) return false;
  auto ended = process->wait(std::chrono::milliseconds(0));
  return ended && !*ended;
}

// Waits without a time-out for the launched instance to end (the wait collects
// its exit code), then lets its process and the installation go on return, so
// that the installation stays locked against change as long as that instance runs.
void wait_for_launched_instance(platform::ProcessHandle process, [[maybe_unused]] TrustedInstallation installation) {
  while (true) {
    auto ended = process.wait(kLaunchedInstanceWaitSlice);
    // A wait that fails cannot succeed later: the hold ends rather than spin.
    if (!ended || *ended) return;
  }
}

}  // namespace

Result<bool> focus_companion_app(CompanionApp app, bool bring_forward, std::string_view pinned_thumbprint) {
  for (const CompanionWindow& candidate : collect_companion_windows(companion_identity(app))) {
    if (!is_verified_instance(candidate, app, pinned_thumbprint)) continue;
    if (!bring_forward) return true;
    if (platform::window_is_minimized(candidate.window) || !platform::window_is_visible(candidate.window)) {
      platform::restore_window(candidate.window);
    }
    if (!platform::set_foreground_window(candidate.window)) return fail(kCompanionForegroundRefusedText);
    return true;
  }
  return false;
}

model::CompanionStatus launched_by_companion(CompanionApp app, std::string_view status, std::string_view message,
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
    return launched_by_companion(app, status, message, services.arguments);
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

Result<model::CompanionStatus> launch_companion(CompanionApp app, const CompanionStatusServices& services) {
  const auto launched = [&](std::string_view message) {
    return launched_by_companion(app, "launched", message, services.arguments);
  };
  auto running = services.focus(app, true);
  if (!running) return fail(running.error());
  if (*running) return launched(kCompanionBroughtForwardText);

  auto elevated = platform::process_token_elevated();
  if (!elevated && elevated.error().kind == ErrorKind::unavailable) return fail(kLaunchTokenText);
  if (!elevated || *elevated) return fail(kLaunchElevatedText);

  auto registered = read_companion_registration(app);
  if (!registered) return fail(registered.error());
  if (!registered->has_value()) return fail(kNoSignedCompanionText);
  auto trusted = assert_protected_installation(**registered, services.pinned_thumbprint);
  if (!trusted) return fail(trusted.error());

  auto system_directory = platform::system_directory();
  if (!system_directory || system_directory->empty() ||
      base::count_utf16_units(base::to_valid_utf8(system_directory->string())) >= kSystemDirectoryUnits) {
    return fail(kLaunchSystemDirectoryText);
  }
  auto started = platform::create_user_process({.image = trusted->path(),
                                                .arguments = {std::string(companion_identity(app).launch_switch)},
                                                .working_folder = *system_directory});
  if (!started) return fail(with_context(kCompanionStartFailedPrefix, started.error()));
  try {
    std::thread(wait_for_launched_instance, std::move(*started), std::move(*trusted)).detach();
  } catch (const std::system_error&) {
    // The instance runs without a waiter: its process and the installation are
    // let go at once instead of when it ends. The start itself succeeded.
  }
  return launched(kCompanionLaunchRequestedText);
}

Result<void> open_official_website(std::string_view link) {
  // Only the maker's pages and its support request: the shell would hand any
  // other scheme or address to whatever program claims it.
  constexpr std::uint32_t kLastShellFailure = 32;
  const bool official = (link.starts_with(kOfficialWebOrigin) && base::is_valid_utf8(link) &&
                         !base::has_control_character(link) && link.find(' ') == std::string_view::npos) ||
                        link == kSupportMailLink;
  if (!official) return fail(kWebsiteFailedText);
  // A browser or mail program started from here would run with this process's
  // token: unless the token is known not to be elevated, the user's own desktop
  // shell opens the link, and when it cannot, nothing is opened.
  const auto elevated = platform::process_token_elevated();
  const bool opened =
      elevated && !*elevated ? platform::shell_open(link) > kLastShellFailure : platform::shell_open_as_user(link);
  if (!opened) return fail(kWebsiteFailedText);
  return {};
}

}  // namespace quillet::broker
