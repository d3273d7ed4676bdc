/*
 * Compares application trees by their lists of files and checks an Intent's protocol and both of
 * its manifests. The equality test demands the same files in the same order, while the tree check
 * accepts a partly emptied tree.
 */
#include "upgrade/manifests.h"

#include <algorithm>

#include "base/ascii.h"

namespace quillet::upgrade {
namespace {

constexpr std::uint32_t kSupportedProtocol = 1;

bool same_file(const ManifestEntry& left, const ManifestEntry& right) {
  return left.bytes == right.bytes && left.name == right.name && left.sha256 == right.sha256;
}

}  // namespace

Result<void> validate_upgrade_manifest(const model::upgrade::Manifest& manifest) {
  return model::upgrade::validate_manifest(manifest);
}

Result<void> validate_upgrade_intent(const model::upgrade::Intent& intent) {
  if (intent.protocol != kSupportedProtocol) return fail("Unsupported upgrade transaction protocol.");
  if (auto previous = validate_upgrade_manifest(intent.previous); !previous) return previous;
  return validate_upgrade_manifest(intent.candidate);
}

// Order counts, and lists of different lengths are unequal, since both ends are given to
// std::equal.
bool manifests_equal(const model::upgrade::Manifest& left, const model::upgrade::Manifest& right) {
  return left.version == right.version &&
         std::equal(left.files.begin(), left.files.end(), right.files.begin(), right.files.end(), same_file);
}

// Works in one direction: with a manifest of a and b, a tree holding only a passes, but one
// holding a and c is refused.
Result<void> check_tree_within_manifest(std::span<const ManifestEntry> scanned,
                                        std::span<const ManifestEntry> manifest) {
  for (auto entry = scanned.begin(); entry != scanned.end(); ++entry) {
    // Case is ignored here, so "A.dll" and "a.dll" count as a repeat, although the match with the
    // manifest is exact.
    const bool repeated = std::any_of(scanned.begin(), entry, [&](const ManifestEntry& earlier) {
      return base::equal_ignore_ascii_case(earlier.name, entry->name);
    });
    const bool listed = std::any_of(manifest.begin(), manifest.end(),
                                    [&](const ManifestEntry& named) { return same_file(named, *entry); });
    if (repeated || !listed) {
      return fail("Unexpected or changed rollback file; cleanup stopped before deleting files.");
    }
  }
  return {};
}

// The name must match in case too; the entry is returned as a copy, so it outlives the span.
std::optional<ManifestEntry> find_uninstaller_entry(std::span<const ManifestEntry> entries) {
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [](const ManifestEntry& entry) { return entry.name == kUninstallerName; });
  if (found == entries.end()) return std::nullopt;
  return *found;
}

}  // namespace quillet::upgrade
