#pragma once

// The self-upgrade transaction over its journal: a fresh upgrade that
// completes, is rolled back to the previous application, or stops with every
// file a later run needs, and the recovery that a later run decides by the
// `committed` marker alone. The tree switch, the candidate's verification and
// the uninstall version arrive as `UpgradeSteps`.

#include <optional>
#include <string>

#include "base/result.h"
#include "upgrade/journal.h"

namespace quillet::upgrade {

// What the transaction does to the trees and the installation's registration.
class UpgradeSteps {
 public:
  virtual ~UpgradeSteps() = default;
  // The tree in the slot equals the manifest exactly.
  virtual Result<void> require_tree_match(UpgradeSlot slot, const Manifest& manifest) = 0;
  // Moves the whole tree of `from` into the absent slot `to`, journaled so that
  // an interrupted move is resumed or undone by `recover_image_transfer`.
  virtual Result<void> switch_application_trees(UpgradeSlot from, UpgradeSlot to) = 0;
  virtual Result<void> recover_image_transfer(const Intent& intent) = 0;
  // Runs the installed executable's own installation check.
  virtual Result<void> verify_candidate_installation() = 0;
  virtual Result<void> update_uninstall_version(const std::string& version) = 0;
  // Puts the previous tree and its registered version back and the candidate into `payload`.
  virtual Result<void> restore_previous_application(const Intent& intent) = 0;
  // Deletes the slot's tree, only after every file proved to be the manifest's.
  virtual Result<void> remove_staged_tree(UpgradeSlot slot, const Manifest& manifest) = 0;
  // Closes the handles that keep the installed application from starting.
  virtual void close_held_handles() = 0;
};

struct UpgradeRun {
  TransactionFiles& files;
  UpgradeSteps& steps;
};

inline constexpr std::string_view kUpgradedText =
    "Application upgraded; settings, downloads and driver recovery data preserved.";
inline constexpr std::string_view kCommittedRecoveredText =
    "Committed upgrade verified and previous application files removed.";
inline constexpr std::string_view kRolledBackText =
    "Interrupted upgrade restored and authenticated staging removed. The installer can retry.";
// The uninstall entry names neither build of the transaction being recovered.
inline constexpr std::string_view kMetadataChangedOutsideText =
    "Application metadata was changed outside this transaction.";

// The outcome of a committed upgrade: installed whatever happens next, with
// the previous tree's files left behind when their removal failed.
struct UpgradeOutcome {
  std::string message{};
  // Why the previous application's files remain; recover mode removes them.
  std::optional<std::string> leftover{};
};

// The installer's `candidate-manifest.json`, which must leave the uninstaller
// out: only the staged tree itself names it.
Result<Manifest> read_installer_manifest(TransactionFiles& files);
// The candidate manifest: the installer's manifest with the staged uninstaller
// added, which must equal the scanned payload exactly and whose executable must
// be the running helper (`helper_sha256`, lower-case hexadecimal).
Result<Manifest> complete_candidate_manifest(Manifest installer_manifest, const Manifest& payload,
                                             std::string_view helper_sha256);

Result<void> run_upgrade_transaction(UpgradeRun run, const Intent& intent);
Result<void> restore_and_clean_up(UpgradeRun run, const Intent& intent);
Result<void> remove_previous_after_commit(UpgradeRun run, const Intent& intent);

// The transaction, then the removal of the previous tree. A removal that fails
// after the commit is a leftover of an installed upgrade, never its failure.
Result<UpgradeOutcome> install_upgrade(UpgradeRun run, const Intent& intent);

// Recover mode over a journaled transaction, given the installed version the
// uninstall entry shows: finish a committed upgrade or roll back any other.
Result<std::string> recover_upgrade(UpgradeRun run, const Intent& intent, const std::string& installed_version);

}  // namespace quillet::upgrade
