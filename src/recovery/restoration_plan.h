#pragma once

// The read-only steps around an elevated restoration: the plan the user
// reviews, with the digest that binds it to the exact evidence it was built
// on; the same digest rebuilt by the executor from fresh evidence, so that any
// change since the review refuses; and the observation of the device
// afterwards, which never touches the stored receipts.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "catalog_readers/review_records.h"
#include "model/operations/lifecycle_messages.h"
#include "model/operations/protected_journal.h"
#include "model/operations/recovery_views.h"
#include "model/operations/restoration_records.h"
#include "native_devices/restoration_inspection.h"
#include "recovery/restart_markers.h"

namespace quillet::recovery {

inline constexpr std::uint32_t kPlanDigestSchema = 1;

inline constexpr std::string_view kMissingTargetInfText = "Missing recorded target INF";
inline constexpr std::string_view kMissingCatalogSignerText = "Missing authenticated catalog signer";
inline constexpr std::string_view kCannotWriteDigestText = "Cannot write the restoration plan digest.";

inline constexpr std::string_view kSelectedDeviceWarning =
    "Only this recorded device is selected. The previous staged package must still match its complete protected "
    "backup.";
inline constexpr std::string_view kRecentPointWarning =
    "The current driver will be exported and a new Windows restore point created before applying the previous "
    "driver. If Windows refuses a new one (by default it allows one a day), the verified restore point made before "
    "this driver was installed, less than 24 hours ago, protects the restoration instead. Going back to that point "
    "would also undo every other change made since the installation.";
inline constexpr std::string_view kNewPointWarning =
    "The current driver will be exported and a new Windows restore point must be verified before applying the "
    "previous driver.";
inline constexpr std::string_view kPolicyWarning =
    "Windows may reject this older package under its current policy. No security policy is weakened to allow "
    "restoration.";
inline constexpr std::string_view kSaveWorkWarning =
    "Save your work. Device functionality can be interrupted, and Windows may require a restart. No automatic "
    "restart or second rollback is performed.";

// The evidence a plan digest binds, as the native inspection read it.
struct PlanDigestEvidence {
  const model::NativeCandidate& candidate;
  const model::DriverState& current;
  const catalog_readers::CatalogSignature& current_package;
  std::span<const std::string> hardware_ids;
  const model::DriverState& target;
  const catalog_readers::CatalogSignature& target_package;
};

// The SHA-256 of the canonical JSON object binding a review to its evidence.
Result<std::string> plan_digest(std::string_view source_digest, const PlanDigestEvidence& evidence);
Result<std::string> build_restoration_plan(std::string_view source_digest,
                                           const native_devices::RecordedDeviceInspection& inspection);

// What describing a plan reads besides the protected records.
struct PlanEvidence {
  base::WallClock& clock;
  base::UuidSource& uuids;
  const native_devices::RestorationServices& native;
  // Seconds until Windows lets a new restore point be created, or nothing when
  // no block is known.
  std::function<std::optional<std::uint64_t>(std::uint64_t now)> restore_point_wait;
  // Windows Update's restart observation runs a script; the registry markers are read directly.
  std::function<Result<void>(base::WallClock&)> check_pending_restart = require_no_pending_restart;
};

Result<model::ReviewedRestoration> describe_restoration_plan(const PlanEvidence& evidence,
                                                             std::string_view source_operation_id,
                                                             std::string_view target_key);

Result<model::RecoveryTarget> describe_recorded_device(const model::SourceJournal& journal,
                                                       std::string_view target_key);

// The title of the first update that recorded the device, or "Recorded device".
std::string recorded_device_name(const model::SourceJournal& journal, std::string_view device_id);

// Which observation the live state is, by the recorded-state comparison.
model::RestorationObservation classify_restoration_health(const model::RecoveryResult& receipt,
                                                          const model::DriverState& observed);

// The restoration's most advanced receipt with what the device shows now.
Result<model::RecoveryResult> observe_restoration_health(base::WallClock& clock, std::string_view source_operation_id,
                                                         std::string_view operation_id);

}  // namespace quillet::recovery
