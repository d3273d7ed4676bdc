/*
 * Checks how an upgrade's intent and its commit and rollback markers are written, read and refused
 * in the transaction folder. The marker text is derived from the intent, so the tests build a
 * small intent, let the journal functions act on it and compare what is left with the expected
 * text or error. The first tests run on the in-memory FakeInstallation, whose fault switches stop
 * a commit at a chosen step. The last two run on real files, where links and killed processes can
 * be tried. In-memory cases build their own folder, because a journal file left by one would
 * change the result of the next.
 */
#include "upgrade/journal.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "broker/installation_fixture.h"
#include "json/record.h"
#include "support/result_text.h"
#include "upgrade/fake_installation.h"
#include "upgrade/native_files.h"

namespace quillet::upgrade {
namespace {

using test::error_of;
using test::FakeInstallation;

// The repeated digit gives 64 characters, the length of a SHA-256 digest in hex, so two entries
// differ in content simply by taking different digits.
model::upgrade::Entry entry(std::string name, char digit) { return {std::move(name), 10, std::string(64, digit)}; }

// Two intents from here differ only in the candidate's version, so a marker that changes between
// them proves that the version alone is enough to change it.
Intent intent_to(std::string version) {
  return Intent{1, Manifest{"2.0.4", {entry("Quillet Driver.exe", 'a'), entry("uninstall.exe", 'b')}},
                Manifest{std::move(version), {entry("Quillet Driver.exe", 'c'), entry("uninstall.exe", 'b')}}};
}

// A failure is recorded without ending the test, and the empty string returned then cannot pass
// for a 65-byte marker.
std::string marker_of(const Intent& intent) {
  auto marker = upgrade_marker_text(intent);
  EXPECT_TRUE(marker) << error_of(marker);
  return marker.value_or("");
}

TEST(UpgradeJournal, MarkerIsTheDigestOfTheIntentAndSurvivesItsOwnJournal) {
  const Intent intent = intent_to("2.1.0");
  const std::string marker = marker_of(intent);
  EXPECT_EQ(marker, base::sha256_hex(json::write(intent)) + "\n");
  // 64 hex digits and the line feed make 65 bytes. The test ends here if the length is wrong.
  ASSERT_EQ(marker.size(), kMarkerBytes);

  FakeInstallation folder;
  ASSERT_TRUE(write_upgrade_intent(folder, intent));
  // Parsing the stored file and hashing it again must give the same marker. A run that knows the
  // intent only from intent.json could not recognize its own commit otherwise.
  auto read_back = model::upgrade::read_intent(folder.journal.at("intent.json"));
  ASSERT_TRUE(read_back) << error_of(read_back);
  EXPECT_EQ(marker_of(*read_back), marker);
  EXPECT_NE(marker_of(intent_to("2.1.1")), marker);
}

// Only the exact marker of this transaction counts; anything else stops the
// run with every file kept.
TEST(UpgradeJournal, MarkersAreReadExactly) {
  const Intent intent = intent_to("2.1.0");
  const std::string marker = marker_of(intent);
  std::string upper = marker;
  // The cast to unsigned char keeps std::toupper defined where char is signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string_view label;
    std::optional<std::string> content;
    // Empty means that both readers must return an error, which is different from answering false
    // for an absent marker.
    std::optional<bool> marked;
  };
  const Case cases[] = {
      {"exact", marker, true},
      {"absent", std::nullopt, false},
      {"another transaction", marker_of(intent_to("2.2.0")), std::nullopt},
      {"upper case", upper, std::nullopt},
      {"no line feed", marker.substr(0, 64), std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    FakeInstallation folder;
    if (item.content) {
      // One text serves for both files, as the two markers of a transaction have the same content
      // and only the file name tells them apart.
      folder.journal["committed"] = *item.content;
      folder.journal["rolled-back"] = *item.content;
    }
    auto committed = is_commit_marked(folder, intent);
    auto rolled_back = is_rollback_marked(folder, intent);
    if (item.marked) {
      // The fallback is the opposite of the expected answer, so an error can't pass as either true
      // or false.
      EXPECT_EQ(committed.value_or(!*item.marked), *item.marked);
      EXPECT_EQ(rolled_back.value_or(!*item.marked), *item.marked);
    } else {
      EXPECT_EQ(error_of(committed), "Unrecognized commit marker; recovery files retained.");
      EXPECT_EQ(error_of(rolled_back), "Invalid rollback completion marker.");
      EXPECT_EQ(folder.journal.size(), 2u);
    }
  }
}

// A commit creates commit.pending, reads it back, renames it to committed and checks the result.
// The blocks below break these steps one at a time.
TEST(UpgradeJournal, CommitFailuresLeaveTheirFilesForRecovery) {
  const Intent intent = intent_to("2.1.0");
  {
    FakeInstallation folder;
    ASSERT_TRUE(commit_upgrade(folder, intent));
    EXPECT_EQ(folder.journal.at("committed"), marker_of(intent));
    EXPECT_FALSE(folder.journal.contains("commit.pending"));
    // A second commit of the same transaction is never written over the first.
    EXPECT_EQ(error_of(commit_upgrade(folder, intent)), "Commit marker outcome requires explicit recovery.");
    EXPECT_EQ(folder.journal.at("committed"), marker_of(intent));
  }
  {
    FakeInstallation folder;
    folder.journal["commit.pending"] = "left by a crash";
    EXPECT_EQ(error_of(commit_upgrade(folder, intent)), FakeInstallation::kExistsText);
    EXPECT_EQ(folder.journal.at("commit.pending"), "left by a crash");
    EXPECT_FALSE(folder.journal.contains("committed"));
  }
  {
    FakeInstallation folder;
    // Creating commit.pending is change 0 and succeeds. The count is then 1, so the rename fails
    // and the complete marker stays under its pending name.
    folder.cut_at = 1;
    EXPECT_EQ(error_of(commit_upgrade(folder, intent)), "Commit marker outcome requires explicit recovery.");
    EXPECT_EQ(folder.journal.at("commit.pending"), marker_of(intent));
  }
  {
    FakeInstallation folder;
    // The rename reports success but leaves neither name behind, so only the check after it can
    // notice.
    folder.rename_loses_file = true;
    EXPECT_EQ(error_of(commit_upgrade(folder, intent)), "Commit marker verification failed.");
  }
  {
    FakeInstallation folder;
    // The stored text gains a "?", and the read-back has to catch that before the rename, or a
    // wrong marker would become the committed one.
    folder.garble_writes = true;
    EXPECT_EQ(error_of(commit_upgrade(folder, intent)), "Persisted upgrade journal failed verification.");
    EXPECT_FALSE(folder.journal.contains("committed"));
  }
}

TEST(UpgradeJournal, IntentIsWrittenOnceAndJournalsAreBounded) {
  FakeInstallation folder;
  folder.journal["intent.json"] = "{}";
  EXPECT_EQ(error_of(write_upgrade_intent(folder, intent_to("2.1.0"))), FakeInstallation::kExistsText);
  EXPECT_EQ(folder.journal.at("intent.json"), "{}");

  // A file of exactly 262,144 bytes is accepted and one more byte is refused. The fake cuts its
  // answer at the requested limit, so the reader must ask for more than 262,144 bytes to see the
  // excess.
  folder.journal["candidate-manifest.json"] = std::string(262'144, ' ');
  EXPECT_EQ(read_upgrade_journal_file(folder, "candidate-manifest.json").value_or("").size(), 262'144u);
  folder.journal["candidate-manifest.json"] += ' ';
  EXPECT_EQ(error_of(read_upgrade_journal_file(folder, "candidate-manifest.json")),
            "Upgrade journal exceeds its size limit.");
}

// The old folder is chosen only if the current one is absent. With both present, or neither, the
// current names are used.
TEST(UpgradeJournal, ApplicationFolderIsTheLegacyOneOnlyWhenAlone) {
  struct Case {
    bool legacy;
    bool current;
    std::string_view folder;
    std::string_view executable;
  };
  const Case cases[] = {
      {true, false, "Harnel", "harnel.exe"},
      {true, true, "Quillet Driver", "Quillet Driver.exe"},
      {false, true, "Quillet Driver", "Quillet Driver.exe"},
      {false, false, "Quillet Driver", "Quillet Driver.exe"},
  };
  for (const Case& item : cases) {
    FakeInstallation machine;
    if (item.legacy) machine.trees["Harnel"] = "1.0.0";
    if (item.current) machine.trees["Quillet Driver"] = "2.0.4";
    const ApplicationFolder located = locate_application_folder(machine);
    EXPECT_EQ(located.folder, item.folder);
    EXPECT_EQ(located.executable, item.executable);
    // The application slot must follow the located folder: with only "Harnel" present it still
    // exists.
    EXPECT_EQ(slot_exists(machine, UpgradeSlot::application).value_or(false), item.legacy || item.current);
  }
}

// The same rules over the machine root's protected Program Files.
using NativeJournalTest = test::InstallationMachine;

TEST_F(NativeJournalTest, JournalFilesAreCreatedNewReadBackAndRenamedWithoutReplacing) {
  make_folder("C:\\Program Files\\Quillet Driver Upgrade\\payload");
  NativeTransactionFiles files("C:\\Program Files");
  const Intent intent = intent_to("2.1.0");

  ASSERT_TRUE(write_upgrade_intent(files, intent));
  EXPECT_FALSE(write_upgrade_intent(files, intent));
  auto commit = commit_upgrade(files, intent);
  ASSERT_TRUE(commit) << error_of(commit);
  EXPECT_TRUE(is_commit_marked(files, intent).value_or(false));
  // An error counts as true here, so only a clean answer of "not marked" passes.
  EXPECT_FALSE(is_rollback_marked(files, intent).value_or(true));
  EXPECT_FALSE(std::filesystem::exists(host("C:\\Program Files\\Quillet Driver Upgrade\\commit.pending")));
  // Each file appeared whole under its name, the refused one included, and nothing else stayed.
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(host("C:\\Program Files\\Quillet Driver Upgrade"))) {
    names.push_back(item.path().filename().string());
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"committed", "intent.json", "payload"}));

  EXPECT_TRUE(slot_exists(files, UpgradeSlot::application).value_or(false));
  EXPECT_TRUE(slot_exists(files, UpgradeSlot::payload).value_or(false));
  EXPECT_FALSE(slot_exists(files, UpgradeSlot::previous).value_or(true));

  make_file("C:\\Program Files\\Quillet Driver Upgrade\\candidate-manifest.json", std::string(262'145, ' '));
  EXPECT_EQ(error_of(read_upgrade_journal_file(files, "candidate-manifest.json")),
            "Upgrade journal exceeds its size limit.");
  // A journal file others could have changed is not read at all.
  make_link("C:\\Program Files\\Quillet Driver Upgrade\\rolled-back",
            "C:\\Program Files\\Quillet Driver Upgrade\\committed");
  // This tests the result itself, not the bool in it: the read must fail. The link leads to this
  // intent's valid marker, so content alone would have been accepted.
  EXPECT_FALSE(is_rollback_marked(files, intent));
}

// A journal write killed while it writes (past a file size limit, the kernel
// ends it there) leaves its staged file. Each run removes what killed writes
// left before it writes, under the operation lease, so kills in a row never
// leave more than one, and names this program does not make stay.
TEST_F(NativeJournalTest, AStagedFileAKilledWriteLeftGoesWithTheNextRun) {
  make_folder("C:\\Program Files\\Quillet Driver Upgrade");
  const std::filesystem::path folder = host("C:\\Program Files\\Quillet Driver Upgrade");
  const auto names = [&folder] {
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(folder)) found.push_back(item.path().filename());
    return found;
  };
  const std::string bytes(4'096, 'x');
  // Each round leaves one staged file for the next child to remove. Without that removal the
  // second round would already find two.
  for (int kill = 0; kill < 100; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      NativeTransactionFiles files("C:\\Program Files");
      files.remove_abandoned_staged_files();
      // The limits are set in the child alone, so the test process keeps its own. A 4,096-byte
      // write can't fit in 1,000 bytes, and the core limit of zero keeps the kill from leaving a
      // core file.
      const ::rlimit no_core{0, 0};
      const ::rlimit small{1'000, 1'000};
      (void)::setrlimit(RLIMIT_CORE, &no_core);
      (void)::setrlimit(RLIMIT_FSIZE, &small);
      (void)files.create_flushed("intent.json", bytes);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that reached _exit would fail here, since its write would not have been killed and
    // the round would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    const std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 1u) << "kill " << kill;
    ASSERT_TRUE(left[0].starts_with("intent.json.") && left[0].ends_with(".partial")) << left[0];
  }
  // This name has the same start and end as a staged file, so removal must also look at the part
  // between them.
  make_file("C:\\Program Files\\Quillet Driver Upgrade\\intent.json.notes.partial", "mine");

  NativeTransactionFiles files("C:\\Program Files");
  files.remove_abandoned_staged_files();

  EXPECT_EQ(names(), std::vector<std::string>{"intent.json.notes.partial"});
}

}  // namespace
}  // namespace quillet::upgrade
