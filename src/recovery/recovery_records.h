#pragma once

// The Recovery screen's two read-only looks at the protected driver
// operations: the list of recorded operations, and one installation's devices
// compared, as recorded before and after it, with what Windows has now.

#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/protected_operation_services.h"
#include "model/operations/recovery_views.h"
#include "native_devices/restoration_inspection.h"
#include "recovery/restart_state.h"

namespace quillet::recovery {

inline constexpr std::string_view kRecordsKind = "recovery";
inline constexpr std::string_view kRecordsLabel = "Reading protected recovery records";
inline constexpr std::string_view kInspectionKind = "recovery-inspection";
inline constexpr std::string_view kInspectionLabel = "Inspecting the recorded previous drivers";
inline constexpr std::string_view kNotAnInstallationText =
    "Only an installation record can be inspected for driver recovery.";

struct RecoveryRecordServices {
  engine::LifecycleRunner& lifecycle;
  RestartEvidence& evidence;
  const native_devices::RestorationServices& native;
};

// `get_recovery`: refreshes the restart state, then lists the recorded
// operations through the driver service's recovery listing.
Result<std::vector<model::RecoveryView>> read_recovery_records(engine::Engine& engine,
                                                               RecoveryRecordServices& services);

// `inspect_recovery`: at most 50 recorded devices of one installation, each
// compared natively; a device's own problem is its message, never a failure.
Result<std::vector<model::RecoveryDevice>> inspect_recovery_operation(engine::Engine& engine,
                                                                      std::string_view operation_id,
                                                                      RecoveryRecordServices& services);

}  // namespace quillet::recovery
