/*
 * Tests the transaction inside the process, on a machine held in memory: a tree is only the
 * version text stored under its path, the journal maps names to contents, and a counter records
 * changes. An upgrade runs first, often with a cut or failure set, and next_run() then plays the
 * following start from what the journal holds. The last test needs no transaction; it checks how
 * the candidate's manifest is put together from the installer's list, the staged tree and the
 * helper's digest.
 */
#include "upgrade/transaction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"
#include "upgrade/fake_installation.h"
#include "upgrade/manifests.h"

namespace quillet::upgrade {
namespace {

using test::error_of;
using test::FakeInstallation;

// Chosen so that text order is wrong: as strings "2.0.10" sorts below "2.0.9", and the upgrade
// would look like a downgrade.
constexpr std::string_view kOld = "2.0.9";
constexpr std::string_view kNew = "2.0.10";

model::upgrade::Entry file_of(std::string name, char digit) { return {std::move(name), 10, std::string(64, digit)}; }

// The four digests differ, so no old file can pass for its new counterpart.
const Intent kIntent{1,
                     Manifest{std::string(kOld), {file_of("Quillet Driver.exe", 'a'), file_of("uninstall.exe", 'b')}},
                     Manifest{std::string(kNew), {file_of("Quillet Driver.exe", 'c'), file_of("uninstall.exe", 'd')}}};

// What the installer leaves: the old build installed and registered, the new one staged.
FakeInstallation staged() {
  FakeInstallation machine;
  machine.trees["Quillet Driver"] = kOld;
  machine.trees["Quillet Driver Upgrade\\payload"] = kNew;
  machine.display_version = kOld;
  return machine;
}

// The next run after a stop: recover mode when the transaction was journaled.
Result<std::string> next_run(FakeInstallation& machine) {
  // Power is back: without this reset the recovery would be cut too.
  machine.cut_at.reset();
  const auto intent = machine.journal.find("intent.json");
  if (intent == machine.journal.end()) return std::string("not journaled");
  // The intent comes from the journaled text, not from kIntent, so recovery works with what the
  // first run really wrote.
  auto read = model::upgrade::read_intent(intent->second);
  if (!read) return std::unexpected(read.error());
  return recover_upgrade({machine, machine}, *read, machine.display_version);
}

TEST(UpgradeTransaction, UpgradesAndRemovesThePreviousTree) {
  FakeInstallation machine = staged();
  // The same object is passed for both parts, so they share one journal, one count of changes and
  // one cut.
  auto outcome = install_upgrade({machine, machine}, kIntent);
  ASSERT_TRUE(outcome) << error_of(outcome);
  EXPECT_EQ(outcome->message, kUpgradedText);
  EXPECT_FALSE(outcome->leftover);
  EXPECT_EQ(machine.trees, (std::map<std::string, std::string>{{"Quillet Driver", std::string(kNew)}}));
  EXPECT_EQ(machine.display_version, kNew);
  // Run again, recover mode repeats its checks and changes nothing.
  const int changes = machine.changes;
  EXPECT_EQ(next_run(machine).value_or(""), kCommittedRecoveredText);
  EXPECT_EQ(machine.changes, changes);
}

// Power lost before each durable change of the upgrade in turn: the next run
// leaves exactly the old application or exactly the new one, the new one only
// when the commit marker was written, and no tree beside it.
TEST(UpgradeTransaction, EveryCutIsRecoveredToOneWholeApplication) {
  // A run without a cut counts the changes, so the loop follows the transaction when steps are
  // added. The lower bound of 7 keeps a count that is too small from emptying the test.
  FakeInstallation complete = staged();
  ASSERT_TRUE(install_upgrade({complete, complete}, kIntent));
  const int total = complete.changes;
  ASSERT_GE(total, 7);

  // The last round, with the cut equal to the total, lies past the final change and so runs whole:
  // a total of 7 gives rounds 0 to 7, eight in all.
  for (int cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE("power lost before change " + std::to_string(cut));
    FakeInstallation machine = staged();
    machine.cut_at = cut;
    auto first = install_upgrade({machine, machine}, kIntent);
    const bool committed = machine.journal.contains("committed");
    // Success requires the marker, but the marker does not require success: a cut may still fall
    // while the previous tree is removed.
    if (first) {
      EXPECT_TRUE(committed);
    }

    auto recovered = next_run(machine);
    ASSERT_TRUE(recovered) << error_of(recovered);
    const std::string installed = committed ? std::string(kNew) : std::string(kOld);
    EXPECT_EQ(machine.trees.at("Quillet Driver"), installed);
    EXPECT_EQ(machine.display_version, installed);
    // Cut before the intent was written: nothing was moved, recovery did not run, and the staged
    // tree stays for another try.
    if (*recovered == "not journaled") {
      EXPECT_EQ(machine.trees.at("Quillet Driver Upgrade\\payload"), kNew);
      continue;
    }
    EXPECT_EQ(*recovered, committed ? kCommittedRecoveredText : kRolledBackText);
    EXPECT_EQ(machine.trees.size(), 1u);
    EXPECT_EQ(machine.journal.contains("rolled-back"), !committed);
  }
}

TEST(UpgradeTransaction, RemovalFailureAfterTheCommitIsALeftoverNotAFailure) {
  FakeInstallation machine = staged();
  // The new version is already committed when the removal fails, so it is not undone; the reason
  // is passed on as a leftover beside the success text.
  machine.removal_failure = "The process cannot access the file because it is being used by another process.";
  auto outcome = install_upgrade({machine, machine}, kIntent);
  ASSERT_TRUE(outcome) << error_of(outcome);
  EXPECT_EQ(outcome->message, kUpgradedText);
  ASSERT_TRUE(outcome->leftover);
  EXPECT_NE(outcome->leftover->find(*machine.removal_failure), std::string::npos);
  EXPECT_EQ(machine.trees.at("Quillet Driver"), kNew);
  EXPECT_EQ(machine.trees.at("Quillet Driver Upgrade\\previous"), kOld);

  machine.removal_failure.reset();
  EXPECT_EQ(next_run(machine).value_or(""), kCommittedRecoveredText);
  EXPECT_FALSE(machine.trees.contains("Quillet Driver Upgrade\\previous"));
}

TEST(UpgradeTransaction, FailuresBeforeTheCommitRestoreThePreviousApplication) {
  {
    FakeInstallation machine = staged();
    machine.verification_failure = "Candidate installation verification failed.";
    EXPECT_EQ(error_of(install_upgrade({machine, machine}, kIntent)),
              "Upgrade failed; the previous application was restored: Candidate installation verification failed.");
    EXPECT_EQ(machine.trees.at("Quillet Driver"), kOld);
    // The candidate is back in its staged slot, and as this rollback ended within the same run it
    // leaves no rolled-back marker; a recovery started by next_run() does.
    EXPECT_EQ(machine.trees.at("Quillet Driver Upgrade\\payload"), kNew);
    EXPECT_EQ(machine.display_version, kOld);
    EXPECT_FALSE(machine.journal.contains("rolled-back"));
  }
  {
    // The rollback itself cannot finish: both texts, and every file kept.
    FakeInstallation machine = staged();
    machine.verification_failure = "Candidate installation verification failed.";
    // The first three changes go through, and the fourth falls in the rollback: the verification
    // error comes first in the text and the power loss after it, as the recovery's own.
    machine.cut_at = 3;
    EXPECT_EQ(error_of(install_upgrade({machine, machine}, kIntent)),
              std::string("Upgrade stopped; protected recovery files were retained. Error: Candidate installation "
                          "verification failed.; recovery: ") +
                  std::string(FakeInstallation::kPowerLost));
    EXPECT_TRUE(machine.journal.contains("intent.json"));
  }
}

TEST(UpgradeTransaction, RefusesWhatIsNotAFreshUpgrade) {
  struct Case {
    std::string_view label;
    std::string candidate_version;
    std::string previous_slot;
    std::string error;
  };
  const Case cases[] = {
      {"downgrade", "2.0.4", "", "Application downgrade is not supported."},
      {"retained predecessor", std::string(kNew), std::string(kOld),
       "Upgrade slots do not describe a fresh transaction."},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    FakeInstallation machine = staged();
    if (!item.previous_slot.empty()) machine.trees["Quillet Driver Upgrade\\previous"] = item.previous_slot;
    Intent intent = kIntent;
    intent.candidate.version = item.candidate_version;
    // Calls the transaction directly, so the text is its own and not one wrapped in the outcome of
    // a rollback.
    EXPECT_EQ(error_of(run_upgrade_transaction({machine, machine}, intent)), item.error);
    EXPECT_EQ(machine.changes, 0);
  }
}

TEST(UpgradeRecovery, RefusesContradictoryJournals) {
  FakeInstallation machine = staged();
  ASSERT_TRUE(install_upgrade({machine, machine}, kIntent));
  machine.journal["rolled-back"] = machine.journal.at("committed");
  EXPECT_EQ(error_of(next_run(machine)), "Conflicting committed upgrade metadata.");
  machine.journal.erase("rolled-back");
  // 3.0.0 is neither 2.0.9 nor 2.0.10. The extra marker is erased first, or the conflict would be
  // reported instead.
  machine.display_version = "3.0.0";
  EXPECT_EQ(error_of(next_run(machine)), "Application metadata was changed outside this transaction.");

  FakeInstallation uncommitted = staged();
  EXPECT_EQ(error_of(remove_previous_after_commit({uncommitted, uncommitted}, kIntent)),
            "A committed upgrade is required before removing previous application files.");
}

// The staged tree is the candidate only when it is exactly what the installer
// listed plus its own uninstaller, and the running helper is its executable.
TEST(UpgradeCandidate, StagedTreeMustBeTheInstallersManifestAndTheHelper) {
  const Manifest payload{"2.1.0",
                         {file_of("Quillet Driver.exe", 'c'), file_of("core.dll", 'e'), file_of("uninstall.exe", 'd')}};
  const std::string helper(64, 'c');
  const auto installer_listing = [&](std::vector<model::upgrade::Entry> files) {
    return Manifest{"2.1.0", std::move(files)};
  };
  struct Case {
    std::string_view label;
    Manifest installer;
    Manifest staged;
    std::string helper;
    std::string_view error;
  };
  Manifest no_uninstaller = payload;
  // pop_back() drops the uninstaller only because it stands last in payload; keep it there.
  no_uninstaller.files.pop_back();
  // The exact case lists core.dll before the executable while the staged tree has them the other
  // way round: the installer's order does not matter, yet the result must equal payload entry for
  // entry. The helper of another build differs in its last digit alone.
  const Case cases[] = {
      {"exact", installer_listing({file_of("core.dll", 'e'), file_of("Quillet Driver.exe", 'c')}), payload, helper, ""},
      {"extra staged file", installer_listing({file_of("Quillet Driver.exe", 'c')}), payload, helper,
       "Staged candidate differs from the signed installer manifest."},
      {"no staged uninstaller", installer_listing({file_of("Quillet Driver.exe", 'c'), file_of("core.dll", 'e')}),
       no_uninstaller, helper, "Missing candidate uninstaller"},
      {"helper of another build", installer_listing({file_of("Quillet Driver.exe", 'c'), file_of("core.dll", 'e')}),
       payload, std::string(63, 'c') + "d", "Upgrade helper does not match this candidate build."},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    auto candidate = complete_candidate_manifest(item.installer, item.staged, item.helper);
    EXPECT_EQ(error_of(candidate), item.error);
    if (candidate) {
      EXPECT_TRUE(manifests_equal(*candidate, payload));
    }
  }

  FakeInstallation folder;
  // The name is refused in capitals too, although find_uninstaller_entry() does not match other
  // spellings of it.
  folder.journal["candidate-manifest.json"] =
      R"({"version":"2.1.0","files":[{"name":"UNINSTALL.EXE","bytes":1,"sha256":")" + helper + R"("}]})";
  EXPECT_EQ(error_of(read_installer_manifest(folder)), "Unexpected uninstaller manifest authority.");
}

}  // namespace
}  // namespace quillet::upgrade
