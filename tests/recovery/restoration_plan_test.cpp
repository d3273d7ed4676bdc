/*
 * Checks the review that comes before a restoration, the health observation that may follow it,
 * and the safeguard step that protects the current driver. The base fixture builds a machine with
 * two staged packages and writes the journal, final receipt and backup of the installation that
 * replaced the older one; tests then disturb one of these or move the clock. The second fixture
 * adds a prepared restoration on top and lets a scripted protection step answer. The age of the
 * installation matters throughout: at 23 hours its own restore point still serves, at 25 hours it
 * does not.
 */
#include "recovery/restoration_plan.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "base/digest.h"
#include "broker/protected_records.h"
#include "driver_store_machine.h"
#include "engine/engine_harness.h"
#include "engine/plan_creation.h"
#include "json/record.h"
#include "recovery/package_assessment.h"
#include "recovery/recorded_backup.h"
#include "recovery/recovery_history.h"
#include "recovery/recovery_identity.h"
#include "recovery/restoration_review.h"

namespace quillet::recovery {
namespace plan_cases {

constexpr std::string_view kMonitor = "DISPLAY\\VEL2701\\5&2a1b3c4d&0&UID4352";
constexpr std::string_view kSource = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kRestoration = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";
// The time the journal was created. The clock is set relative to it, so the age of the
// installation is explicit in each test.
constexpr std::uint64_t kInstalledAt = 1'700'000'000;

// A monitor whose driver 2.0.0.0 (oem12.inf) a protected installation replaced
// with 2.1.0.0 (oem20.inf), keeping the old package's backup and journal.
class RestorationPlanTest : public test_support::DriverStoreMachine {
 protected:
  RestorationPlanTest() {
    platform::DeviceNode monitor;
    monitor.id = kMonitor;
    monitor.device_class = "Monitor";
    monitor.class_guid = std::string(native_devices::testing_support::kMonitorClassGuid);
    monitor.hardware_ids = {"MONITOR\\VEL2701"};
    monitor.compatible_ids = {"*PNP09FF"};
    monitor.present = true;
    monitor.driver = platform::DriverNode{.version = "2.1.0.0",
                                          .provider = "Velmora",
                                          .inf = "oem20.inf",
                                          .section = "VEL2701.Install",
                                          .driver_key = monitor.class_guid.value() + "\\0003"};
    tree_.devices.push_back(monitor);
    // Keeps the path of the old package's INF; the loop below takes the backup from the folder
    // that contains it.
    previous_ = stage_monitor_package("vel2701.inf_amd64_0a1b2c3d4e5f6a7b", "oem12.inf", "2.0.0.0");
    stage_monitor_package("vel2701.inf_amd64_9f8e7d6c5b4a3f2e", "oem20.inf", "2.1.0.0");
    save();

    auto root = broker::protected_data_dir();
    EXPECT_TRUE(root) << root.error().text;
    // The folder of the source operation. The backup, both records and later the recovery folder
    // lie below it.
    operation_ = root->child(kSource);
    model::SourceJournal journal;
    journal.schema = model::kJournalSchema;
    journal.operation_id = std::string(kSource);
    journal.created_at = kInstalledAt;
    journal.action = "install";
    journal.status = "installed";
    journal.message = "Installed.";
    model::LifecycleUpdate update;
    update.id = "update-1";
    update.title = "Velmora 27 Monitor driver";
    update.status = "installed";
    update.before_state = {previous_state()};
    update.after_state = {installed_state()};
    journal.updates = {update};
    // The restore point that belongs to the installation. The safeguard tests expect this number
    // to be offered while the installation is recent.
    journal.restore_point_id = 41;
    // Copies the package's files into the backup and records the size and hash of the very bytes
    // copied. The journal spells the path in the Windows way, backup\oem12\vel2701.inf, while the
    // host path is joined from parts.
    for (const std::string name : {"vel2701.inf", "vel2701.cat"}) {
      const std::string bytes = test::read_file(previous_.parent_path() / name);
      const auto copy = operation_.host / "backup" / "oem12" / name;
      std::filesystem::create_directories(copy.parent_path());
      test::write_file(copy, bytes);
      journal.backups.push_back({"backup\\oem12\\" + name, bytes.size(), base::sha256_hex(bytes)});
    }
    // Kept as a member so that a test can change the journal and write it again.
    journal_ = journal;
    write_records();
  }

  static model::DriverState previous_state() { return {std::string(kMonitor), "oem12.inf", "2.0.0.0", "Velmora", 0}; }
  static model::DriverState installed_state() { return {std::string(kMonitor), "oem20.inf", "2.1.0.0", "Velmora", 0}; }

  // Derives the final receipt from journal_, so the two files agree after each call. A test that
  // wants them to disagree writes journal.json by itself.
  void write_records() const {
    model::LifecycleResponse result;
    result.operation_id = std::string(kSource);
    result.action = model::LifecycleAction::Install;
    result.status = "installed";
    result.message = journal_.message;
    result.updates = journal_.updates;
    test::write_file(operation_.host / "journal.json", json::write(journal_));
    test::write_file(operation_.host / "result.json", json::write(result));
  }

  Result<model::ReviewedRestoration> describe() {
    return describe_restoration_plan(evidence_, kSource, model::recovery_target_key(kMonitor));
  }

  engine::test_support::CountingUuids uuids_;
  // 23 hours, or 82,800 seconds, after the installation, so it is less than a day old. Two more
  // hours carry it over the limit.
  base::ManualClock clock_{kInstalledAt + 23 * 3'600};
  native_devices::RestorationServices native_ = make_restoration_services();
  std::vector<std::uint64_t> frequency_asked_;
  // Built from the members above, which therefore have to be declared before it. The wait callback
  // notes the time it was asked about and answers that 3,700 seconds remain; the restart check
  // lets everything through.
  PlanEvidence evidence_{.clock = clock_,
                         .uuids = uuids_,
                         .native = native_,
                         .restore_point_wait =
                             [this](std::uint64_t now) {
                               frequency_asked_.push_back(now);
                               return std::optional<std::uint64_t>(3'700);
                             },
                         .check_pending_restart = [](base::WallClock&) -> Result<void> { return {}; }};
  std::filesystem::path previous_;
  broker::ProtectedPath operation_;
  model::SourceJournal journal_;
};

// Reviews the same evidence twice and then changed evidence, to show what the digest covers and
// what it leaves out.
TEST_F(RestorationPlanTest, APlanIsBoundToTheExactEvidenceItWasReviewedOn) {
  auto reviewed = describe();
  ASSERT_TRUE(reviewed) << reviewed.error().text;
  const model::RestorationPlan& plan = reviewed->plan;
  EXPECT_TRUE(model::parse_recovery_operation_id(plan.id));
  EXPECT_EQ(plan.source_operation_id, kSource);
  EXPECT_EQ(plan.target, (model::RecoveryTarget{.key = model::recovery_target_key(kMonitor),
                                                .device_name = "Velmora 27 Monitor driver",
                                                .current_version = "2.1.0.0",
                                                .previous_version = "2.0.0.0",
                                                .provider = "Velmora",
                                                .can_review = true,
                                                .message = std::string(model::kReviewableTargetMessage)}));
  EXPECT_EQ(plan.created_at, clock_.now_unix_seconds());
  // A review is good for ten minutes from its creation.
  EXPECT_EQ(plan.expires_at, plan.created_at + 600);
  EXPECT_EQ(plan.catalog_signer, test_support::kSignerName);
  // The INF and the catalog, the two files of the staged package.
  EXPECT_EQ(plan.authenticated_file_count, 2u);
  EXPECT_TRUE(plan.requires_admin);
  EXPECT_EQ(plan.warnings,
            (std::vector<std::string>{std::string(kSelectedDeviceWarning), std::string(kRecentPointWarning),
                                      std::string(kPolicyWarning), std::string(kSaveWorkWarning)}));
  // A restore point of the installation less than a day old protects the restoration: Windows is not asked.
  EXPECT_TRUE(frequency_asked_.empty());
  EXPECT_TRUE(base::is_lower_hex(reviewed->reviewed_digest, base::kSha256HexLength));

  auto again = describe();
  ASSERT_TRUE(again) << again.error().text;
  // Every review gets its own identity, but the digest depends on the evidence, so it stays equal
  // when nothing has changed. Were the id part of the digest, no later check could reproduce it.
  EXPECT_NE(again->plan.id, plan.id);
  EXPECT_EQ(again->reviewed_digest, reviewed->reviewed_digest);

  // Any change of the journal's bytes is a change of the evidence.
  journal_.message = "Installed again.";
  // Writes both records, so they still agree and the review succeeds. The changed message alone
  // gives another digest.
  write_records();
  auto changed = describe();
  ASSERT_TRUE(changed) << changed.error().text;
  EXPECT_NE(changed->reviewed_digest, reviewed->reviewed_digest);
}

TEST_F(RestorationPlanTest, TheRecordedTargetsAreReadFromTheProtectedJournal) {
  auto targets = read_recorded_targets(kSource);
  ASSERT_TRUE(targets) << targets.error().text;
  ASSERT_EQ(targets->size(), 1u);
  EXPECT_EQ(targets->front().key, model::recovery_target_key(kMonitor));
  EXPECT_TRUE(targets->front().can_review);

  // A journal that no longer agrees with its final receipt supplies no targets.
  model::LifecycleUpdate extra = journal_.updates.front();
  extra.title = "Unrecorded";
  journal_.updates.push_back(extra);
  // Only the journal is written: it now lists two updates while result.json still lists one.
  test::write_file(operation_.host / "journal.json", json::write(journal_));
  EXPECT_EQ(read_recorded_targets(kSource).error().text,
            "The protected journal and final installation receipt do not agree. Inspect the uncertain operation before "
            "restoration.");
}

// Covers an installation whose own restore point is too old to serve, so the review depends on
// whether Windows would make a new one.
TEST_F(RestorationPlanTest, AnOlderInstallationWaitsForWindowsToAllowANewRestorePoint) {
  clock_.advance(std::chrono::hours(2));
  auto refused = describe();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, engine::restore_point_wait_message(engine::RestorePointWaitForm::Restoration, 3'700));
  // The time asked about is 25 hours after the installation, 1,700,090,000, and the question is
  // put once. The default clock alone would not lead to it.
  EXPECT_EQ(frequency_asked_, std::vector<std::uint64_t>{kInstalledAt + 25 * 3'600});

  // An empty optional means that there is no wait, so a new restore point can be made now.
  evidence_.restore_point_wait = [](std::uint64_t) { return std::optional<std::uint64_t>(); };
  auto allowed = describe();
  ASSERT_TRUE(allowed) << allowed.error().text;
  // The second warning is the one that names the restore point. It held kRecentPointWarning for
  // the younger installation.
  EXPECT_EQ(allowed->plan.warnings[1], kNewPointWarning);
}

TEST_F(RestorationPlanTest, ABackupThatNoLongerMatchesRefusesTheReview) {
  // The recorded files are untouched, so hashing them alone would not notice this. The folder must
  // hold exactly the files in the journal.
  test::write_file(operation_.host / "backup" / "oem12" / "extra.txt", "x");
  EXPECT_EQ(describe().error().text, "The backup has missing, additional or changed files. Restoration is blocked.");
}

TEST_F(RestorationPlanTest, HealthIsObservedAgainstTheReceiptWithoutChangingIt) {
  const auto folder = operation_.host / "recovery" / std::string(kRestoration);
  std::filesystem::create_directories(folder);
  model::RecoveryResult receipt{.schema = 1,
                                .operation_id = std::string(kRestoration),
                                .source_operation_id = std::string(kSource),
                                .target_key = model::recovery_target_key(kMonitor),
                                .created_at = clock_.now_unix_seconds(),
                                .outcome = "restored",
                                .message = std::string(model::kRestoredMessage),
                                .before_state = installed_state(),
                                .target_state = previous_state(),
                                .reviewed_digest = std::string(64, 'e')};
  ASSERT_TRUE(write_recovery_receipt(folder, "result", receipt));
  // Keeps the bytes, so the check at the end would notice even a rewrite that changes nothing but
  // the formatting.
  const std::string stored = test::read_file(folder / "result.json");

  auto prior = observe_restoration_health(clock_, kSource, kRestoration);
  ASSERT_TRUE(prior) << prior.error().text;
  // The device decides, not the "restored" outcome in the receipt. The observed state and the time
  // of the look are added to the returned result only.
  EXPECT_EQ(prior->observation_status, "priorStateObserved");
  EXPECT_EQ(prior->observed_state, installed_state());
  EXPECT_EQ(prior->reconciled_at, clock_.now_unix_seconds());

  // Puts the device by hand into the recorded target state. INF and version both change, as both
  // are part of a driver state; save() makes the change visible to the next observation.
  device(kMonitor).driver->inf = "oem12.inf";
  device(kMonitor).driver->version = "2.0.0.0";
  save();
  auto restored = observe_restoration_health(clock_, kSource, kRestoration);
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(restored->observation_status, "targetObserved");
  EXPECT_EQ(test::read_file(folder / "result.json"), stored);
  // An identity of the wrong form is refused for its form, not reported as a receipt that cannot
  // be found.
  EXPECT_EQ(observe_restoration_health(clock_, kSource, "abc").error().text, "Invalid recovery operation identity.");
}

}  // namespace plan_cases
}  // namespace quillet::recovery

namespace quillet::recovery {
namespace plan_cases {

// Starts where the executor would stand after its prepared receipt, with the review's records from
// the base fixture, and calls the protection step directly. The script's answer, the clock and the
// files it exports are what the tests vary.
class SafeguardTest : public RestorationPlanTest {
 protected:
  SafeguardTest() {
    auto root = broker::protected_data_dir();
    EXPECT_TRUE(root) << root.error().text;
    root_path_ = *root;
    restoration_ = operation_.child("recovery").child(kRestoration);
    std::filesystem::create_directories(restoration_.host);
    auto inspection = native_devices::inspect_recorded_device(installed_state(), previous_state(), native_);
    EXPECT_TRUE(inspection) << inspection.error().text;
    // A failed inspection does not stop the constructor, so the value stays optional. Tests assert
    // it first, because protect() dereferences it.
    if (inspection) inspection_.emplace(std::move(*inspection));
    // The state the protection step receives. On success it updates this object, and on the
    // failures tested here it must leave it as it is.
    result_ = {.schema = 1,
               .operation_id = std::string(kRestoration),
               .source_operation_id = std::string(kSource),
               .target_key = model::recovery_target_key(kMonitor),
               .created_at = clock_.now_unix_seconds(),
               .outcome = std::string(model::kRestorationPrepared),
               .message = std::string(model::kPreparedMessage),
               .before_state = installed_state(),
               .target_state = previous_state(),
               .reviewed_digest = std::string(64, 'e')};
    // Repeats the target key and digest from result_, so the request and the receipt name the same
    // restoration.
    request_ = {.operation_id = std::string(kRestoration),
                .source_operation_id = std::string(kSource),
                .target_key = result_.target_key,
                .reviewed_digest = result_.reviewed_digest,
                .reviewed_at = clock_.now_unix_seconds(),
                .expires_at = clock_.now_unix_seconds() + 600,
                .confirmed = true};
  }

  // The recovery-protection script as it would answer: the current package
  // exported below the restoration folder and the restore point it secured.
  ProtectRecoveryTarget script(std::uint32_t restore_point, std::string answered_operation) {
    return [this, restore_point, answered_operation](
               std::string_view source, std::string_view operation, std::string_view inf,
               std::optional<std::uint32_t> source_point) -> Result<model::ProtectionResult> {
      EXPECT_EQ(source, kSource);
      EXPECT_EQ(operation, kRestoration);
      // The package to protect is the one running now, oem20.inf, because the restoration is about
      // to replace it. The older oem12.inf already has its backup.
      EXPECT_EQ(inf, "oem20.inf");
      // Remembers which restore point was offered, so a test can tell the installation's own
      // number from no offer at all.
      given_source_point_ = source_point;
      model::ProtectionResult protection{.operation_id = answered_operation, .restore_point_id = restore_point};
      const auto package = root_.driver_store_directory() / "vel2701.inf_amd64_9f8e7d6c5b4a3f2e";
      std::filesystem::create_directories(restoration_.host / "backup" / "oem20");
      for (const std::string name : {"vel2701.inf", "vel2701.cat"}) {
        const std::string bytes = test::read_file(package / name);
        test::write_file(restoration_.host / "backup" / "oem20" / name, bytes);
        // Size and hash come from the bytes just written, so the answer matches both the export on
        // disk and the staged package.
        protection.backups.push_back({"backup\\oem20\\" + name, bytes.size(), base::sha256_hex(bytes)});
      }
      return protection;
    };
  }

  Result<BackupLocks> protect(const ProtectRecoveryTarget& script) {
    const SafeguardInputs inputs{.request = request_,
                                 .journal = journal_,
                                 .current = installed_state(),
                                 .inspection = *inspection_,
                                 .restoration_folder = restoration_,
                                 .root = root_path_};
    return protect_before_restoration(inputs, result_, clock_, script);
  }

  broker::ProtectedPath root_path_;
  broker::ProtectedPath restoration_;
  std::optional<native_devices::RecordedDeviceInspection> inspection_;
  model::RecoveryResult result_;
  model::RecoveryRequest request_;
  std::optional<std::uint32_t> given_source_point_;
};

// At 23 hours the installation's point 41 is offered. The script answers with the same number,
// which means that no new point was made, and the message says so.
TEST_F(SafeguardTest, TheInstallationsOwnRecentRestorePointProtectsWhenWindowsMakesNoNewOne) {
  ASSERT_TRUE(inspection_);
  auto locks = protect(script(41, std::string(kRestoration)));
  ASSERT_TRUE(locks) << locks.error().text;
  // Success hands back locks on the exported files, which the caller keeps for as long as it needs
  // the files unchanged.
  EXPECT_FALSE(locks->empty());
  EXPECT_EQ(given_source_point_, 41u);
  EXPECT_EQ(result_.outcome, model::kRestorationProtected);
  EXPECT_EQ(result_.restore_point_id, 41u);
  EXPECT_EQ(result_.message, model::kProtectedWithInstallPointMessage);
  // The receipt on disk is exactly the updated result, so the protected stage is recorded before
  // the step returns.
  EXPECT_EQ(test::read_file(restoration_.host / "protected.json"), json::write(result_));
}

TEST_F(SafeguardTest, ANewRestorePointOrAnOldInstallationNamesTheNewPoint) {
  ASSERT_TRUE(inspection_);
  // Now 25 hours after the installation, so no source point is offered, and the answered 42 is
  // reported as a new one.
  clock_.advance(std::chrono::hours(2));
  auto locks = protect(script(42, std::string(kRestoration)));
  ASSERT_TRUE(locks) << locks.error().text;
  EXPECT_EQ(given_source_point_, std::nullopt);
  EXPECT_EQ(result_.restore_point_id, 42u);
  EXPECT_EQ(result_.message, model::kProtectedWithNewPointMessage);
}

TEST_F(SafeguardTest, AnAnswerForAnotherOperationOrAnUnmatchedExportLeavesItPrepared) {
  ASSERT_TRUE(inspection_);
  // The export itself is in order here; the answer is refused because it names the source
  // operation instead of this restoration.
  EXPECT_EQ(protect(script(42, std::string(kSource))).error().text, kForeignSafeguardText);
  EXPECT_EQ(result_.outcome, model::kRestorationPrepared);
  EXPECT_FALSE(std::filesystem::exists(restoration_.host / "protected.json"));

  // The refused answer has already exported its files. They are removed so that the next attempt
  // starts with an empty backup.
  std::filesystem::remove_all(restoration_.host / "backup");
  const ProtectRecoveryTarget exact = script(42, std::string(kRestoration));
  auto with_extra = [&](std::string_view source, std::string_view operation, std::string_view inf,
                        std::optional<std::uint32_t> point) -> Result<model::ProtectionResult> {
    auto answered = exact(source, operation, inf, point);
    test::write_file(restoration_.host / "backup" / "oem20" / "extra.txt", "x");
    // The extra file is on disk and in the answer too, so those two agree. What gives it away is
    // the comparison with the staged package, which has no such file.
    answered->backups.push_back({"backup\\oem20\\extra.txt", 1, base::sha256_hex("x")});
    return answered;
  };
  EXPECT_EQ(protect(with_extra).error().text, kStagedPackageDiffersText);
  EXPECT_EQ(result_.outcome, model::kRestorationPrepared);
}

}  // namespace plan_cases
}  // namespace quillet::recovery
