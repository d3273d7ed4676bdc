#pragma once

// The comparisons of application trees through their exact manifests: every
// decision of the self-upgrade asks whether a tree is byte for byte the one it
// expects, and a file is deleted only when a manifest names it exactly.

#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "model/operations/upgrade_records.h"

namespace quillet::upgrade {

using ManifestEntry = model::upgrade::Entry;

inline constexpr std::string_view kUninstallerName = "uninstall.exe";

Result<void> validate_upgrade_manifest(const model::upgrade::Manifest& manifest);
// The protocol and both manifests; the order of the two versions is the transaction's own check.
Result<void> validate_upgrade_intent(const model::upgrade::Intent& intent);

using model::upgrade::upgrade_version_parts;

// Same version, same entries in the same order, each the same name, size and digest.
bool manifests_equal(const model::upgrade::Manifest& left, const model::upgrade::Manifest& right);

// The guard before any file of a staged tree is deleted: every scanned entry
// appears exactly in the manifest, and no name appears twice in any letter case.
Result<void> check_tree_within_manifest(std::span<const ManifestEntry> scanned,
                                        std::span<const ManifestEntry> manifest);

// The first entry named exactly `uninstall.exe`.
std::optional<ManifestEntry> find_uninstaller_entry(std::span<const ManifestEntry> entries);

}  // namespace quillet::upgrade
