#pragma once

// The backup folders a restoration relies on, and the safeguard that makes one
// before a driver is put back. A backup is trusted only when it holds exactly
// the files its recorded inventory lists, byte for byte, with nothing linked,
// aliased or added; every folder and file checked stays held until the caller
// drops the locks, so the backup cannot change underneath the operation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "broker/install_location.h"
#include "broker/protected_records.h"
#include "model/operations/protected_journal.h"
#include "model/operations/restoration_records.h"
#include "native_devices/restoration_inspection.h"

namespace quillet::recovery {

inline constexpr std::size_t kMaxBackupDepth = 8;
inline constexpr std::size_t kMaxBackupFolders = 64;
inline constexpr std::size_t kMaxBackupFiles = 256;
inline constexpr std::uint64_t kMaxBackupFileBytes = 536'870'912;
inline constexpr std::size_t kBackupReadBytes = 65'536;
// A source installation's own restore point still protects a restoration this long after it.
inline constexpr std::uint64_t kRecentSourcePointSeconds = 86'400;

inline constexpr std::string_view kBackupTreeLimitText = "The backup directory tree exceeds its limit.";
inline constexpr std::string_view kInvalidBackupNameText = "Invalid backup filename";
inline constexpr std::string_view kUnsupportedBackupNameText = "The backup contains an unsupported filename.";
inline constexpr std::string_view kUnsupportedBackupObjectText =
    "The backup contains an unsupported object or too many files.";
inline constexpr std::string_view kLinkedBackupText = "Linked backup files are not accepted.";
inline constexpr std::string_view kBackupMemberTooLargeText = "A backup member exceeds its size limit.";
inline constexpr std::string_view kBackupGrewText = "A backup changed during validation.";
inline constexpr std::string_view kBackupLengthChangedText = "The backup length changed during validation.";
inline constexpr std::string_view kBackupEscapedText = "Backup escaped package boundary";
inline constexpr std::string_view kInvalidBackupPathText = "Invalid backup relative path";
inline constexpr std::string_view kRepeatedBackupPathText = "The backup repeats a case-insensitive path.";
inline constexpr std::string_view kBackupMismatchText =
    "The backup has missing, additional or changed files. Restoration is blocked.";
inline constexpr std::string_view kMissingCurrentInfText = "Missing current INF";
inline constexpr std::string_view kForeignSafeguardText = "The recovery safeguard belongs to another operation.";

// Every folder and file a backup check vouched for, held until dropped.
using BackupLocks = std::vector<broker::ProtectedObject>;

// The backup of `published_inf` below `operation_folder` holds exactly `inventory`.
Result<BackupLocks> verify_recorded_backup(const broker::ProtectedPath& operation_folder,
                                           const broker::ProtectedPath& root,
                                           std::span<const model::BackupFile> inventory,
                                           std::string_view published_inf);

// Whether the source installation's own restore point was made less than a day before `now`.
bool is_recent_source_point(const model::SourceJournal& journal, std::uint64_t now);

// The recovery-protection script: the source and restoration identities, the
// current INF, and the source installation's restore point when it is recent.
using ProtectRecoveryTarget = std::function<Result<model::ProtectionResult>(
    std::string_view source_operation_id, std::string_view operation_id, std::string_view current_inf,
    std::optional<std::uint32_t> source_restore_point_id)>;

// What the executor hands the safeguard.
struct SafeguardInputs {
  const model::RecoveryRequest& request;
  const model::SourceJournal& journal;
  // The driver the installation left, which the restoration replaces.
  const model::DriverState& current;
  const native_devices::RecordedDeviceInspection& inspection;
  const broker::ProtectedPath& restoration_folder;
  const broker::ProtectedPath& root;
};

// Exports the current driver and secures a restore point through the script,
// checks both, and writes the "protected" receipt. `result` is the receipt
// being built; it is "protected" only once that receipt is written. The fresh
// backup's locks are the answer, to be held until the install has been observed.
Result<BackupLocks> protect_before_restoration(const SafeguardInputs& inputs, model::RecoveryResult& result,
                                               base::WallClock& clock, const ProtectRecoveryTarget& protect);

}  // namespace quillet::recovery
