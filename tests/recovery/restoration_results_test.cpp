/*
 * Exercises listing restoration receipts from the protected store and reconciling a single
 * restoration through an observer. The fixture builds a machine whose store folders carry
 * protected security and opens an engine over it, and receipt files are then written where the
 * listing looks for them. Reconciliation takes its receipt from a scripted observer instead of the
 * disk, and its outcome is checked in two places: the attempts kept under the application folder
 * and the reconciliations held in engine state.
 */
#include "recovery/restoration_results.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "recovery/recovery_history.h"
#include "recovery/restoration_attempts.h"
#include "windows_services/machine_fixture.h"

namespace quillet::recovery {
namespace results_cases {

using engine::test_support::EngineHarness;
using engine::test_support::kStartTime;

constexpr std::string_view kStoreWindows = "C:\\ProgramData\\Velmora\\Harnel";
constexpr std::string_view kSource = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kRestoration = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";
constexpr std::string_view kLaterRestoration = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";

// Receipts built here differ only in restoration, outcome with its message, and creation time. The
// source is fixed to kSource, the same identity write_stage uses for the folder, so a receipt's
// content agrees with where it is stored.
model::RecoveryResult stage_receipt(std::string_view restoration, std::string_view outcome, std::uint64_t created_at) {
  return {.schema = 1,
          .operation_id = std::string(restoration),
          .source_operation_id = std::string(kSource),
          .target_key = std::string(64, 'd'),
          .created_at = created_at,
          .outcome = std::string(outcome),
          .message = "Stage " + std::string(outcome) + ".",
          .reviewed_digest = std::string(64, 'e')};
}

class ScriptedObserver final : public RestorationObserver {
 public:
  Result<model::RecoveryResult> observe_restoration_health(std::string_view, std::string_view) override {
    return answer;
  }
  // Starts as a failure, so a test that assigns nothing sees the observation refused. Assigning a
  // receipt makes later calls succeed with it.
  Result<model::RecoveryResult> answer = fail("Cannot read the protected recovery receipt.");
};

class RestorationResultsTest : public quillet::test::MachineFixture {
 protected:
  RestorationResultsTest() {
    register_program_data();
    security_.objects["C:\\ProgramData\\Velmora"] = quillet::test::protected_store_security();
    security_.objects[std::string(kStoreWindows)] = quillet::test::protected_store_security();
    // EXPECT is used because a fatal ASSERT returns from its function, which GoogleTest does not
    // support in a constructor.
    EXPECT_TRUE(root_.write_object_security(security_));
    std::filesystem::create_directories(protected_store());
    engine_ = harness_.open_ok();
  }

  // Stages of one restoration share the folder <store>/<source>/recovery/<operation id>, so
  // repeated calls with the same receipt identity build up its history. A failed ASSERT leaves
  // only this helper; the calling test carries on.
  void write_stage(std::string_view stage, const model::RecoveryResult& receipt) {
    const auto folder = protected_store() / std::string(kSource) / "recovery" / receipt.operation_id;
    std::filesystem::create_directories(folder);
    auto written = write_recovery_receipt(folder, stage, receipt);
    ASSERT_TRUE(written) << written.error().text;
  }

  std::string newest_activity() { return engine::test_support::newest_activity(*engine_); }

  platform::ObjectSecurityStore security_ = platform::default_object_security();
  EngineHarness harness_;
  // Declared after harness_, so this handle is released before the harness is destroyed.
  std::shared_ptr<engine::Engine> engine_;
  ScriptedObserver observer_;
};

TEST_F(RestorationResultsTest, ReceiptsAreListedNewestFirstAndAnUnfinishedOneReadsUncertain) {
  // A source with no receipts is an empty list, not an error.
  auto none = read_restoration_results(*engine_, kSource);
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_TRUE(none->empty());

  // Four stage files make two entries, one per restoration. The first has a result stage and keeps
  // its outcome. The later one stops at "installing", so it is listed as "uncertain", a word none
  // of its files contains. Its time, 10 before the start against 100, puts it first.
  write_stage("prepared", stage_receipt(kRestoration, "prepared", kStartTime - 100));
  write_stage("result", stage_receipt(kRestoration, "restored", kStartTime - 100));
  write_stage("prepared", stage_receipt(kLaterRestoration, "prepared", kStartTime - 10));
  write_stage("installing", stage_receipt(kLaterRestoration, "installing", kStartTime - 10));
  auto listed = read_restoration_results(*engine_, kSource);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].operation_id, kLaterRestoration);
  EXPECT_EQ((*listed)[0].outcome, "uncertain");
  EXPECT_EQ((*listed)[1].outcome, "restored");
}

TEST_F(RestorationResultsTest, AnIdentityThatIsNoCanonicalRandomUuidIsRefusedBeforeAnyFolderIsRead) {
  // The upper-case entry has the shape of a UUID and differs from kSource only in letter case, so
  // it gets the canonical-form message. The other two, including the parent-folder name "..", fail
  // as identities outright.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "Invalid recovery operation identity."},
      {"7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "Recovery identities must be canonical random UUIDs."},
      {"..", "Invalid recovery operation identity."},
  };
  for (const auto& [identity, text] : cases) {
    auto refused = read_restoration_results(*engine_, identity);
    ASSERT_FALSE(refused) << identity;
    EXPECT_EQ(refused.error().text, text) << identity;
    EXPECT_EQ(newest_activity(), "recovery-review|Reading restoration receipts|" + text + "|failed");
  }
}

TEST_F(RestorationResultsTest, AReconciliationIsKeptAndReleasesItsAttemptOnlyOnceItsReceiptWasRead) {
  ASSERT_TRUE(add_recovery_attempt(harness_.app_dir(), {.source_operation_id = std::string(kSource),
                                                        .operation_id = std::string(kRestoration),
                                                        .created_at = kStartTime}));
  // The observer still holds its default failure here. The error must come back unchanged and the
  // attempt must survive, so the restoration can be checked again.
  auto refused = check_restoration_result(*engine_, kSource, kRestoration, observer_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Cannot read the protected recovery receipt.");
  EXPECT_EQ(read_recovery_attempts(harness_.app_dir())->attempts.size(), 1u) << "the attempt stays";

  model::RecoveryResult observed = stage_receipt(kRestoration, "verificationRequired", kStartTime - 30);
  observed.observation_status = "targetObserved";
  observed.reconciled_at = kStartTime;
  // From here the same call succeeds: the observed receipt is returned as it is, the attempt is
  // removed, and engine state keeps the receipt under the restoration's identity.
  observer_.answer = observed;
  auto reconciled = check_restoration_result(*engine_, kSource, kRestoration, observer_);
  ASSERT_TRUE(reconciled) << reconciled.error().text;
  EXPECT_EQ(*reconciled, observed);
  EXPECT_TRUE(read_recovery_attempts(harness_.app_dir())->attempts.empty());
  engine::test_support::with_state(*engine_, [&](engine::EngineState& state) {
    ASSERT_EQ(state.restoration_reconciliations.size(), 1u);
    EXPECT_EQ(state.restoration_reconciliations.at(std::string(kRestoration)), observed);
  });
}

}  // namespace results_cases
}  // namespace quillet::recovery
