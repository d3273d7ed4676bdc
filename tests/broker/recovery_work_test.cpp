/*
 * Runs the protected recovery worker against a machine made of files and checks which receipts it
 * writes, reads back and refuses. Restore points go through the whole worker, with the script
 * either running or replaced by a canned answer, while restoration receipts are written by the
 * tests and only read by the worker. The fixture holds the host services, the counted lease and
 * the folder permissions that the tests share. Folders that a test creates itself must be given
 * protected permissions before the worker is asked about them.
 */
#include "broker/recovery_work.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "broker_fakes.h"
#include "json/record.h"
#include "model/operations/operation_identity.h"
#include "platform/linux/test_seams.h"
#include "windows_services/counting_coordination.h"
#include "windows_services/machine_fixture.h"
#include "windows_services/protected_store.h"

namespace quillet::broker {
namespace {

namespace fakes = test_fakes;

constexpr std::string_view kStoreWindows = "C:\\ProgramData\\Velmora\\Harnel";
constexpr std::string_view kSourceOperation = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kRestoration = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";

class ProtectedRecoveryWorkTest : public quillet::test::MachineFixture {
 protected:
  ProtectedRecoveryWorkTest() {
    register_program_data();
    EXPECT_TRUE(root_.write_restart({}));
  }

  // Folders of the store as the scripts make them: owned by Administrators, written by nobody else.
  void protect(std::initializer_list<std::string> windows_folders) {
    // Entries add up in `security_`, and the whole store is written out again, so a second call
    // keeps the folders named by the first. Each level of a path is listed by its callers, from
    // the vendor folder down to the operation.
    for (const std::string& folder : windows_folders)
      security_.objects[folder] = quillet::test::protected_store_security();
    ASSERT_TRUE(root_.write_object_security(security_));
  }

  // The host uses the system clock, so the review has to begin at the present second to be inside
  // its window. A fixed time like the one in the receipts below would be refused as expired.
  static model::RestorePointRequest reviewed_now(std::string id) {
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    return {std::move(id), now, now + model::kRestorePointReviewSeconds, true};
  }

  // One restoration's receipt of `stage`, as the executor writes it.
  void write_receipt(std::string_view stage, std::string_view outcome, std::string_view operation = kRestoration) {
    // `operation` changes only the identity inside the receipt. The folder is that of
    // `kRestoration` in either case, and `stage` gives the file its name, so `result` ends up in
    // `result.json`.
    const model::RecoveryResult receipt{.schema = 1,
                                        .operation_id = std::string(operation),
                                        .source_operation_id = std::string(kSourceOperation),
                                        .target_key = std::string(64, 'd'),
                                        .created_at = 1'700'000'000,
                                        .outcome = std::string(outcome),
                                        .message = "Stage " + std::string(stage) + ".",
                                        .restore_point_id = 4,
                                        .reviewed_digest = std::string(64, 'e')};
    const auto folder = protected_store() / std::string(kSourceOperation) / "recovery" / std::string(kRestoration);
    std::filesystem::create_directories(folder);
    quillet::test::write_file(folder / (std::string(stage) + ".json"), json::write(receipt));
  }

  platform::ObjectSecurityStore security_ = platform::default_object_security();
  fakes::ListedInstallation installation_{"C:\\Program Files\\Quillet Driver\\quillet-driver.exe", {}};
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  // Members are built in the order they are declared. The host takes the installation, clocks and
  // sleeper, and the worker takes the host and the lease counter, so moving one of them below its
  // user would hand over an object not yet built.
  BrokerHost host_{
      .installation = installation_, .wall_clock = wall_, .monotonic_clock = monotonic_, .sleeper = sleeper_};
  quillet::test::CountingCoordination coordination_;
  ProtectedRecoveryWork work_{host_, coordination_};
};

TEST_F(ProtectedRecoveryWorkTest, ARestorePointIsCreatedOnceAndItsReceiptIsWhatTheLauncherReads) {
  const auto request = reviewed_now("6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  auto outcome = work_.run_restore_point_worker(request);
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(outcome->status, model::RestorePointStatus::Created);
  EXPECT_TRUE(outcome->restore_point_id);
  // The worker's lease, then the one each phase of the script joins.
  EXPECT_EQ(coordination_.acquired, 3);
  // Reading goes through the stored file, so equality here shows that the launcher gets the same
  // answer the worker returned directly.
  auto read_back = work_.read_restore_point_receipt(request.operation_id);
  ASSERT_TRUE(read_back) << read_back.error().text;
  EXPECT_EQ(*read_back, *outcome);

  // The same review never reaches Windows twice: its folder already exists.
  auto replay = work_.run_restore_point_worker(request);
  ASSERT_FALSE(replay);
  // Counts the points the machine recorded, which shows that the replay was refused before a
  // second one was made and not merely reported as failed.
  EXPECT_EQ(nlohmann::json::parse(quillet::test::read_file(root_.file("restore-points.json")))["points"].size(), 1u);
  // A receipt of another operation is not read as this one's.
  auto other = work_.read_restore_point_receipt("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
  EXPECT_FALSE(other);
}

TEST_F(ProtectedRecoveryWorkTest, NothingIsPreparedWhileWindowsUpdateIsBusyTheLeaseIsHeldOrTheReviewIsOver) {
  struct Case {
    std::string label;
    bool installer_busy = false;
    bool lease_busy = false;
    std::uint64_t review_age = 0;
    std::string error;
  };
  // Each row breaks one condition and leaves the others good, so the expected text can come from
  // that condition alone.
  const Case cases[] = {
      {"installer busy", true, false, 0, std::string(kWindowsUpdateBusyText)},
      {"lease held", false, true, 0, "Another driver or system operation is running."},
      {"review over", false, false, model::kRestorePointReviewSeconds,
       "The restore-point review expired or its time is invalid. Review it again."},
  };
  for (const Case& each : cases) {
    // Both switches are written for each row, since a busy installer or lease left over from the
    // row before would answer in place of the condition under test.
    ASSERT_TRUE(root_.write_restart({.installer_busy = each.installer_busy}));
    coordination_.busy = each.lease_busy;
    auto request = reviewed_now("3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f");
    // Both ends move back by the full window, so its length stays valid and `expires_at` falls on
    // the second the request was built. The refusal therefore comes from the age of the review and
    // not from its shape.
    request.reviewed_at -= each.review_age;
    request.expires_at -= each.review_age;
    auto refused = work_.run_restore_point_worker(request);
    ASSERT_FALSE(refused) << each.label;
    EXPECT_EQ(refused.error().text, each.error) << each.label;
    // The refusal must come before the folder is made, because an existing folder blocks a later
    // run of the same operation. It also lets the three rows share one identity.
    EXPECT_FALSE(std::filesystem::exists(protected_store() / "manual-restore-points")) << each.label;
  }
}

TEST_F(ProtectedRecoveryWorkTest, AScriptThatLeavesNoReceiptIsAnsweredByTheWorkersOwnAndNeverReplacesOne) {
  // The script answers as if it had run and writes nothing; the folder and journal are those of a setup.
  platform::PowerShellFault silent;
  // This answer stands in for the script, so its own check for an existing folder does not run and
  // the prepared folder below is no obstacle.
  silent.standard_output = R"({"prepared":true})";
  set_fault("manual_restore_point", silent);
  const auto request = reviewed_now("4d5e6f7a-8b9c-4d0e-9f1a-2b3c4d5e6f7a");
  const auto folder = protected_store() / "manual-restore-points" / request.operation_id;
  std::filesystem::create_directories(folder);
  quillet::test::write_file(folder / "journal.json", "{}");
  const std::string points = std::string(kStoreWindows) + "\\manual-restore-points";
  protect({"C:\\ProgramData\\Velmora", std::string(kStoreWindows), points, points + "\\" + request.operation_id});

  auto outcome = work_.run_restore_point_worker(request);
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(outcome->status, model::RestorePointStatus::Unavailable);
  // An answer without a receipt proves neither success nor failure, so the worker's own receipt
  // has to leave open that a point exists.
  EXPECT_TRUE(outcome->may_have_created);
  EXPECT_EQ(outcome->message,
            "Windows returned no valid protected restore-point receipt. A point may have been created. Inspect Windows "
            "System Protection before starting another request.");
  auto read_back = work_.read_restore_point_receipt(request.operation_id);
  ASSERT_TRUE(read_back) << read_back.error().text;
  EXPECT_EQ(*read_back, *outcome);

  // An invalid receipt already there is left as it is, and the answer says the result is uncertain.
  quillet::test::write_file(folder / "result.json", "{}");
  // The first run left a valid receipt which the test has just overwritten with `{}`. The worker
  // must neither accept it nor write its own over it, as that would destroy what was recorded.
  auto uncertain = work_.run_restore_point_worker(request);
  ASSERT_FALSE(uncertain);
  EXPECT_EQ(uncertain.error().text, kResultUncertainText);
  EXPECT_EQ(quillet::test::read_file(folder / "result.json"), "{}");
}

// The worker runs in a child that stops itself a few bytes into its own receipt
// and is then killed, as a crash or power loss would end it.
TEST_F(ProtectedRecoveryWorkTest, AWorkerKilledInsideItsOwnReceiptLeavesNoTornReceipt) {
  platform::PowerShellFault silent;
  silent.standard_output = R"({"prepared":true})";
  set_fault("manual_restore_point", silent);
  const auto request = reviewed_now("5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
  const auto folder = protected_store() / "manual-restore-points" / request.operation_id;
  std::filesystem::create_directories(folder);
  quillet::test::write_file(folder / "journal.json", "{}");
  const std::string points = std::string(kStoreWindows) + "\\manual-restore-points";
  protect({"C:\\ProgramData\\Velmora", std::string(kStoreWindows), points, points + "\\" + request.operation_id});
  // Looks for any file besides the journal instead of `result.json`, because the receipt is begun
  // under another name.
  const auto receipt_begun = [&folder] {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename() != "journal.json") return true;
    }
    return false;
  };

  // A real process is needed, since an exception would unwind and run cleanup that a kill does not
  // allow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook limits each write to eight bytes. On its first call nothing has been written, so
    // eight bytes go out; on the next, `written` is above zero and the child stops with the
    // receipt incomplete.
    platform::test_seam::WriteHook hook([&receipt_begun](std::size_t written) -> std::size_t {
      // Both conditions matter: the folder check keeps a short write to some other file from
      // stopping the child before the receipt is begun.
      if (written > 0 && receipt_begun()) ::raise(SIGSTOP);
      return 8;
    });
    (void)work_.run_restore_point_worker(request);
    ::_exit(0);
  }
  int status = 0;
  // `WUNTRACED` makes the wait return for a stopped child. Had the hook not fired, the child would
  // have exited and the next assertion would fail instead of the test hanging.
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  ::kill(child, SIGKILL);
  // The second wait collects the killed child, so its end is certain before the folder is
  // inspected.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Eight bytes reached the disk, under a name no reader takes for the receipt.
  EXPECT_FALSE(std::filesystem::exists(folder / "result.json"));
}

TEST_F(ProtectedRecoveryWorkTest, TheMostAdvancedRestorationReceiptIsReadAndAnUnfinishedOneIsUncertain) {
  const std::string source = std::string(kStoreWindows) + "\\" + std::string(kSourceOperation);
  write_receipt("prepared", "prepared");
  write_receipt("protected", "protected");
  protect({"C:\\ProgramData\\Velmora", std::string(kStoreWindows), source, source + "\\recovery",
           source + "\\recovery\\" + std::string(kRestoration)});

  // Two stage receipts exist but no `result.json`, so the outcome and message are replaced by the
  // uncertain ones, while the restore point number 4 is kept from the receipt.
  auto unfinished = work_.read_operation_recovery_receipt(kSourceOperation, kRestoration);
  ASSERT_TRUE(unfinished) << unfinished.error().text;
  EXPECT_EQ(unfinished->outcome, model::kRestorationUncertain);
  EXPECT_EQ(unfinished->message, model::kNoFinalReceiptMessage);
  EXPECT_EQ(unfinished->restore_point_id, 4u);

  write_receipt("result", "restored");
  auto finished = work_.read_operation_recovery_receipt(kSourceOperation, kRestoration);
  ASSERT_TRUE(finished) << finished.error().text;
  EXPECT_EQ(finished->outcome, "restored");
  EXPECT_EQ(finished->message, "Stage result.");

  struct Case {
    std::string label;
    std::string result;
    std::string error;
  };
  // The empty and the oversized file get the same size text, the latter being one byte over the
  // limit, so size is judged before the content is parsed. The last row is a well-formed receipt
  // whose operation differs from the folder it lies in.
  const Case cases[] = {
      {"empty", "", std::string(kProtectedRecordSizeText)},
      {"too long", std::string(model::kMaxRecoveryReceiptBytes + 1, ' '), std::string(kProtectedRecordSizeText)},
      {"another restoration",
       json::write(model::RecoveryResult{.schema = 1,
                                         .operation_id = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b",
                                         .source_operation_id = std::string(kSourceOperation),
                                         .outcome = "restored",
                                         .message = "Other."}),
       "The recovery receipt does not match the requested operation."},
  };
  const auto result =
      protected_store() / std::string(kSourceOperation) / "recovery" / std::string(kRestoration) / "result.json";
  for (const Case& each : cases) {
    quillet::test::write_file(result, each.result);
    auto refused = work_.read_operation_recovery_receipt(kSourceOperation, kRestoration);
    ASSERT_FALSE(refused) << each.label;
    EXPECT_EQ(refused.error().text, each.error) << each.label;
  }
  // The stage files are still in place, so this refusal rests on the form of the identity alone.
  EXPECT_EQ(work_.read_operation_recovery_receipt(kSourceOperation, "not-an-identity").error().text,
            model::kInvalidRecoveryIdentityText);
}

TEST_F(ProtectedRecoveryWorkTest, ARestorationIsRefusedBeforeAnythingChanges) {
  // The request is left at its defaults, yet the answer names the executor, and the empty call log
  // shows that no script was reached.
  auto refused = work_.execute_protected_operation(model::RecoveryRequest{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kRestorationExecutorUnavailableText);
  EXPECT_TRUE(logged_calls().empty());
}

}  // namespace
}  // namespace quillet::broker
