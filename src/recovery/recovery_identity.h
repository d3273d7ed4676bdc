#pragma once

// The checks on recorded evidence that both the restoration review and the
// elevated executor apply before they trust it: the backup inventory of one
// published INF, its match with the package still staged in the Driver Store,
// and the one recorded device a restoration targets.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "catalog_readers/review_records.h"
#include "model/operations/lifecycle_messages.h"
#include "model/operations/protected_journal.h"

namespace quillet::recovery {

inline constexpr std::size_t kMaxBackupInventoryEntries = 4'096;
inline constexpr std::size_t kMaxBackupPathBytes = 1'024;
inline constexpr std::uint64_t kMaxBackupInventoryBytes = 10'737'418'240;
inline constexpr std::size_t kMaxBackupPackageFiles = 256;

inline constexpr std::string_view kInvalidInventoryText = "Invalid recorded backup inventory.";
inline constexpr std::string_view kInvalidEvidenceText = "Invalid recovery evidence identity.";
inline constexpr std::string_view kUnsafeBackupPathText = "The backup inventory has unsafe or duplicate file paths.";
inline constexpr std::string_view kUnknownBackupLocationText =
    "The backup inventory contains an unrecognized package location.";
inline constexpr std::string_view kBackupOverflowText = "The backup size overflowed.";
inline constexpr std::string_view kBackupTooLargeText = "The backup inventory exceeds its size limit.";
inline constexpr std::string_view kAmbiguousMembershipText = "Ambiguous backup package membership.";
inline constexpr std::string_view kPackageBackupLimitText =
    "The recorded package backup is missing or exceeds its limit.";
inline constexpr std::string_view kStagedPackageDiffersText =
    "The staged package does not exactly match every recorded backup file. A reused INF name or changed package "
    "cannot be restored.";
inline constexpr std::string_view kRepeatedTargetText =
    "This journal repeats a device target. Restoration requires one unambiguous record.";
inline constexpr std::string_view kNoUniquePostInstallText =
    "The operation has no unique post-install driver state. A recorded restoration cannot be reviewed.";
inline constexpr std::string_view kTargetNotRecordedText =
    "The requested target is not present in this protected installation record.";

// A package's files by their path inside the package folder (forward slashes,
// ASCII lower case), each with its size and SHA-256.
using PackageMap = std::map<std::string, std::pair<std::uint64_t, std::string>>;

Result<PackageMap> validate_backup_inventory(std::span<const model::BackupFile> inventory,
                                             std::string_view published_inf);

Result<void> match_staged_package_backup(std::span<const model::BackupFile> inventory, std::string_view published_inf,
                                         std::span<const catalog_readers::PackageFileCheck> staged_files);

// The driver the installation left (after) and the one a restoration brings back (before).
struct RecordedTarget {
  model::DriverState installed{};
  model::DriverState previous{};
};

Result<RecordedTarget> select_recovery_target(const model::SourceJournal& journal, std::string_view target_key);

}  // namespace quillet::recovery
