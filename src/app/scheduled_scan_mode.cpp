#include "app/scheduled_scan_mode.h"

#include <algorithm>

#include "base/utf8.h"
#include "context/configuration.h"
#include "engine/activity_history.h"
#include "engine/engine.h"
#include "platform/console.h"
#include "platform/system_paths.h"
#include "trust/publisher.h"
#include "windows_services/device_inventory.h"
#include "windows_services/windows_update_search.h"

namespace quillet::app {
namespace {

constexpr std::string_view kInstallationCheckUnavailableText =
    "The protected installation check is not available in this build.";

bool is_identifier_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

Result<std::filesystem::path> app_data_folder(const ScheduledModeServices& services) {
  auto known = services.local_app_data();
  if (!known || known->empty()) return fail(std::string(kAppDataUnavailableText));
  const std::string& text = known->native();
  if (!base::is_valid_utf8(text)) return fail(std::string(kAppDataInvalidText));
  if (base::count_utf16_units(text) >= kMaxKnownFolderUnits) return fail(std::string(kAppDataTooLongText));
  const std::string_view identifier = services.identifier;
  if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_character)) {
    return fail(std::string(kInvalidIdentityText));
  }
  return *known / identifier;
}

// Until the engine's search over every source is wired in here, the scheduled
// check searches the one source this build has: Windows Update, for the
// devices of a fresh inventory.
class WindowsUpdateRunContext final : public windows_services::ScheduledRunContext {
 public:
  Result<windows_services::BackgroundConditions> read_conditions() override {
    return windows_services::read_background_conditions();
  }

  Result<model::UpdateSearch> search_all_sources(engine::Engine& engine) override {
    auto inventory = windows_services::collect_device_inventory(&never_stopped_);
    if (!inventory) return std::unexpected(inventory.error());
    auto updates = windows_services::search_windows_update_offers();
    model::UpdateSearch search;
    model::SourceStatus source{
        .id = "windows-update",
        .name = "Windows Update",
        .status = std::string(updates ? model::source_status::kChecked : model::source_status::kError),
        .message = updates ? std::string() : updates.error().text,
        .checked_at = engine.clock().now_unix_seconds()};
    if (updates) search.updates = std::move(*updates);
    search.sources.push_back(std::move(source));
    const bool all_checked = model::checked_source_count(search.sources) == search.sources.size();
    // The search's own entry; a history that cannot take it does not undo the search.
    (void)engine::append_activity(engine, "search", "Update search completed",
                                  std::to_string(search.updates.size()) + " offers found.",
                                  all_checked ? model::history_outcome::kSuccess : model::history_outcome::kPartial);
    return search;
  }

 private:
  const std::atomic<bool> never_stopped_{false};
};

}  // namespace

Result<void> run_scheduled_scan_mode(const ScheduledModeServices& services) {
  auto executable = services.checks.executable();
  if (!executable) return std::unexpected(executable.error());
  auto installation = services.checks.check_protected_installation(*executable);
  if (!installation) {
    return std::unexpected(with_context(windows_services::kProtectedInstallationPrefix, installation.error()));
  }
  auto publisher = services.checks.verify_publisher(*executable);
  if (!publisher) return std::unexpected(publisher.error());
  auto folder = app_data_folder(services);
  if (!folder) return std::unexpected(folder.error());
  auto engine = engine::load_engine_state(*folder, services.clock, services.uuids, services.probe);
  if (!engine) return std::unexpected(engine.error());
  auto schedule = engine::read_schedule_state(**engine);
  if (!schedule) return std::unexpected(schedule.error());
  // The user has not allowed checks while the application is closed.
  if (!schedule->preferences.run_when_closed) return {};
  base::Gate due_check_guard;
  auto ran = windows_services::run_scheduled_scan(**engine, services.run_context, due_check_guard);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::unique_ptr<windows_services::ScheduledRunContext> windows_update_run_context() {
  return std::make_unique<WindowsUpdateRunContext>();
}

windows_services::InstallationChecks installation_checks() {
  using windows_services::CheckHold;
  return windows_services::InstallationChecks{
      .executable = platform::current_executable,
      .check_protected_installation = [](const std::filesystem::path&) -> Result<CheckHold> {
        return fail(ErrorKind::unavailable, kInstallationCheckUnavailableText);
      },
      .verify_publisher = [](const std::filesystem::path& path) -> Result<CheckHold> {
        auto verified = trust::verify_publisher(path, std::string(trust::kMakerThumbprint), {}, true);
        if (!verified) return std::unexpected(verified.error());
        return std::make_shared<trust::VerifiedFile>(std::move(*verified));
      }};
}

Result<void> run_scheduled_scan_mode() {
  base::SystemWallClock clock;
  engine::UnavailableProbe probe;
  const auto context = windows_update_run_context();
  return run_scheduled_scan_mode(ScheduledModeServices{.checks = installation_checks(),
                                                       .local_app_data = platform::local_app_data_directory,
                                                       .identifier = context::configuration().identifier,
                                                       .clock = clock,
                                                       .uuids = base::system_uuid_source(),
                                                       .probe = probe,
                                                       .run_context = *context});
}

}  // namespace quillet::app
