// The elevated executor over a machine root: a monitor whose previous driver
// is still staged is put back through the real device-setup stand-in, with a
// receipt at every stage, and a run that cannot go on leaves its last stage.

#include "recovery/restoration_executor.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "engine/engine_harness.h"
#include "json/record.h"
#include "native_devices/recorded_device.h"
#include "platform/linux/test_seams.h"
#include "recovery/protected_census.h"
#include "recovery/recovery_history.h"
#include "recovery/restoration_attempts.h"
#include "recovery/restoration_plan.h"
#include "recovery/restoration_results.h"
#include "recovery/restoration_settlement.h"
#include "windows_services/counting_coordination.h"
#include "windows_services/machine_fixture.h"

namespace quillet::recovery {
namespace executor_cases {

constexpr std::string_view kStoreWindows = "C:\\ProgramData\\Velmora\\Harnel";
// Names the source operation, and with it the folder in the protected store that holds its
// journal, its result and the recovery folder below it.
constexpr std::string_view kSource = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kRestoration = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";
constexpr std::string_view kMonitor = "DISPLAY\\VEL2701\\5&2a1b3c4d&0&UID4352";
constexpr std::string_view kMonitorClass = "{4d36e96e-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kPackageFolder = "vel2701.inf_amd64_0a1b2c3d4e5f6a7b";

// Builds the INF text for one version. The staged package, its expected hash and the recorded
// backup hash all come from this function, so an edit here changes them together and they keep
// matching. The model line must keep MONITOR\VEL2701, the hardware id given to the monitor in the
// fixture.
std::string monitor_inf(const std::string& version) {
  return "[Version]\nSignature = \"$WINDOWS NT$\"\nClass = Monitor\nClassGuid = " + std::string(kMonitorClass) +
         "\nProvider = %Vendor%\nDriverVer = 03/01/2024," + version +
         "\nCatalogFile = vel2701.cat\n\n[Manufacturer]\n%Vendor% = Vendor, NTamd64\n\n[Vendor.NTamd64]\n"
         "%Desc% = VEL2701.Install, MONITOR\\VEL2701\n\n[Strings]\nVendor = \"Velmora\"\nDesc = \"Velmora 27 "
         "Monitor\"\n";
}

// Answers every installation check with success, so no test here depends on how the test binary is
// signed or where it lies. The null holds mean that nothing is kept locked.
class SignedInstallation final : public broker::InstallationTrust {
 public:
  Result<std::filesystem::path> current_executable() override { return std::filesystem::path("/installed"); }
  Result<broker::HeldInstallation> require_protected_installation(const std::filesystem::path& executable) override {
    return broker::HeldInstallation{.executable = executable, .hold = nullptr};
  }
  Result<std::shared_ptr<const void>> verify_own_installation() override { return nullptr; }
  Result<std::shared_ptr<const void>> verify_publisher(const std::filesystem::path&) override { return nullptr; }
};

class OpenGate final : public windows_services::DriverChangeGate {
 public:
  Result<void> check_driver_change() override { return {}; }
};

// The review's proofs as a test sets them; the safeguard writes its receipt as the real one does.
class ScriptedProof final : public RestorationProof {
 public:
  Result<std::shared_ptr<const void>> verify_recorded_backup(const SourceBundle&, std::string_view) override {
    return nullptr;
  }
  // The tests set this digest to agree or disagree with the reviewed_digest of the request, which
  // stands for a review that still holds or no longer does.
  Result<std::string> plan_digest(const SourceBundle&, const native_devices::RecordedDeviceInspection&) override {
    return digest;
  }
  Result<std::shared_ptr<const void>> protect_before_restoration(const SafeguardInputs& inputs,
                                                                 model::RecoveryResult& result) override {
    // Leaves before the receipt is written and before result is touched, so the caller's result
    // still describes the prepared stage.
    if (protection_failure) return fail(*protection_failure);
    // Works on a copy, so result moves to the protected stage only once its receipt is on disk. If
    // the write fails, the caller keeps the earlier stage.
    model::RecoveryResult protected_stage = result;
    protected_stage.restore_point_id = 9;
    protected_stage.outcome = std::string(model::kRestorationProtected);
    protected_stage.message = std::string(model::kProtectedWithNewPointMessage);
    auto written =
        write_recovery_receipt(inputs.restoration_folder.host, model::kRestorationProtected, protected_stage);
    if (!written) return fail(written.error());
    result = std::move(protected_stage);
    return nullptr;
  }
  // The same 64 characters that request() sends as reviewed_digest, so a run passes the review
  // unless a test changes one of them.
  std::string digest = std::string(64, 'e');
  std::optional<std::string> protection_failure;
};

class RestorationExecutorTest : public quillet::test::MachineFixture {
 protected:
  RestorationExecutorTest() {
    register_program_data();
    security_.objects["C:\\ProgramData\\Velmora"] = quillet::test::protected_store_security();
    security_.objects[std::string(kStoreWindows)] = quillet::test::protected_store_security();
    EXPECT_TRUE(root_.write_object_security(security_));
    ::setenv("QUILLET_ELEVATED_TOKEN", "1", 1);

    platform::DeviceNode monitor;
    monitor.id = kMonitor;
    monitor.device_class = "Monitor";
    monitor.class_guid = std::string(kMonitorClass);
    monitor.hardware_ids = {"MONITOR\\VEL2701"};
    monitor.present = true;
    // Version and INF repeat the afterState that write_source records, so the device is seen in
    // the state the installation left it in.
    monitor.driver = platform::DriverNode{.version = "2.1.0.0",
                                          .provider = "Velmora",
                                          .inf = "oem20.inf",
                                          .section = "VEL2701.Install",
                                          .driver_key = std::string(kMonitorClass) + "\\0003"};
    tree_.devices.push_back(monitor);
    platform::DriverStoreState store;
    stage(store, std::string(kPackageFolder), "oem12.inf", monitor_inf("2.0.0.0"));
    stage(store, "vel2701.inf_amd64_9f8e7d6c5b4a3f2e", "oem20.inf", monitor_inf("2.1.0.0"));
    EXPECT_TRUE(root_.write_devices(tree_));
    // stage() only adds packages to the store object in memory, so the store is written after both
    // calls.
    EXPECT_TRUE(root_.write_driver_store(store));
    write_source();

    const std::string inf_text = monitor_inf("2.0.0.0");
    staged_.authenticated = true;
    staged_.effects.class_guid = std::string(kMonitorClass);
    staged_.effects.within_minimal_inf_subset = true;
    staged_.files = {{"vel2701.inf", inf_text.size(), base::sha256_hex(inf_text)},
                     {"vel2701.cat", 7, base::sha256_hex("payload")}};
    // The lambda captures the fixture and copies staged_ when it is called, so a change a test
    // makes to staged_ beforehand is seen.
    native_.resolve_driver_store_inf = [this](const std::filesystem::path&,
                                              std::string_view) -> Result<native_devices::StagedPackageInspection> {
      return native_devices::StagedPackageInspection{staged_, nullptr};
    };
    // This check and the next one are answered with plain success, which keeps file holds and the
    // comparison of the published INF out of these tests.
    native_.check_trusted_boundary = [](const std::filesystem::path&,
                                        const std::filesystem::path&) -> Result<native_devices::InfHold> {
      return native_devices::InfHold{};
    };
    native_.verify_published_inf_copy = [](const native_devices::StagedPackageInspection&,
                                           const native_devices::InfHold&,
                                           const std::filesystem::path&) -> Result<void> { return {}; };
  }
  // The environment variable and the device call hook belong to the process, not to the fixture.
  // Left in place they would reach the next test, for example as an install that is still refused.
  ~RestorationExecutorTest() override {
    ::unsetenv("QUILLET_ELEVATED_TOKEN");
    platform::test_seam::set_device_call_hook({});
  }

  // Puts a package in both places Windows keeps it: its own driver store folder and the published
  // copy under the INF directory, with identical text. The entry added to store ties the two
  // together.
  void stage(platform::DriverStoreState& store, const std::string& folder, const std::string& published,
             const std::string& text) {
    const auto package = root_.driver_store_directory() / folder;
    std::filesystem::create_directories(package);
    quillet::test::write_file(package / "vel2701.inf", text);
    quillet::test::write_file(package / "vel2701.cat", "payload");
    quillet::test::write_file(root_.inf_directory() / published, text);
    store.packages.push_back({folder, "vel2701.inf", published});
  }

  // The journal and final receipt of the installation that took the monitor from 2.0 to 2.1.
  void write_source() {
    // Uses the old version's text, because the backup is of the driver that was replaced and not
    // of the one now running.
    const std::string inf_text = monitor_inf("2.0.0.0");
    // One update text goes into both the journal and the result, so the two records agree on it.
    // Its beforeState is the restoration's target and its afterState is the driver the device runs
    // now.
    const std::string update =
        R"({"id":"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201","title":"Velmora monitor","provider":"Velmora",)"
        R"("hardwareId":"MONITOR\\VEL2701","deviceIds":["DISPLAY\\VEL2701\\5&2a1b3c4d&0&UID4352"],"sizeBytes":1,)"
        R"("downloaded":true,"eulaAccepted":true,"eulaText":null,"backupInfs":["oem12.inf"],"status":"installed",)"
        R"("resultCode":2,"hResult":0,"rebootRequired":false,)"
        R"("beforeState":[{"deviceId":"DISPLAY\\VEL2701\\5&2a1b3c4d&0&UID4352","inf":"oem12.inf","version":"2.0.0.0",)"
        R"("provider":"Velmora","problemCode":0}],)"
        R"("afterState":[{"deviceId":"DISPLAY\\VEL2701\\5&2a1b3c4d&0&UID4352","inf":"oem20.inf","version":"2.1.0.0",)"
        R"("provider":"Velmora","problemCode":0}]})";
    const std::string backups = R"([{"relativePath":"backup\\oem12\\vel2701.inf","sizeBytes":)" +
                                std::to_string(inf_text.size()) + R"(,"sha256":")" + base::sha256_hex(inf_text) +
                                R"("},{"relativePath":"backup\\oem12\\vel2701.cat","sizeBytes":7,"sha256":")" +
                                base::sha256_hex("payload") + R"("}])";
    const auto folder = protected_store() / std::string(kSource);
    std::filesystem::create_directories(folder);
    quillet::test::write_file(folder / "journal.json",
                              R"({"schema":1,"operationId":")" + std::string(kSource) +
                                  R"(","createdAt":1700000000,"action":"install","status":"completed",)"
                                  R"("message":"Done.","updates":[)" +
                                  update + R"(],"deviceNames":["Velmora monitor"],"backups":)" + backups +
                                  R"(,"restorePointId":3,"rebootRequired":false})");
    quillet::test::write_file(folder / "result.json",
                              R"({"operationId":")" + std::string(kSource) +
                                  R"(","action":"install","status":"completed","message":"","updates":[)" + update +
                                  R"(],"recovery":[],"rebootRequired":false})");
  }

  // Built anew on each call with the same operation ids. The review lies one second in the past
  // and the expiry is counted from that moment, so the request is within its time when it is
  // executed at once.
  model::RecoveryRequest request() {
    const std::uint64_t now = wall_.now_unix_seconds();
    return {.operation_id = std::string(kRestoration),
            .source_operation_id = std::string(kSource),
            .target_key = model::recovery_target_key(kMonitor),
            .reviewed_digest = std::string(64, 'e'),
            .reviewed_at = now - 1,
            .expires_at = now - 1 + model::kRestorationReviewSeconds,
            .confirmed = true};
  }

  Result<model::RecoveryResult> execute() { return execute_protected_restoration(request(), services_); }

  // Lists the receipts found on disk in the order of kRecoveryReceiptStages, not in the order they
  // were written. It shows which stages a run left behind, and gives an empty list when the folder
  // does not exist.
  std::vector<std::string> stages() const {
    std::vector<std::string> names;
    const auto folder = protected_store() / std::string(kSource) / "recovery" / std::string(kRestoration);
    for (std::string_view stage : model::kRecoveryReceiptStages) {
      if (std::filesystem::exists(folder / (std::string(stage) + ".json"))) names.emplace_back(stage);
    }
    return names;
  }

  // Asks the simulated machine and not the receipt, so a test can tell what was recorded from what
  // really happened to the device. A failed observation fails the test and gives an empty state.
  model::DriverState live() {
    auto observed = native_devices::observe_recorded_device(kMonitor);
    EXPECT_TRUE(observed) << observed.error().text;
    return observed ? *observed : model::DriverState{};
  }

  platform::ObjectSecurityStore security_ = platform::default_object_security();
  // The monitor running the installed 2.1 driver.
  platform::DeviceTree tree_;
  // What the resolver callback reports for the staged package; the constructor fills it in.
  catalog_readers::CatalogSignature staged_;
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  SignedInstallation installation_;
  // Members are initialised in the order of their declaration, so the clocks, the sleeper and the
  // installation must stay above host_, and everything services_ names must stay above services_.
  broker::BrokerHost host_{
      .installation = installation_, .wall_clock = wall_, .monotonic_clock = monotonic_, .sleeper = sleeper_};
  quillet::test::CountingCoordination coordination_;
  OpenGate gate_;
  native_devices::RestorationServices native_;
  ScriptedProof proof_;
  ExecutorServices services_{
      .host = host_, .coordination = coordination_, .change_gate = gate_, .native = native_, .proof = proof_};
};

// Sees the restoration's device through the real health observation, on the engine's clock.
class HealthObserver final : public RestorationObserver {
 public:
  explicit HealthObserver(base::WallClock& clock) : clock_(clock) {}
  Result<model::RecoveryResult> observe_restoration_health(std::string_view source_operation_id,
                                                           std::string_view operation_id) override {
    // The qualifier is needed: inside the class the plain name finds this two-argument member,
    // which hides the namespace function that also takes the clock.
    return recovery::observe_restoration_health(clock_, source_operation_id, operation_id);
  }

 private:
  base::WallClock& clock_;
};

// A worker stopped after any stage leaves its last receipt; the logged attempt
// and the unsettled receipt refuse every further change until the restoration
// is reconciled, and the reconciliation vouches for a minute only.
TEST_F(RestorationExecutorTest, AWorkerStoppedAtAnyStageIsSettledOnlyByAFreshReconciliation) {
  engine::test_support::EngineHarness harness;
  auto engine = harness.open_ok();
  HealthObserver observer(harness.clock);
  // Takes a new census of the protected tree on each call, so it sees receipts written since the
  // last one. An empty string means that nothing is unsettled.
  const auto settlement = [&]() -> std::string {
    auto settled = reconcile_protected_restoration(*engine, census_protected_tree(), observer);
    return settled ? "" : settled.error().text;
  };
  const std::vector<std::string_view> stopped_after = {"prepared", "protected", "installing"};
  std::vector<std::string> settled;
  for (std::size_t stage = 0; stage < stopped_after.size(); ++stage) {
    SCOPED_TRACE(stopped_after[stage]);
    // Gives each stage its own restoration, nth(300) to nth(302), under the one source operation.
    const std::string restoration = engine::test_support::CountingUuids::nth(300 + stage);
    // Logs the attempt before any receipt exists. This covers a worker that stops before its first
    // write: the log alone is enough to refuse further changes.
    ASSERT_TRUE(add_recovery_attempt(harness.app_dir(), {.source_operation_id = std::string(kSource),
                                                         .operation_id = restoration,
                                                         .created_at = engine::test_support::kStartTime}));
    EXPECT_EQ(settlement(), unread_attempt_text(restoration)) << "the worker has not written a receipt yet";

    model::RecoveryResult receipt{.schema = 1,
                                  .operation_id = restoration,
                                  .source_operation_id = std::string(kSource),
                                  .target_key = model::recovery_target_key(kMonitor),
                                  .created_at = engine::test_support::kStartTime,
                                  .before_state = {std::string(kMonitor), "oem20.inf", "2.1.0.0", "Velmora", 0},
                                  .target_state = {std::string(kMonitor), "oem12.inf", "2.0.0.0", "Velmora", 0},
                                  .reviewed_digest = std::string(64, 'e')};
    const auto folder = protected_store() / std::string(kSource) / "recovery" / restoration;
    std::filesystem::create_directories(folder);
    // Writes the receipts up to and including the stage the worker reached. For "installing", with
    // index 2, that is prepared, protected and installing, but no final result.
    for (std::size_t each = 0; each <= stage; ++each) {
      receipt.outcome = std::string(stopped_after[each]);
      ASSERT_TRUE(write_recovery_receipt(folder, stopped_after[each], receipt));
    }
    EXPECT_EQ(settlement(), unresolved_restoration_text(restoration));

    auto reconciled = check_restoration_result(*engine, kSource, restoration, observer);
    ASSERT_TRUE(reconciled) << reconciled.error().text;
    // Without a final receipt the outcome stays uncertain, although the device was observed. The
    // observation is reported separately, and it finds the prior state because the monitor still
    // runs 2.1.0.0.
    EXPECT_EQ(reconciled->outcome, "uncertain");
    EXPECT_EQ(reconciled->observation_status, "priorStateObserved");
    // A reconciled restoration leaves the attempt log, and from then on its receipts and the
    // observation speak for it.
    EXPECT_TRUE(read_recovery_attempts(harness.app_dir())->attempts.empty());
    EXPECT_EQ(settlement(), "");

    // One second past the limit is enough to make the observation stale. Settlement then refuses
    // with its own text, not with the one for an unresolved restoration.
    harness.clock.advance(std::chrono::seconds(kReconciliationFreshSeconds + 1));
    EXPECT_EQ(settlement(), kReconciliationStaleText);
    // Every stopped restoration so far is settled again before the next one begins.
    settled.push_back(restoration);
    // Moving the clock also made the observations of earlier stages stale. They are renewed here
    // so that the next pass starts with nothing unsettled but its own restoration.
    for (const std::string& each : settled) ASSERT_TRUE(check_restoration_result(*engine, kSource, each, observer));
  }
}

TEST_F(RestorationExecutorTest, TheRecordedPreviousDriverIsPutBackWithAReceiptAtEveryStage) {
  auto restored = execute();
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(restored->outcome, "restored");
  EXPECT_EQ(restored->message, model::kRestoredMessage);
  // The number that ScriptedProof puts into the protected stage, which shows that later stages
  // carry it on to the final receipt.
  EXPECT_EQ(restored->restore_point_id, 9u);
  ASSERT_TRUE(restored->observed_state);
  EXPECT_EQ(restored->observed_state->inf, "oem12.inf");
  EXPECT_EQ(live().version, "2.0.0.0");
  EXPECT_EQ(stages(), (std::vector<std::string>{"prepared", "protected", "installing", "result"}));
  // One run takes the machine lease once for all its stages.
  EXPECT_EQ(coordination_.acquired, 1);
  auto receipt = broker::read_recovery_receipt(kSource, kRestoration);
  ASSERT_TRUE(receipt) << receipt.error().text;
  // The returned result and the receipt on disk must be equal, because a caller that loses the
  // answer has the receipt to go by.
  EXPECT_EQ(*receipt, *restored);

  // The identity is consumed: the same request stops before anything is
  // written, even with the device back at the installed driver.
  ASSERT_TRUE(root_.write_devices(tree_));
  auto again = execute();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kOperationExistsText);
}

TEST_F(RestorationExecutorTest, NothingIsWrittenWhenTheReviewNoLongerHolds) {
  // The request still carries 64 times 'e', so the recomputed digest differs from the reviewed
  // one. The run returns an error without even a prepared receipt, so its identity is not used up.
  proof_.digest = std::string(64, 'f');
  auto refused = execute();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kEvidenceChangedText);
  EXPECT_TRUE(stages().empty());

  // Sets the digest right again, so the missing token is the one thing left to refuse the second
  // run.
  proof_.digest = std::string(64, 'e');
  ::setenv("QUILLET_ELEVATED_TOKEN", "0", 1);
  refused = execute();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kElevationRequiredText);
  // The single lease was taken by the first run, whose digest was refused while it had the lease.
  // The run without the token adds none.
  EXPECT_EQ(coordination_.acquired, 1) << "the lease is taken only after the token check";
  EXPECT_TRUE(stages().empty());
}

TEST_F(RestorationExecutorTest, AFailureAfterTheIdentityIsConsumedBecomesAFinalReceipt) {
  proof_.protection_failure = "Cannot export the current driver.";
  auto unprotected = execute();
  // From the prepared receipt on, a failure comes back as a result with the outcome "failed" and
  // not as an error, so callers must look at the outcome too.
  ASSERT_TRUE(unprotected) << unprotected.error().text;
  EXPECT_EQ(unprotected->outcome, "failed");
  EXPECT_EQ(unprotected->message, "Cannot export the current driver.");
  ASSERT_TRUE(unprotected->observed_state);
  EXPECT_EQ(unprotected->observed_state->inf, "oem20.inf");
  // The protected and installing stages are missing because protection failed before either could
  // be written; the final result follows prepared directly.
  EXPECT_EQ(stages(), (std::vector<std::string>{"prepared", "result"}));
  EXPECT_EQ(live().version, "2.1.0.0");
}

TEST_F(RestorationExecutorTest, WindowsRefusingTheInstallIsAFailedReceiptWithItsError) {
  // The hook gives an error code per call, and zero lets the call go on. Only DiInstallDevice is
  // refused, so the steps before it run normally.
  platform::test_seam::set_device_call_hook(
      [](std::string_view call) { return call == "DiInstallDevice" ? 1'460u : 0u; });
  auto refused = execute();
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_EQ(refused->outcome, "failed");
  EXPECT_EQ(refused->message, model::kWindowsRejectedMessage);
  // The code from the hook arrives in the receipt unchanged, beside the general message.
  EXPECT_EQ(refused->windows_error, 1'460u);
  EXPECT_FALSE(refused->reboot_required);
  // The installing receipt is written before Windows is asked, so it exists even though the
  // install was refused.
  EXPECT_EQ(stages(), (std::vector<std::string>{"prepared", "protected", "installing", "result"}));
}

}  // namespace executor_cases
}  // namespace quillet::recovery
