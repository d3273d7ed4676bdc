/*
 * Takes a staged candidate to an installed application or back again, with journal files recording
 * how far it got. The intent is written before the first tree switch, the commit mark once the
 * candidate is matched, verified and registered, and the rollback mark once clean-up has restored
 * the previous application. `install_upgrade` runs the transaction and then removes the old tree;
 * `recover_upgrade` reads the marks and either finishes that removal or calls
 * `restore_and_clean_up`. `UpgradeSteps` does the work on the trees and the registration, so the
 * code here fixes the order of the steps.
 */
#include "upgrade/transaction.h"

#include <algorithm>

#include "base/ascii.h"
#include "json/record.h"
#include "upgrade/manifests.h"

namespace quillet::upgrade {
namespace {

constexpr std::uint32_t kTransactionProtocol = 1;

// The phase that a failure rolls back: once `intent.json` exists, every
// change here is undone by `restore_previous_application`.
Result<void> switch_and_verify_candidate(UpgradeRun run, const Intent& intent) {
  // A switch needs an absent target, so the installed tree must leave `application` before the
  // payload can move in.
  if (auto moved = run.steps.switch_application_trees(UpgradeSlot::application, UpgradeSlot::previous); !moved) {
    return moved;
  }
  if (auto moved = run.steps.switch_application_trees(UpgradeSlot::payload, UpgradeSlot::application); !moved) {
    return moved;
  }
  // The payload was matched before the move; this checks the tree again in the place it will run
  // from.
  if (auto matched = run.steps.require_tree_match(UpgradeSlot::application, intent.candidate); !matched) {
    return matched;
  }
  if (auto verified = run.steps.verify_candidate_installation(); !verified) return verified;
  // Comes last, so that the uninstall entry takes the candidate's version only after the tree has
  // matched and passed its check.
  return run.steps.update_uninstall_version(intent.candidate.version);
}

Result<void> require_fresh_slots(UpgradeRun run) {
  // A tree still in `previous` would stand in the way of the first switch, so it is refused while
  // nothing has been journaled or moved.
  for (const auto& [slot, wanted] : {std::pair{UpgradeSlot::application, true}, std::pair{UpgradeSlot::payload, true},
                                     std::pair{UpgradeSlot::previous, false}}) {
    auto present = slot_exists(run.files, slot);
    if (!present) return std::unexpected(present.error());
    if (*present != wanted) return fail("Upgrade slots do not describe a fresh transaction.");
  }
  return {};
}

}  // namespace

Result<Manifest> read_installer_manifest(TransactionFiles& files) {
  auto text = read_upgrade_journal_file(files, model::upgrade::kCandidateManifestFileName);
  if (!text) return std::unexpected(text.error());
  auto manifest = json::read<Manifest>(*text);
  if (!manifest) return manifest;
  // Any letter case is refused here, `Uninstall.EXE` included, although the entry added later is
  // looked up by its exact name.
  if (std::any_of(manifest->files.begin(), manifest->files.end(), [](const ManifestEntry& entry) {
        return base::equal_ignore_ascii_case(entry.name, kUninstallerName);
      })) {
    return fail("Unexpected uninstaller manifest authority.");
  }
  return manifest;
}

Result<Manifest> complete_candidate_manifest(Manifest installer_manifest, const Manifest& payload,
                                             std::string_view helper_sha256) {
  const auto uninstaller = find_uninstaller_entry(payload.files);
  if (!uninstaller) return fail("Missing candidate uninstaller");
  Manifest candidate = std::move(installer_manifest);
  candidate.files.push_back(*uninstaller);
  // `manifests_equal` compares entries in order, so the appended uninstaller must move to its
  // sorted place: `a.dll`, `z.dll`, `uninstall.exe` becomes `a.dll`, `uninstall.exe`, `z.dll`.
  std::sort(candidate.files.begin(), candidate.files.end(),
            [](const ManifestEntry& left, const ManifestEntry& right) { return left.name < right.name; });
  if (auto valid = validate_upgrade_manifest(candidate); !valid) return std::unexpected(valid.error());
  // The uninstaller's entry was copied from the payload, so what this compares is the rest: a file
  // that is extra, missing or changed against the installer's list fails here.
  if (!manifests_equal(candidate, payload)) return fail("Staged candidate differs from the signed installer manifest.");
  const auto executable = std::find_if(candidate.files.begin(), candidate.files.end(),
                                       [](const ManifestEntry& entry) { return entry.name == kApplicationExecutable; });
  if (executable == candidate.files.end()) return fail("Missing candidate executable");
  // The digests are compared as text, so both must be in lower case.
  if (executable->sha256 != helper_sha256) return fail("Upgrade helper does not match this candidate build.");
  return candidate;
}

Result<void> run_upgrade_transaction(UpgradeRun run, const Intent& intent) {
  if (intent.protocol != kTransactionProtocol) return fail("Unsupported upgrade transaction protocol.");
  for (const Manifest* manifest : {&intent.previous, &intent.candidate}) {
    if (auto valid = validate_upgrade_manifest(*manifest); !valid) return valid;
  }
  // Dereferencing without a test relies on both manifests having just passed validation. Only a
  // lower candidate is refused; an equal version goes on.
  if (*upgrade_version_parts(intent.candidate.version) < *upgrade_version_parts(intent.previous.version)) {
    return fail("Application downgrade is not supported.");
  }
  if (auto fresh = require_fresh_slots(run); !fresh) return fresh;
  if (auto matched = run.steps.require_tree_match(UpgradeSlot::application, intent.previous); !matched) {
    return matched;
  }
  if (auto matched = run.steps.require_tree_match(UpgradeSlot::payload, intent.candidate); !matched) return matched;
  // The last step before trees move. An earlier failure leaves them where they were, and from here
  // on a killed run leaves the intent for recover mode.
  if (auto journaled = write_upgrade_intent(run.files, intent); !journaled) return journaled;

  if (auto switched = switch_and_verify_candidate(run, intent); !switched) {
    const std::string& error = switched.error().text;
    // No rollback mark is written after this restore, so recover mode will call it again and it
    // has to cope with an application already restored. The payload also stays until then.
    if (auto restored = run.steps.restore_previous_application(intent); !restored) {
      return fail("Upgrade stopped; protected recovery files were retained. Error: " + error +
                  "; recovery: " + restored.error().text);
    }
    // A successful restore is still reported as a failure, since the candidate was not installed.
    return fail("Upgrade failed; the previous application was restored: " + error);
  }
  // A failed commit is never undone here: both trees stay, and recover mode
  // decides by the `committed` marker alone.
  if (auto committed = commit_upgrade(run.files, intent); !committed) {
    return fail("Upgrade commit outcome requires recovery; both application trees were retained: " +
                committed.error().text);
  }
  return {};
}

Result<void> restore_and_clean_up(UpgradeRun run, const Intent& intent) {
  auto committed = is_commit_marked(run.files, intent);
  if (!committed) return std::unexpected(committed.error());
  if (*committed) return fail("Conflicting upgrade completion state.");
  auto rolled_back = is_rollback_marked(run.files, intent);
  if (!rolled_back) return std::unexpected(rolled_back.error());
  // The mark lets a repeated run skip the restore and go on with the checks and the removal. It
  // must be written before the payload is deleted, because a restore started after that could no
  // longer put a whole candidate back.
  if (!*rolled_back) {
    if (auto restored = run.steps.restore_previous_application(intent); !restored) return restored;
    if (auto marked = mark_rolled_back(run.files, intent); !marked) return marked;
  }
  // The restore is over, so the handles that keep the application from starting can go before its
  // executable is run below.
  run.steps.close_held_handles();
  if (auto matched = run.steps.require_tree_match(UpgradeSlot::application, intent.previous); !matched) {
    return matched;
  }
  // The application slot holds the previous build again, so that is the build checked here.
  if (auto verified = run.steps.verify_candidate_installation(); !verified) return verified;
  auto retained = slot_exists(run.files, UpgradeSlot::previous);
  if (!retained) return std::unexpected(retained.error());
  // A completed rollback leaves this slot empty. If a tree is still there, the payload is kept as
  // well.
  if (*retained) return fail("Unexpected retained predecessor after rollback.");
  return run.steps.remove_staged_tree(UpgradeSlot::payload, intent.candidate);
}

Result<void> remove_previous_after_commit(UpgradeRun run, const Intent& intent) {
  // The mark is read from the journal even right after a commit, so the old tree is deleted on the
  // journal's word and not the caller's.
  auto committed = is_commit_marked(run.files, intent);
  if (!committed) return std::unexpected(committed.error());
  if (!*committed) return fail("A committed upgrade is required before removing previous application files.");
  // The old tree goes only once the new one is shown to be whole in its place.
  if (auto matched = run.steps.require_tree_match(UpgradeSlot::application, intent.candidate); !matched) {
    return matched;
  }
  return run.steps.remove_staged_tree(UpgradeSlot::previous, intent.previous);
}

Result<UpgradeOutcome> install_upgrade(UpgradeRun run, const Intent& intent) {
  if (auto upgraded = run_upgrade_transaction(run, intent); !upgraded) return std::unexpected(upgraded.error());
  run.steps.close_held_handles();
  UpgradeOutcome outcome{std::string(kUpgradedText), std::nullopt};
  // The commit made the new application the installed one; what remains of the
  // old one is only a clean-up, which recover mode repeats.
  if (auto removed = remove_previous_after_commit(run, intent); !removed) {
    outcome.leftover =
        "The previous application's files remain in the upgrade folder; recovering the upgrade "
        "removes them: " +
        removed.error().text;
  }
  return outcome;
}

Result<std::string> recover_upgrade(UpgradeRun run, const Intent& intent, const std::string& installed_version) {
  if (auto valid = validate_upgrade_intent(intent); !valid) return std::unexpected(valid.error());
  // Settles a half-finished tree move first, because the steps below expect whole trees in their
  // slots.
  if (auto recovered = run.steps.recover_image_transfer(intent); !recovered) {
    return std::unexpected(recovered.error());
  }
  if (installed_version != intent.previous.version && installed_version != intent.candidate.version) {
    return fail(kMetadataChangedOutsideText);
  }
  auto committed = is_commit_marked(run.files, intent);
  if (!committed) return std::unexpected(committed.error());
  // An upgrade already marked as rolled back also takes this path, and `restore_and_clean_up` then
  // only finishes its clean-up.
  if (!*committed) {
    if (auto restored = restore_and_clean_up(run, intent); !restored) return std::unexpected(restored.error());
    return std::string(kRolledBackText);
  }
  auto rolled_back = is_rollback_marked(run.files, intent);
  if (!rolled_back) return std::unexpected(rolled_back.error());
  // The candidate's version is registered before the commit mark is written. A committed journal
  // beside the previous version, or beside a rollback mark, therefore contradicts itself, and
  // nothing is deleted.
  if (*rolled_back || installed_version != intent.candidate.version) {
    return fail("Conflicting committed upgrade metadata.");
  }
  if (auto matched = run.steps.require_tree_match(UpgradeSlot::application, intent.candidate); !matched) {
    return std::unexpected(matched.error());
  }
  if (auto verified = run.steps.verify_candidate_installation(); !verified) return std::unexpected(verified.error());
  // Unlike in `install_upgrade`, a failed removal is an error here, since finishing it is what
  // this run was started for.
  if (auto removed = remove_previous_after_commit(run, intent); !removed) return std::unexpected(removed.error());
  return std::string(kCommittedRecoveredText);
}

}  // namespace quillet::upgrade
