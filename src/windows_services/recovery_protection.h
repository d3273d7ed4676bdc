#pragma once

// Before a previous driver is restored, the driver installed now is exported
// and a restore point secured, so that the restoration itself can be undone.
// Nothing is installed here.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "model/operations/protected_journal.h"
#include "windows_services/driver_service.h"

namespace quillet::windows_services {

inline constexpr std::string_view kInvalidProtectionIdentityText = "Invalid recovery operation identity";
inline constexpr std::string_view kInvalidProtectionInfText = "Invalid current driver backup identity";
inline constexpr std::string_view kInvalidProtectionReceiptText =
    "Windows returned an invalid recovery protection receipt";

// Runs the recovery-protection script under the operation lease for the
// restoration `operation_id` of the install `source_operation_id`.
Result<model::ProtectionResult> protect_recovery_target(std::string_view source_operation_id,
                                                        std::string_view operation_id, std::string_view current_inf,
                                                        std::optional<std::uint32_t> source_restore_point_id,
                                                        OperationCoordination& coordination);

}  // namespace quillet::windows_services
