#pragma once

// A reviewed plan: the user's selection of offered updates checked against the
// current search and settings, confirmed by Windows against the devices present
// now, bound to that answer by the device-binding digest and held for a short
// time until it is executed, saved as a job or expires.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/protected_operation_services.h"
#include "engine/scan_services.h"
#include "model/operations/lifecycle_messages.h"
#include "model/operations/plan_results.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "model/scan/update_search.h"

namespace quillet::engine {

inline constexpr std::size_t kMaxPlanUpdates = 20;
inline constexpr std::size_t kMaxPendingPlans = 16;
// A plan lives at most this long, and never past its sources' evidence.
inline constexpr std::uint64_t kPlanLifetimeSeconds = 600;
// A source's check is evidence for this long after it was made.
inline constexpr std::uint64_t kSourceEvidenceSeconds = 900;

inline constexpr std::string_view kPrepareKind = "prepare";
inline constexpr std::string_view kPrepareLabel = "Checking the selected updates";

inline constexpr std::string_view kWindowsBackupPolicy =
    "Before installation: export existing OEM driver packages, hash the backups, and verify a newly created Windows "
    "restore point. Stop if protection cannot be prepared.";
inline constexpr std::string_view kCatalogBackupPolicy = "Download and verification only. No driver is installed.";
inline constexpr std::string_view kRestartWarning =
    "Windows may require a restart. This app never restarts the PC automatically.";
inline constexpr std::string_view kBackupScopeWarning =
    "A driver backup is not a complete system image. Firmware and unattended rollback are excluded.";
inline constexpr std::string_view kCatalogWarning =
    "The signed catalog authenticates metadata. Package publisher verification is a separate installation gate.";

inline constexpr std::string_view kPlanExpiredText = "This plan has expired. Check the selected updates again.";
inline constexpr std::string_view kSelectionCountText = "Select between one and twenty distinct updates.";
inline constexpr std::string_view kNoInventoryText = "Scan devices before preparing an update.";
inline constexpr std::string_view kNoSearchText = "Check for updates before preparing a plan.";
inline constexpr std::string_view kNotDownloadableText = "Select current downloadable results.";
inline constexpr std::string_view kMixedPlanText = "Windows Update and catalog downloads need separate plans.";
inline constexpr std::string_view kIneligibleDevicesText =
    "The selected devices are ignored or are no longer eligible.";
inline constexpr std::string_view kNoCheckTimeText = "The selected sources have no check time.";
inline constexpr std::string_view kUnconfirmedUpdateText = "Windows did not confirm every requested update.";
inline constexpr std::string_view kUnconfirmedDeviceText =
    "This shared driver would affect an ignored or unconfirmed device. Update the selection before continuing.";
inline constexpr std::string_view kExcludedVersionText =
    "The freshly confirmed device set includes an excluded version. Update your exclusions before continuing.";
inline constexpr std::string_view kDeviceSetChangedText =
    "The device set changed while the plan was prepared. Scan again.";
inline constexpr std::string_view kEvidenceExpiredText =
    "The source check expired while Windows prepared the review. Check sources again before continuing.";
inline constexpr std::string_view kTooManyPlansText =
    "Too many pending plans. Complete or let an existing plan expire.";

// Seconds until Windows allows a new restore point, or nothing when no limit is
// known; a failed observation is no limit, so missing evidence never delays the user.
class RestorePointWaitObserver {
 public:
  virtual ~RestorePointWaitObserver() = default;
  virtual std::optional<std::uint64_t> observe_restore_point_wait() = 0;
};

// What a plan's preparation asks of Windows, above the engine.
struct PlanPreparationServices {
  WindowsScanServices& windows;
  LifecycleRunner& lifecycle;
  RestorePointWaitObserver& restore_points;
};

// Which of the two kinds a plan is; nothing else is accepted.
enum class PlanKind { WindowsUpdate, ManufacturerCatalog };

// Nothing, or kPlanExpiredText unless createdAt <= now < expiresAt and the plan
// holds an update.
Result<void> check_plan_expiry(const model::UpdatePlan& plan, std::uint64_t now);

// "Installation" (or "Restoring") needs a new restore point and when to try again.
enum class RestorePointWaitForm { Installation, Restoration };
std::string restore_point_wait_message(RestorePointWaitForm form, std::uint64_t seconds);

// The one version that every device of the update had before, or nothing.
std::optional<std::string> recorded_current_version(const std::vector<model::DriverState>& before_state,
                                                    const std::vector<std::string>& device_ids);

// The answer's update with exactly this identifier.
const model::LifecycleUpdate* find_prepared_update(const model::LifecycleResponse& answer, std::string_view id);

// The confirmed devices replace `update`'s; refused when none is left, when a
// Windows Update plan reaches an ignored device, or when an exclusion denotes it.
Result<void> confirm_plan_devices(model::Update& update, std::vector<std::string> confirmed, PlanKind kind,
                                  const model::Settings& settings);

// What Windows answered while the plan was prepared.
struct PlanPreparation {
  std::optional<model::LifecycleResponse> answer{};
  std::optional<std::uint64_t> restore_point_wait{};
};

// The Windows prepare request beside the restore-point observation, for a
// Windows Update plan; a catalog plan asks Windows nothing.
Result<PlanPreparation> run_plan_preparation(Engine& engine, PlanPreparationServices& services,
                                             const std::vector<std::string>& ids, PlanKind kind);

// A new pending plan for `ids`; `queued_job_id` when a saved job is re-prepared.
// Takes the state lock only for short steps.
Result<model::UpdatePlan> create_plan(Engine& engine, PlanPreparationServices& services,
                                      const std::vector<std::string>& ids,
                                      const std::optional<std::string>& queued_job_id);

// prepare_install: create_plan as a running operation.
Result<model::UpdatePlan> prepare_install_plan(Engine& engine, PlanPreparationServices& services,
                                               const std::vector<std::string>& ids);

}  // namespace quillet::engine
