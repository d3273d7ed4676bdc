#pragma once

// Whether Windows' restore-point creation-frequency rule would refuse a new
// point now, asked before any administrator approval.

#include <cstdint>
#include <optional>

#include "windows_services/driver_service.h"

namespace quillet::windows_services {

// Seconds until Windows lets a new restore point be created, or nothing when
// no block is known. It runs read-only, and any failure means that no block is
// known: missing evidence never delays the user.
std::optional<std::uint64_t> observe_restore_point_frequency(OperationCoordination& coordination,
                                                             std::uint64_t now_unix_seconds);

}  // namespace quillet::windows_services
