#pragma once

// Whole application trees moving between the three slots: a staged tree with
// one write-through rename, the application folder by the image transfer (its
// executable out first, then the folder, then the executable into the moved
// folder) under a journal that lets a later run finish or undo a transfer that
// was cut off. Every rename refuses an existing destination, and a staged tree
// is deleted only after each of its files proved to be the manifest's.

#include <string_view>

#include "base/result.h"
#include "upgrade/manifests.h"
#include "upgrade/upgrade_context.h"

namespace quillet::upgrade {

Result<void> switch_application_trees(UpgradeContext& context, UpgradeSlot from, UpgradeSlot to);
// Both paths below native Program Files.
Result<void> move_protected_path(UpgradeContext& context, std::string_view from, std::string_view to);
Result<void> recover_image_transfer(UpgradeContext& context, const Intent& intent);
Result<void> verify_moving_image(UpgradeContext& context, const ManifestEntry& image);
// The previous application back in its folder and registered with its version,
// the candidate in `payload`, from every state a transaction can leave.
Result<void> restore_previous_application(UpgradeContext& context, const Intent& intent);
Result<void> remove_staged_tree(UpgradeContext& context, UpgradeSlot slot, const Manifest& manifest);

}  // namespace quillet::upgrade
