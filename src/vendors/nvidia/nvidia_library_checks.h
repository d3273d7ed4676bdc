#pragma once

// What this source brings to the package library's verifications of its packages: its package
// inspections (its packages' metadata, and the graphics packages' content it reads for other
// sources too), their working folder, and the check of a package's driver files against their
// catalogs.

#include "vendors/common/library_operations.h"

namespace quillet::vendors::nvidia {

struct NvidiaVerificationContext;

inline constexpr SourceOperationRow kVerifyNvidiaDriverFiles{
    .kind = "verify-download", .label = "Verifying NVIDIA driver files", .can_cancel = true, .success_title = ""};

// The context holds the checks' steps with each install profile's preflight; it must outlive the checks.
SourceLibraryChecks nvidia_library_checks(const NvidiaVerificationContext& context);

}  // namespace quillet::vendors::nvidia
