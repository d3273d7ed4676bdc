#pragma once

// The proof that the application folder holds a working, registered
// installation: its executable's own installation check run as a child, and
// the uninstall entry rewritten for the folder and a version, durably.

#include <chrono>
#include <string>

#include "base/result.h"
#include "upgrade/transaction.h"
#include "upgrade/upgrade_context.h"

namespace quillet::upgrade {

// How long the installed executable may take to check itself, and how often it is looked at.
inline constexpr std::chrono::seconds kVerificationDeadline{60};
inline constexpr std::chrono::milliseconds kVerificationPoll{100};
inline constexpr std::string_view kVerifyInstallationSwitch = "--verify-installation";

Result<void> verify_candidate_installation(UpgradeContext& context);
Result<void> update_uninstall_version(UpgradeContext& context, const std::string& version);

// The transaction's steps over the disk, the registry and the verification child.
class NativeUpgradeSteps final : public UpgradeSteps {
 public:
  explicit NativeUpgradeSteps(UpgradeContext& context) : context_(context) {}

  Result<void> require_tree_match(UpgradeSlot slot, const Manifest& manifest) override;
  Result<void> switch_application_trees(UpgradeSlot from, UpgradeSlot to) override;
  Result<void> recover_image_transfer(const Intent& intent) override;
  Result<void> verify_candidate_installation() override;
  Result<void> update_uninstall_version(const std::string& version) override;
  Result<void> restore_previous_application(const Intent& intent) override;
  Result<void> remove_staged_tree(UpgradeSlot slot, const Manifest& manifest) override;
  void close_held_handles() override;

 private:
  UpgradeContext& context_;
};

}  // namespace quillet::upgrade
