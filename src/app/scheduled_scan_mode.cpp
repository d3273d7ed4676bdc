/*
 * Runs one scheduled check without a window. It first checks the running executable's installation
 * and publisher, then finds the data folder, loads the engine's state from it and scans only if
 * the saved preferences allow that. The order matters: no saved state is loaded until both checks
 * have passed. The overload without arguments assembles the real services and calls the other, and
 * EngineScanRunContext lets the engine's scheduled run reach the sources wired into
 * AppScanServices.
 */
#include "app/scheduled_scan_mode.h"

#include <algorithm>

#include "app/scan_sources.h"
#include "base/utf8.h"
#include "broker/install_location.h"
#include "context/configuration.h"
#include "engine/engine.h"
#include "engine/scan_runner.h"
#include "platform/console.h"
#include "platform/system_paths.h"
#include "platform/windows_paths.h"
#include "trust/publisher.h"

namespace quillet::app {
namespace {

// Accepts ASCII letters, digits, hyphen and dot only. A slash, backslash, colon or space fails, so
// an identifier such as "a/b" is refused instead of adding a further folder level.
bool is_identifier_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Joins the local app data folder and the application's identifier, and refuses with a separate
// text for each cause. It only forms the path and does not create the folder.
Result<std::filesystem::path> app_data_folder(const ScheduledModeServices& services) {
  auto known = services.local_app_data();
  if (!known || known->empty()) return fail(std::string(kAppDataUnavailableText));
  const std::string& text = known->native();
  if (!base::is_valid_utf8(text)) return fail(std::string(kAppDataInvalidText));
  // The limit counts UTF-16 units, not bytes: "é" takes two bytes in UTF-8 but counts as one unit.
  // A folder of exactly kMaxKnownFolderUnits is already refused. Only the known folder is
  // measured, before the identifier is added.
  if (base::count_utf16_units(text) >= kMaxKnownFolderUnits) return fail(std::string(kAppDataTooLongText));
  const std::string_view identifier = services.identifier;
  // The empty case needs its own test because all_of is true for an empty range; without it the
  // path would have no application folder of its own.
  if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_character)) {
    return fail(std::string(kInvalidIdentityText));
  }
  return *known / identifier;
}

// The scheduled check is the engine's scan over every source this build wires
// in, with its default options; the scan's own schedule advance stays off, since
// the run records its outcome in the schedule itself.
class EngineScanRunContext final : public engine::ScheduledRunContext {
 public:
  explicit EngineScanRunContext(AppScanServices& services) : services_(services) {}

  Result<windows_services::BackgroundConditions> read_conditions() override {
    return windows_services::read_background_conditions();
  }

  Result<model::UpdateSearch> search_all_sources(engine::Engine& engine) override {
    return engine::run_scan_default(engine, services_.services(), std::nullopt);
  }

 private:
  AppScanServices& services_;
};

}  // namespace

Result<void> run_scheduled_scan_mode(const ScheduledModeServices& services) {
  auto executable = services.checks.executable();
  if (!executable) return std::unexpected(executable.error());
  // The hold is not read again, but it must stay in this local: it shares ownership of what the
  // check returned and keeps it alive until the function ends, which includes the whole scan. The
  // publisher's hold below works the same way.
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
  // The gate is created for this one run and nothing else in this function uses it.
  base::Gate due_check_guard;
  auto ran = engine::run_scheduled_scan(**engine, services.run_context, due_check_guard);
  // Only a failure is passed on; whatever a successful run returns is dropped, and the caller sees
  // plain success, just as when checks while closed are not allowed.
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// The context keeps a reference to `services`, so it must be destroyed before them.
std::unique_ptr<engine::ScheduledRunContext> engine_scan_run_context(AppScanServices& services) {
  return std::make_unique<EngineScanRunContext>(services);
}

windows_services::InstallationChecks installation_checks() {
  using windows_services::CheckHold;
  return windows_services::InstallationChecks{
      .executable = platform::current_executable,
      .check_protected_installation = [](const std::filesystem::path& path) -> Result<CheckHold> {
        auto windows_path = platform::full_windows_path(path);
        if (!windows_path) return std::unexpected(windows_path.error());
        auto installation = broker::check_protected_installation(*windows_path);
        if (!installation) return std::unexpected(installation.error());
        // Moved into a shared_ptr so that the caller decides how long the checked installation is
        // held; returning bare success would release it here.
        return std::make_shared<broker::ProtectedInstallation>(std::move(*installation));
      },
      .verify_publisher = [](const std::filesystem::path& path) -> Result<CheckHold> {
        // The file must match kMakerThumbprint, and the VerifiedFile is then handed to the caller
        // as a hold, like the installation above.
        auto verified = trust::verify_publisher(path, std::string(trust::kMakerThumbprint), {}, true);
        if (!verified) return std::unexpected(verified.error());
        return std::make_shared<trust::VerifiedFile>(std::move(*verified));
      }};
}

// The locals live until the inner call returns, which covers each reference passed to it.
// `context` is declared after scan_services and so is destroyed first, as its reference to them
// requires.
Result<void> run_scheduled_scan_mode() {
  base::SystemWallClock clock;
  engine::UnavailableProbe probe;
  AppScanServices scan_services;
  const auto context = engine_scan_run_context(scan_services);
  return run_scheduled_scan_mode(ScheduledModeServices{.checks = installation_checks(),
                                                       .local_app_data = platform::local_app_data_directory,
                                                       .identifier = context::configuration().identifier,
                                                       .clock = clock,
                                                       .uuids = base::system_uuid_source(),
                                                       .probe = probe,
                                                       .run_context = *context});
}

}  // namespace quillet::app
