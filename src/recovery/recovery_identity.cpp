/*
 * Turns recorded backup evidence into values that can be compared, and refuses at the first entry
 * that does not fit. An inventory becomes a map of one package's files; the staged files become a
 * second map of the same shape, and the two must agree in paths, sizes and hashes. Choosing the
 * recorded device is a separate path through the journal that pairs one earlier driver state with
 * its later one. The functions share no state, so each call judges its input afresh.
 */
#include "recovery/recovery_identity.h"

#include <optional>
#include <set>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "model/operations/recovery_views.h"
#include "native_devices/recorded_device.h"
#include "native_devices/recorded_states.h"
#include "native_devices/restoration_inspection.h"

namespace quillet::recovery {
namespace {

constexpr std::string_view kBackupFolder = "backup";
constexpr std::string_view kInfSuffix = ".inf";

std::string forward_slashes(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Empty parts are kept, so "a//b" yields "a", "" and "b", and an empty path yields one empty part
// for the name check to judge. The views point into the caller's string, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t slash = path.find('/', at);
    parts.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return parts;
    at = slash + 1;
  }
}

// "backup/<INF name without .inf>/", lower-cased.
std::string package_prefix(std::string_view published_inf) {
  // The name must already have passed is_oem_inf_name: one shorter than the suffix would wrap the
  // subtraction. "OEM12.INF" gives "backup/oem12/".
  return std::string(kBackupFolder) + "/" +
         base::ascii_lower(published_inf.substr(0, published_inf.size() - kInfSuffix.size())) + "/";
}

// A backup kept one folder deeper than the staged package still matches it.
PackageMap without_common_folder(const PackageMap& map) {
  if (map.empty()) return map;
  const std::string_view first = map.begin()->first;
  // A first path without a slash, such as "driver.sys", gives the folder "driver.sys/", which that
  // path itself does not start with, so the map comes back unchanged.
  const std::string folder = std::string(first.substr(0, first.find('/'))) + "/";
  PackageMap trimmed;
  for (const auto& [path, file] : map) {
    // One file outside the folder keeps the whole map as it was, never half trimmed. "x64/a.inf"
    // and "x64/a.sys" become "a.inf" and "a.sys"; add "b.sys" and nothing is trimmed.
    if (!path.starts_with(folder)) return map;
    trimmed.emplace(path.substr(folder.size()), file);
  }
  return trimmed;
}

}  // namespace

Result<PackageMap> validate_backup_inventory(std::span<const model::BackupFile> inventory,
                                             std::string_view published_inf) {
  if (inventory.empty() || inventory.size() > kMaxBackupInventoryEntries ||
      !native_devices::is_oem_inf_name(published_inf)) {
    return fail(kInvalidInventoryText);
  }
  const std::string prefix = package_prefix(published_inf);
  std::uint64_t total = 0;
  std::set<std::string> seen;
  PackageMap map;
  // Entries of other packages pass the same checks before the prefix is looked at, so one bad
  // entry anywhere refuses the whole inventory.
  for (const model::BackupFile& entry : inventory) {
    if (!base::is_lower_hex(entry.sha256, base::kSha256HexLength)) return fail(kInvalidEvidenceText);
    const std::string path = forward_slashes(entry.relative_path);
    if (path.size() > kMaxBackupPathBytes) return fail(kUnsafeBackupPathText);
    const std::vector<std::string_view> parts = components(path);
    for (std::string_view part : parts) {
      if (!native_devices::is_portable_file_name(part)) return fail(kUnsafeBackupPathText);
    }
    std::string lower = base::ascii_lower(path);
    // Duplicates are judged after slashes and case are evened out: "backup\oem12\A.sys" and
    // "backup/oem12/a.sys" are one file.
    if (!seen.insert(lower).second) return fail(kUnsafeBackupPathText);
    const std::vector<std::string_view> lower_parts = components(lower);
    // At least three parts are needed: "backup/oem12/a.sys" passes, while "backup/a.sys" names no
    // package folder and is refused.
    if (lower_parts.size() <= 2 || lower_parts[0] != kBackupFolder ||
        !native_devices::is_oem_inf_name(std::string(lower_parts[1]) + std::string(kInfSuffix))) {
      return fail(kUnknownBackupLocationText);
    }
    // Comparing with the room left keeps the addition from wrapping to a small total that would
    // slip under the size limit.
    if (entry.size_bytes > UINT64_MAX - total) return fail(kBackupOverflowText);
    total += entry.size_bytes;
    if (total > kMaxBackupInventoryBytes) return fail(kBackupTooLargeText);
    if (lower.starts_with(prefix)) {
      // With the prefix "backup/oem12/", the path "backup/oem12/amd64/a.sys" is stored as
      // "amd64/a.sys".
      std::string inside = lower.substr(prefix.size());
      if (inside.empty() || map.contains(inside)) return fail(kAmbiguousMembershipText);
      map.emplace(std::move(inside), std::pair(entry.size_bytes, entry.sha256));
    }
  }
  // An inventory can be well formed and still hold nothing for this INF, which leaves the map
  // empty.
  if (map.empty() || map.size() > kMaxBackupPackageFiles) return fail(kPackageBackupLimitText);
  return map;
}

Result<void> match_staged_package_backup(std::span<const model::BackupFile> inventory, std::string_view published_inf,
                                         std::span<const catalog_readers::PackageFileCheck> staged_files) {
  auto backup = validate_backup_inventory(inventory, published_inf);
  if (!backup) return fail(backup.error());
  PackageMap staged;
  for (const catalog_readers::PackageFileCheck& file : staged_files) {
    staged.emplace(base::ascii_lower(forward_slashes(file.relative_name)), std::pair(file.bytes, file.sha256));
  }
  // The paths are compared as recorded first; only a mismatch gets the second try with one leading
  // folder removed.
  if (staged != *backup) *backup = without_common_folder(*backup);
  // emplace keeps the first of two names that differ only in case or slashes, so a smaller map
  // than the input reveals the repeat.
  if (staged.size() != staged_files.size() || staged != *backup) return fail(kStagedPackageDiffersText);
  return {};
}

Result<RecordedTarget> select_recovery_target(const model::SourceJournal& journal, std::string_view target_key) {
  std::optional<RecordedTarget> found;
  // The search goes on after a hit, because a second record of the same device anywhere in the
  // journal must refuse.
  for (const model::LifecycleUpdate& update : journal.updates) {
    for (const model::DriverState& before : update.before_state) {
      if (model::recovery_target_key(before.device_id) != target_key) continue;
      if (found) return fail(kRepeatedTargetText);
      const model::DriverState* after = nullptr;
      std::size_t matches = 0;
      // The later state is sought in the same update only, and exactly one must match: none or two
      // leave the installed driver undecided.
      for (const model::DriverState& candidate : update.after_state) {
        if (base::equal_ignore_ascii_case(candidate.device_id, before.device_id)) {
          after = &candidate;
          ++matches;
        }
      }
      if (matches != 1) return fail(kNoUniquePostInstallText);
      if (auto pair = native_devices::check_recovery_record_pair(*after, before); !pair) return fail(pair.error());
      found = RecordedTarget{*after, before};
    }
  }
  if (!found) return fail(kTargetNotRecordedText);
  return std::move(*found);
}

}  // namespace quillet::recovery
