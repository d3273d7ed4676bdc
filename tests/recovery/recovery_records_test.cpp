/*
 * Listing and inspecting recovery records are tested here against a real engine whose driver
 * service and restart evidence are scripted. A test sets the lifecycle answer, calls the reader
 * and checks the views or the refusal, and for some refusals also the newest activity entry.
 * Inspection turns the recorded before and after states into one entry per device. The recorded
 * states lack a provider, so they are turned down before native inspection and the native services
 * can stay empty.
 */
#include "recovery/recovery_records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "scripted_evidence.h"

namespace quillet::recovery {
namespace records_cases {

using engine::test_support::EngineHarness;

constexpr std::string_view kInstallation = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// A recorded state without a provider, which the record check refuses before
// any native inspection.
model::DriverState recorded(std::string device_id, std::string version) {
  return {.device_id = std::move(device_id), .inf = "oem7.inf", .version = std::move(version), .problem_code = 0};
}

// Member order matters: evidence_ is built from the harness clock, so harness_ must be declared
// before it. The engine is declared after the harness too, which releases the fixture's hold on it
// first at teardown.
class RecoveryRecordsTest : public ::testing::Test {
 protected:
  RecoveryRecordsTest() { engine_ = harness_.open_ok(); }

  // The services refer to the fixture's scripted objects: a test builds them once, changes
  // lifecycle_.answer afterwards and expects the next call to see the new answer.
  RecoveryRecordServices services() { return {.lifecycle = lifecycle_, .evidence = evidence_, .native = native_}; }

  // The action is a parameter so that a test can present an otherwise successful answer that is
  // not an installation.
  void recorded_install(std::vector<model::LifecycleUpdate> updates,
                        model::LifecycleAction action = model::LifecycleAction::Install) {
    lifecycle_.answer =
        model::LifecycleResponse{.action = action, .status = "installed", .updates = std::move(updates)};
  }

  EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
  engine::test_support::ScriptedLifecycle lifecycle_;
  test_support::ScriptedEvidence evidence_{harness_.clock};
  native_devices::RestorationServices native_{};
};

TEST_F(RecoveryRecordsTest, TheListingFollowsTheDriverServiceEvenWhenRestartEvidenceIsUnknown) {
  // The census failure stays in place for the whole test, yet the first listing must succeed:
  // restart evidence does not decide whether records can be read.
  evidence_.census = fail("The protected operation tree exceeds its inspection limit.");
  lifecycle_.answer = model::LifecycleResponse{
      .action = model::LifecycleAction::RecoveryList,
      .status = "listed",
      .recovery = {{.operation_id = std::string(kInstallation), .created_at = 7, .status = "installed"}}};
  auto services_now = services();
  auto views = read_recovery_records(*engine_, services_now);
  ASSERT_TRUE(views) << views.error().text;
  ASSERT_EQ(views->size(), 1u);
  EXPECT_EQ((*views)[0].id, kInstallation);

  // The answer still holds the listed record, but a failed status wins over it. The service's
  // message becomes both the error and the detail of the activity entry.
  lifecycle_.answer->status = "failed";
  lifecycle_.answer->message = "The protected data folder is not protected.";
  views = read_recovery_records(*engine_, services_now);
  ASSERT_FALSE(views);
  EXPECT_EQ(views.error().text, "The protected data folder is not protected.");
  EXPECT_EQ(engine::test_support::newest_activity(*engine_),
            "recovery|Reading protected recovery records|The protected data folder is not protected.|failed");
}

TEST_F(RecoveryRecordsTest, OnlyAnInstallationOfAtMostFiftyDevicesIsInspected) {
  auto services_now = services();
  recorded_install({}, model::LifecycleAction::Download);
  auto refused = inspect_recovery_operation(*engine_, kInstallation, services_now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kNotAnInstallationText);

  model::LifecycleUpdate crowded;
  // DEV_0 to DEV_50 are 51 different devices, so merging repeated devices cannot bring the count
  // under the limit.
  for (int n = 0; n < 51; ++n) crowded.before_state.push_back(recorded("PCI\\DEV_" + std::to_string(n), "1.0.0.0"));
  recorded_install({crowded});
  refused = inspect_recovery_operation(*engine_, kInstallation, services_now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, model::kRecoveryInspectionLimitText);
  EXPECT_EQ(engine::test_support::newest_activity(*engine_),
            "recovery-inspection|Inspecting the recorded previous drivers|" +
                std::string(model::kRecoveryInspectionLimitText) + "|failed");

  // Dropping DEV_50 leaves exactly 50, which is accepted. The scripted answer holds its own copy
  // of the update, so it has to be set again.
  crowded.before_state.pop_back();
  recorded_install({crowded});
  auto inspected = inspect_recovery_operation(*engine_, kInstallation, services_now);
  ASSERT_TRUE(inspected) << inspected.error().text;
  EXPECT_EQ(inspected->size(), 50u);
}

// The two updates name three before states but two devices. The first device has a state after the
// installation and the second has none, so each takes a different path to its message, and neither
// problem fails the inspection as a whole.
TEST_F(RecoveryRecordsTest, EachRecordedDeviceIsComparedOnceAndItsOwnProblemIsItsMessage) {
  model::LifecycleUpdate first{.before_state = {recorded("PCI\\VEN_8086&DEV_15F3\\3&11583659&0&FE", "1.0.0.0"),
                                                recorded("PCI\\VEN_3&DEV_4\\B", "2.0.0.0")},
                               .after_state = {recorded("pci\\ven_8086&dev_15f3\\3&11583659&0&fe", "1.5.0.0")}};
  model::LifecycleUpdate second{.before_state = {recorded("Pci\\VEN_8086&DEV_15F3\\3&11583659&0&FE", "0.9.0.0")}};
  recorded_install({first, second});
  auto services_now = services();
  auto inspected = inspect_recovery_operation(*engine_, kInstallation, services_now);
  ASSERT_TRUE(inspected) << inspected.error().text;
  ASSERT_EQ(inspected->size(), 2u) << "the same device in another letter case is one device";

  const model::RecoveryDevice& compared = (*inspected)[0];
  EXPECT_EQ(compared.previous_version, "1.0.0.0");
  EXPECT_EQ(compared.current_version, "1.5.0.0");
  EXPECT_EQ(compared.message, native_devices::kIncompleteRecordText);
  EXPECT_FALSE(compared.can_restore);

  // With no after state there is nothing to compare, so the current version is absent rather than
  // an empty text and no candidates are counted.
  const model::RecoveryDevice& unrecorded = (*inspected)[1];
  EXPECT_EQ(unrecorded.device_id, "PCI\\VEN_3&DEV_4\\B");
  EXPECT_EQ(unrecorded.previous_version, "2.0.0.0");
  EXPECT_FALSE(unrecorded.current_version);
  EXPECT_EQ(unrecorded.candidate_count, 0u);
  EXPECT_EQ(unrecorded.message, model::kIncompletePostInstallStateMessage);
  EXPECT_FALSE(unrecorded.can_restore);
}

}  // namespace records_cases
}  // namespace quillet::recovery
