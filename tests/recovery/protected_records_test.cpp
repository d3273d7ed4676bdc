/*
 * Puts operation records into a test machine's protected store and checks what the readers make of
 * them. A restoration's receipts lie under its installation's folder, in recovery, in a folder
 * named by the restoration's identity, one JSON file per stage. A prepared receipt alone reads as
 * uncertain; a result receipt beside it settles the outcome. The history reader lists one
 * installation's restorations, the census walks all operation folders, and the journal reader
 * joins an installation's journal to its result. Tests set the files, clock and boot state first
 * and then call the reader, which must see the store as it stands.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "json/record.h"
#include "platform/linux/test_seams.h"
#include "recovery/protected_census.h"
#include "recovery/recovery_history.h"
#include "windows_services/machine_fixture.h"

namespace quillet::recovery {
namespace protected_records_cases {

constexpr std::string_view kStoreWindows = "C:\\ProgramData\\Velmora\\Harnel";
constexpr std::string_view kSource = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kOtherSource = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr std::string_view kRestoration = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";
constexpr std::string_view kLaterRestoration = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
// The canonical spelling, as receipts record it; the boot environment takes the same identifier in
// another byte order, which boot_hex produces.
constexpr std::string_view kBootNow = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kEarlierBoot = "9a1b2c3d-0000-4000-8000-000000000001";

// Passed to the census in place of the system clock, so that checked_at can be compared exactly.
class FixedClock final : public base::WallClock {
 public:
  explicit FixedClock(std::uint64_t now) : now_(now) {}
  std::uint64_t now_unix_seconds() override { return now_; }

 private:
  std::uint64_t now_;
};

std::uint64_t now_seconds() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// Builds a receipt that depends only on its arguments, so a test can compare stored bytes or a
// parsed receipt with it. The two 64-character fields have the shape of SHA-256 digests in hex.
// The restart fields keep their defaults unless a test sets them.
model::RecoveryResult receipt_of(std::string_view source, std::string_view restoration, std::string_view outcome,
                                 std::uint64_t created_at) {
  return model::RecoveryResult{.schema = 1,
                               .operation_id = std::string(restoration),
                               .source_operation_id = std::string(source),
                               .target_key = std::string(64, 'd'),
                               .created_at = created_at,
                               .outcome = std::string(outcome),
                               .message = "Stage " + std::string(outcome) + ".",
                               .restore_point_id = 4,
                               .reviewed_digest = std::string(64, 'e')};
}

class ProtectedRecordsTest : public quillet::test::MachineFixture {
 protected:
  // Security is registered under Windows paths, while the files are made through the host path
  // from protected_store(). The store folder itself exists from here on, but no operation folder
  // does.
  ProtectedRecordsTest() {
    register_program_data();
    security_.objects["C:\\ProgramData\\Velmora"] = quillet::test::protected_store_security();
    security_.objects[std::string(kStoreWindows)] = quillet::test::protected_store_security();
    EXPECT_TRUE(root_.write_object_security(security_));
    std::filesystem::create_directories(protected_store());
  }

  std::filesystem::path restoration_folder(std::string_view source, std::string_view restoration) const {
    return protected_store() / std::string(source) / "recovery" / std::string(restoration);
  }

  // A receipt of `stage` as the executor writes it, through the writer itself.
  void write_stage(std::string_view stage, const model::RecoveryResult& receipt) {
    // The folder is derived from the receipt's own identities, so path and content agree.
    const auto folder = restoration_folder(receipt.source_operation_id, receipt.operation_id);
    std::filesystem::create_directories(folder);
    auto written = write_recovery_receipt(folder, stage, receipt);
    // A failed ASSERT here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(written) << written.error().text;
  }

  // Replaces the whole boot environment. The identifier is hex text in stored byte order, not the
  // dashed form; when none is given, the field keeps its default.
  void set_boot(std::optional<std::string> identifier_hex, std::optional<std::uint64_t> started_at) {
    platform::BootEnvironment boot;
    if (identifier_hex) boot.boot_identifier = *identifier_hex;
    boot.started_at = started_at;
    ASSERT_TRUE(root_.write_boot_environment(boot));
  }

  // Starts from the default entries; the constructor adds the two protected folders and writes the
  // set to the root.
  platform::ObjectSecurityStore security_ = platform::default_object_security();
};

// Covers the writer's success and its three refusals: an existing receipt, an unknown stage and
// too many bytes.
TEST_F(ProtectedRecordsTest, AReceiptIsCreatedWholeOnceAndNeverReplaced) {
  const auto receipt = receipt_of(kSource, kRestoration, "prepared", now_seconds());
  write_stage("prepared", receipt);
  const auto folder = restoration_folder(kSource, kRestoration);
  EXPECT_EQ(quillet::test::read_file(folder / "prepared.json"), json::write(receipt));
  // Nothing but the receipt is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{}), 1);

  // The second receipt differs in outcome and time, so any overwrite would show in the bytes
  // compared below. The entry count then shows that the failed attempt left no temporary file.
  auto again = write_recovery_receipt(folder, "prepared", receipt_of(kSource, kRestoration, "failed", 1));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text.starts_with(kCannotCreateReceiptPrefix)) << again.error().text;
  EXPECT_EQ(quillet::test::read_file(folder / "prepared.json"), json::write(receipt));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{}), 1);

  // "restored" is an outcome, not a stage; the stages written in these tests are "prepared" and
  // "result".
  EXPECT_EQ(write_recovery_receipt(folder, "restored", receipt).error().text, "Unknown recovery journal stage.");
  auto huge = receipt;
  // The message alone reaches the limit, so the JSON around it takes the receipt over.
  huge.message = std::string(model::kMaxRecoveryReceiptBytes, 'x');
  EXPECT_EQ(write_recovery_receipt(folder, "result", huge).error().text, "Recovery receipt exceeded its limit.");
  EXPECT_FALSE(std::filesystem::exists(folder / "result.json"));
}

// The writer runs in a child that stops itself halfway through the receipt's
// bytes and is then killed, as a crash or power loss would end it.
TEST_F(ProtectedRecordsTest, AWriterKilledInsideTheReceiptLeavesTheOldReceiptNeverATornOne) {
  const auto prepared = receipt_of(kSource, kRestoration, "prepared", now_seconds());
  write_stage("prepared", prepared);
  auto final_receipt = receipt_of(kSource, kRestoration, "restored", prepared.created_at);
  final_receipt.message = std::string(64 * 1024, 'm');
  const auto folder = restoration_folder(kSource, kRestoration);
  // Measured on the serialized receipt, since the hook counts bytes of the file and not of the
  // message.
  const std::size_t half = json::write(final_receipt).size() / 2;

  // The hook is set in the child alone, so the parent's later writes run normally. Its first call,
  // with 0 bytes written, lets half through; the next finds half written and stops the process.
  // The child ends with _exit so that, if it is never stopped, it does not go on to run the rest
  // of the test program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::test_seam::WriteHook hook([half](std::size_t written) -> std::size_t {
      if (written >= half) ::raise(SIGSTOP);
      return half;
    });
    (void)write_recovery_receipt(folder, "result", final_receipt);
    ::_exit(0);
  }
  int status = 0;
  // WUNTRACED makes waitpid report a stopped child as well as an ended one. Waiting for the stop
  // before killing ensures the first half has been written; a child that ran to the end would fail
  // the next check.
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  ::kill(child, SIGKILL);
  // Collects the killed child, so nothing can still be writing when the folder is examined.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Half the bytes reached the disk, under a name no reader takes for a receipt.
  EXPECT_FALSE(std::filesystem::exists(folder / "result.json"));
  // The temporary file's name is not assumed: whatever is not prepared.json is taken as the
  // partial write. If there were none, the size would stay 0 and the comparison fail.
  std::size_t partial = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != "prepared.json") partial = std::filesystem::file_size(entry.path());
  }
  EXPECT_EQ(partial, half);
  // The reader passes over the partial file and falls back to the prepared receipt, which gives an
  // uncertain outcome with the prepared receipt's time.
  auto read = broker::read_recovery_receipt(kSource, kRestoration);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->outcome, model::kRestorationUncertain);
  EXPECT_EQ(read->created_at, prepared.created_at);

  // The crash blocks nothing: the final receipt is written whole afterwards.
  write_stage("result", final_receipt);
  // With both stages present, the result receipt is returned whole, and the partial file left
  // behind does not get in the way.
  auto finished = broker::read_recovery_receipt(kSource, kRestoration);
  ASSERT_TRUE(finished) << finished.error().text;
  EXPECT_EQ(*finished, final_receipt);
}

TEST_F(ProtectedRecordsTest, AnInstallationsRestorationsAreListedNewestFirstAndAnyBadOneEndsTheListing) {
  // No folder exists for this installation yet, which counts as no restorations and not as an
  // error.
  auto empty = list_recovery_history(kSource);
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_TRUE(empty->empty());

  // Three files but two restorations: prepared and result of the first share a folder and make one
  // entry, while the second has only its prepared receipt and is listed as uncertain.
  write_stage("prepared", receipt_of(kSource, kRestoration, "prepared", 100));
  write_stage("result", receipt_of(kSource, kRestoration, "restored", 100));
  write_stage("prepared", receipt_of(kSource, kLaterRestoration, "prepared", 200));
  auto listed = list_recovery_history(kSource);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].operation_id, kLaterRestoration);
  EXPECT_EQ((*listed)[0].outcome, model::kRestorationUncertain);
  EXPECT_EQ((*listed)[1].outcome, "restored");

  struct Case {
    std::string label;
    std::string name;
    std::string error;
  };
  // Each stray sits beside two good restorations, and the listing fails as a whole instead of
  // leaving it out. The first has a well-formed name but an empty folder; the other two are
  // refused for the name.
  const Case cases[] = {
      {"no stage file", "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f", std::string(broker::kNoReadableReceiptText)},
      {"upper-case identity", "3C4D5E6F-7A8B-4C9D-8E1F-2A3B4C5D6E7F",
       std::string(model::kNonCanonicalRecoveryIdentityText)},
      {"not an identity", "notes", std::string(model::kInvalidRecoveryIdentityText)},
  };
  for (const Case& each : cases) {
    const auto stray = protected_store() / std::string(kSource) / "recovery" / each.name;
    std::filesystem::create_directories(stray);
    auto refused = list_recovery_history(kSource);
    ASSERT_FALSE(refused) << each.label;
    EXPECT_EQ(refused.error().text, each.error) << each.label;
    // Takes away the empty folder so that the next case meets only its own stray.
    std::filesystem::remove(stray);
  }
}

// Holds the history limit at its edge: 100 entries pass, and the 101st makes the call fail where a
// cut-off list might have been returned.
TEST_F(ProtectedRecordsTest, AHistoryOfAHundredRestorationsIsListedAndOneMoreIsRefused) {
  const auto recovery = protected_store() / std::string(kOtherSource) / "recovery";
  // Index 0 gives "00000001-0000-4000-8000-000000000000": 36 characters, plus one for the
  // terminator.
  const auto identity = [](int index) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", index + 1);
    return std::string(text);
  };
  // Writes the JSON straight to its place without using the receipt writer. Times rise with the
  // index, from 1000 to 1099 for the first hundred, so the newest entry is the last one added.
  const auto add = [&](int index) {
    const auto receipt = receipt_of(kOtherSource, identity(index), "prepared", 1'000 + index);
    std::filesystem::create_directories(recovery / receipt.operation_id);
    quillet::test::write_file(recovery / receipt.operation_id / "prepared.json", json::write(receipt));
  };
  for (int index = 0; index < 100; ++index) add(index);
  auto full = list_recovery_history(kOtherSource);
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(full->size(), 100u);
  EXPECT_EQ(full->front().created_at, 1'099u);

  add(100);
  EXPECT_EQ(list_recovery_history(kOtherSource).error().text, kHistoryLimitText);
}

TEST_F(ProtectedRecordsTest, TheCensusIsEmptyWithoutAFolderAndSkipsWhatIsNoOperationFolder) {
  // The fixture has already made the store folder, so it must go to reach the state of a machine
  // without one.
  std::filesystem::remove_all(protected_store());
  FixedClock clock(1'800'000'000);
  auto nothing = census_protected_operations(clock);
  ASSERT_TRUE(nothing) << nothing.error().text;
  // Apart from the time of the check, every field must equal its default.
  EXPECT_EQ(*nothing, (model::PendingOperations{.checked_at = 1'800'000'000}));

  // Four things the walk must pass over: the restore point folder with a child in it, a plain
  // file, an operation folder with no restorations, and a link whose name is no identity.
  std::filesystem::create_directories(protected_store() / "manual-restore-points" / "anything");
  quillet::test::write_file(protected_store() / "operation.lock", "");
  std::filesystem::create_directories(protected_store() / std::string(kSource));
  std::filesystem::create_directory_symlink(protected_store() / "manual-restore-points",
                                            protected_store() / "not-an-identity");
  auto skipped = census_protected_tree();
  ASSERT_TRUE(skipped) << skipped.error().text;
  EXPECT_TRUE(skipped->empty());

  // An unknown name on a real folder is an error, unlike the same kind of name on the link above.
  std::filesystem::create_directories(protected_store() / "Notes");
  EXPECT_EQ(census_protected_tree().error().text, model::kInvalidRecoveryIdentityText);
}

// Empty operation folders count towards the limit too, since none of these holds a record.
TEST_F(ProtectedRecordsTest, TheCensusTakesAThousandAndTwentyFourOperationFoldersAndNoMore) {
  for (int index = 0; index < 1'024; ++index) {
    char name[37];
    std::snprintf(name, sizeof name, "%08x-0000-4000-8000-000000000000", index + 1);
    std::filesystem::create_directory(protected_store() / name);
  }
  auto full = census_protected_tree();
  ASSERT_TRUE(full) << full.error().text;
  // The loop's names end at 00000400, so this one is new and makes 1,025 folders.
  std::filesystem::create_directory(protected_store() / "ffffffff-0000-4000-8000-000000000000");
  EXPECT_EQ(census_protected_tree().error().text, kTreeLimitText);
}

// Each case stores one settled receipt that asks for a restart, then describes the running boot
// and checks whether the census still waits.
TEST_F(ProtectedRecordsTest, RestorationsWaitForARestartUntilOneIsProvenAndUnsettledOnesAreNamed) {
  const std::uint64_t now = now_seconds();
  // Turns the dashed form into stored order: "0f8fad5b-d9cb-469f-a165-70867728950e" becomes
  // "5bad8f0fcbd99f46a16570867728950e". The last sixteen digits keep their order.
  const auto boot_hex = [](std::string_view canonical) {
    // The record's identifier bytes: the GUID's three leading fields least significant byte first.
    std::string digits;
    for (char c : canonical) {
      if (c != '-') digits += c;
    }
    std::string stored;
    for (int at : {6, 4, 2, 0, 10, 8, 14, 12}) stored += digits.substr(static_cast<std::size_t>(at), 2);
    return stored + digits.substr(16);
  };
  struct Case {
    std::string label;
    std::optional<std::string> recorded_boot;
    std::optional<std::uint64_t> recorded_uptime_ms;
    // Seconds before now at which the receipt was created.
    std::uint64_t created_ago = 0;
    // When the running boot began, as seconds before now; nothing for a boot whose identity cannot be read.
    std::optional<std::string> running_boot;
    std::uint64_t running_for = 0;
    bool pending = false;
  };
  // Two readable identities decide the matter, whatever the times say: in "another boot" the boot
  // began 3,600 s ago and the receipt is 60 s old, yet the differing identity proves a restart.
  // Without a pair to compare, a boot that began after the receipt proves one. So does a lower
  // uptime: 9,000,000 ms recorded is 9,000 s, more than the 3,600 s this boot has lasted. With no
  // proof, the restoration stays pending.
  const Case cases[] = {
      {"same boot", std::string(kBootNow), std::nullopt, 60, std::string(kBootNow), 3'600, true},
      {"another boot", std::string(kEarlierBoot), std::nullopt, 60, std::string(kBootNow), 3'600, false},
      {"upper-case identity, same boot", "0F8FAD5B-D9CB-469F-A165-70867728950E", std::nullopt, 60,
       std::string(kBootNow), 3'600, true},
      {"no identity, boot older than the receipt", std::nullopt, std::nullopt, 60, std::string(kBootNow), 3'600, true},
      {"no identity, boot began after the receipt", std::nullopt, std::nullopt, 7'200, std::string(kBootNow), 60,
       false},
      {"no identity, uptime went back", std::nullopt, 9'000'000u, 60, std::string(kBootNow), 3'600, false},
      {"running boot unnamed, boot older than the receipt", std::string(kEarlierBoot), std::nullopt, 60, std::nullopt,
       3'600, true},
  };
  for (const Case& each : cases) {
    // The writer never replaces a receipt, so the previous case's files must go before the same
    // identities are used again.
    std::filesystem::remove_all(protected_store() / std::string(kSource));
    // "zz" is not hex, so the running boot's identity cannot be read and only its start time is
    // left to judge by.
    set_boot(each.running_boot ? std::optional(boot_hex(*each.running_boot)) : std::optional(std::string("zz")),
             now - each.running_for);
    auto receipt = receipt_of(kSource, kRestoration, "pendingRestart", now - each.created_ago);
    receipt.reboot_required = true;
    receipt.boot_id = each.recorded_boot;
    receipt.uptime_ms = each.recorded_uptime_ms;
    write_stage("prepared", receipt);
    // The result stage settles the restoration; with the prepared receipt alone it would be
    // uncertain and appear among the unresolved ones.
    write_stage("result", receipt);
    FixedClock clock(now);
    auto census = census_protected_operations(clock);
    ASSERT_TRUE(census) << each.label << ": " << census.error().text;
    EXPECT_EQ(census->pending_restart_operation_ids.size(), each.pending ? 1u : 0u) << each.label;
    EXPECT_TRUE(census->unresolved_operation_ids.empty()) << each.label;
  }

  // Unsettled restorations of two installations, one listed once however often it is found.
  std::filesystem::remove_all(protected_store() / std::string(kSource));
  write_stage("prepared", receipt_of(kSource, kRestoration, "prepared", now));
  write_stage("prepared", receipt_of(kOtherSource, kLaterRestoration, "prepared", now));
  // The same restoration identity now lies under both installations, so three folders hold two
  // distinct identities.
  write_stage("prepared", receipt_of(kOtherSource, kRestoration, "prepared", now));
  FixedClock clock(now);
  auto census = census_protected_operations(clock);
  ASSERT_TRUE(census) << census.error().text;
  // The shared identity appears once, and the list is in ascending order of identity.
  EXPECT_EQ(census->unresolved_operation_ids,
            (std::vector<std::string>{std::string(kRestoration), std::string(kLaterRestoration)}));
  EXPECT_EQ(census->checked_at, now);
}

// One update record used word for word in both the journal and the result, so the two agree unless
// a test alters one. In the raw string, the doubled backslash is JSON's escape for a single one.
constexpr std::string_view kUpdate =
    R"({"id":"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201","title":"Net","provider":"Realtek",)"
    R"("hardwareId":"PCI\\VEN_10EC","deviceIds":["d"],"sizeBytes":1,"downloaded":true,"eulaAccepted":true,)"
    R"("eulaText":null,"backupInfs":[],"status":"installed","resultCode":2,"hResult":0,"rebootRequired":false,)"
    R"("beforeState":[{"deviceId":"d","inf":"oem1.inf","version":"1.0","provider":"Realtek","problemCode":0}],)"
    R"("afterState":[]})";

// The expected digest below is taken over these exact bytes, so even a change of spacing or field
// order here calls for a new digest.
std::string journal_text() {
  return R"({"schema":1,"operationId":")" + std::string(kSource) +
         R"(","createdAt":1700000000,"action":"install","status":"completed","message":"Done.","updates":[)" +
         std::string(kUpdate) +
         R"(],"deviceNames":["Unknown device"],"backups":[],"restorePointId":null,"rebootRequired":false})";
}

// Takes the update as a parameter so that a test can make the result disagree with the journal.
// Its bytes enter the digest as well.
std::string result_text(std::string_view update) {
  return R"({"operationId":")" + std::string(kSource) + R"(","action":"install","status":"completed","message":"",)" +
         R"("updates":[)" + std::string(update) + R"(],"recovery":[],"rebootRequired":false})";
}

TEST_F(ProtectedRecordsTest, AnInstallationsJournalAndFinalReceiptAreReadTogetherAndBoundByOneDigest) {
  const auto folder = protected_store() / std::string(kSource);
  std::filesystem::create_directories(folder);
  quillet::test::write_file(folder / "journal.json", journal_text());
  quillet::test::write_file(folder / "result.json", result_text(kUpdate));
  auto bundle = read_install_journal(kSource);
  ASSERT_TRUE(bundle) << bundle.error().text;
  EXPECT_EQ(bundle->journal.operation_id, kSource);
  // SHA-256 of the journal, NUL, "harnel-source-v1", NUL and the result, computed with Python's hashlib.
  EXPECT_EQ(bundle->source_digest, "4d49f0039e8dd0ab4dd45b167e33a8b5b88a239d502f80db64194f901eac5877");
  // The bundle keeps the journal's bytes as read, not a re-serialized form.
  EXPECT_EQ(bundle->journal_file.bytes, journal_text());

  std::string changed(kUpdate);
  // The first "installed" in the record is the status value. The text stays valid JSON, so the
  // refusal comes from the disagreement and not from parsing.
  changed.replace(changed.find("installed"), 9, "failed");
  quillet::test::write_file(folder / "result.json", result_text(changed));
  EXPECT_EQ(read_install_journal(kSource).error().text,
            "The protected journal and final installation receipt do not agree. Inspect the uncertain operation "
            "before restoration.");
  // An empty file is refused for its size, with no parsing error reported.
  quillet::test::write_file(folder / "result.json", "");
  EXPECT_EQ(read_install_journal(kSource).error().text, broker::kProtectedRecordSizeText);
  // The result file is still empty at this point, but the error concerns the identity, so the
  // spelling is judged before any record is read.
  EXPECT_EQ(read_install_journal("7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D").error().text,
            model::kNonCanonicalRecoveryIdentityText);
}

}  // namespace protected_records_cases
}  // namespace quillet::recovery
