#pragma once

// The `--scheduled-scan` mode: at most one due check of the background
// schedule, from the signed protected installation only, on an engine opened
// for this run and closed at its end. No window, tray or event loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "engine/protected_operation_services.h"
#include "engine/scheduled_run.h"
#include "windows_services/schedule_task.h"

namespace quillet::app {

class AppScanServices;

inline constexpr std::string_view kAppDataUnavailableText = "Windows app-data location is unavailable.";
inline constexpr std::string_view kAppDataTooLongText = "App-data path too long";
inline constexpr std::string_view kAppDataInvalidText = "Invalid app-data path";
inline constexpr std::string_view kInvalidIdentityText = "Invalid application identity";
// A known-folder path as long as this, in UTF-16 units, is refused.
inline constexpr std::size_t kMaxKnownFolderUnits = 32'768;

struct ScheduledModeServices {
  windows_services::InstallationChecks checks;
  std::function<Result<std::filesystem::path>()> local_app_data;
  std::string_view identifier;
  base::WallClock& clock;
  base::UuidSource& uuids;
  engine::ProtectedOperationProbe& probe;
  engine::ScheduledRunContext& run_context;
};

Result<void> run_scheduled_scan_mode(const ScheduledModeServices& services);

// The due check's context in this build: this PC's conditions, and the engine's
// scan over every source that `services` wires in. The services must outlive it.
std::unique_ptr<engine::ScheduledRunContext> engine_scan_run_context(AppScanServices& services);

// The checks of this build: the running executable, its installation and its signature.
windows_services::InstallationChecks installation_checks();

// The mode as this build runs it.
Result<void> run_scheduled_scan_mode();

}  // namespace quillet::app
