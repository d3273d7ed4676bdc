#pragma once

// The read-only walk of the protected data folder that tells which
// restorations still wait for a Windows restart and which are not settled.
// Evidence that cannot be read fails the walk: it never counts as proof that
// nothing is pending.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "model/operations/restoration_records.h"

namespace quillet::recovery {

inline constexpr std::size_t kMaxProtectedOperationFolders = 1'024;
inline constexpr std::size_t kMaxCensusRestorations = 512;
// Files among the operation folders are skipped, not counted; the listing
// itself still stops here.
inline constexpr std::size_t kMaxProtectedTreeEntries = 65'536;
// How far the wall clock may have moved before a boot that began after a
// restoration's preparation counts as a restart since it.
inline constexpr std::uint64_t kBootStartSlackSeconds = 300;

inline constexpr std::string_view kTreeLimitText = "The protected operation tree exceeds its inspection limit.";
inline constexpr std::string_view kInvalidOperationNameText = "Invalid protected operation identity";
inline constexpr std::string_view kCensusHistoryLimitText =
    "The protected restoration history exceeds its inspection limit.";

// The most advanced receipt of every restoration of every protected
// operation, newest first.
Result<std::vector<model::RecoveryResult>> census_protected_tree();

// What the system knows of the running boot when the census is taken.
struct BootEvidence {
  std::optional<std::string> boot_id{};
  std::uint64_t uptime_ms = 0;
  std::uint64_t now = 0;
};

// Whether Windows has restarted since the receipt was written. The boot
// identities decide when both are known. Without them (a receipt that recorded
// none, or a running boot that cannot be named) the running boot's uptime
// settles it instead, so such a receipt waits for one restart, not for ever: a
// boot younger than the uptime the receipt recorded, or one that began after
// the restoration was prepared, is a later boot, since no executor outlives a
// restart to write its final receipt in the next boot.
bool restart_proven_since(const model::RecoveryResult& receipt, const BootEvidence& boot);

// The restorations that wait for a restart and those not settled, each list
// sorted and free of duplicates.
Result<model::PendingOperations> census_protected_operations(base::WallClock& clock);

}  // namespace quillet::recovery
