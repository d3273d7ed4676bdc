/*
 * Feeds hand-made receipts and a scripted observer to the settlement check and compares which
 * combinations let a driver change go ahead. refusal() turns each call into its error text, empty
 * when everything is settled. Two inputs outlast a call: the attempt log in the harness's folder
 * and the reconciliations in the engine state. A logged attempt needs a receipt with the same
 * operation and source, and a receipt that still requires verification needs a recent stored
 * reconciliation that a new observation confirms.
 */
#include "recovery/restoration_settlement.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "recovery/restoration_attempts.h"

namespace quillet::recovery {
namespace settlement_cases {

using engine::test_support::CountingUuids;
using engine::test_support::EngineHarness;
using engine::test_support::kStartTime;

const std::string kSource = CountingUuids::nth(201);
const std::string kRestoration = CountingUuids::nth(202);

// The healthy state that the receipts aim for; problem_code 0 means the device reports no problem,
// and cases alter a copy in one field.
const model::DriverState kTarget{.device_id = "PCI\\VEN_8086&DEV_15F3\\3&11583659&0&FE",
                                 .inf = "oem7.inf",
                                 .version = "1.0.0.1",
                                 .provider = "Intel",
                                 .problem_code = 0};

// Receipts built here differ only in outcome; identities, target and digest stay equal, so a
// mismatch comes from the one field a test changes by hand.
model::RecoveryResult receipt(std::string_view outcome) {
  return {.schema = 1,
          .operation_id = kRestoration,
          .source_operation_id = kSource,
          .target_key = std::string(64, 'd'),
          .outcome = std::string(outcome),
          .target_state = kTarget,
          .reviewed_digest = std::string(64, 'e')};
}

// Builds on the unsettled receipt, so stored and fresh observations agree in everything but
// status, time and seen state. The at argument is the moment from which a reconciliation's age is
// counted.
model::RecoveryResult observation(std::string_view status, std::uint64_t at, model::DriverState seen = kTarget) {
  model::RecoveryResult observed = receipt("verificationRequired");
  observed.observed_state = std::move(seen);
  observed.observation_status = std::string(status);
  observed.reconciled_at = at;
  return observed;
}

class ScriptedObserver final : public RestorationObserver {
 public:
  Result<model::RecoveryResult> observe_restoration_health(std::string_view source_operation_id,
                                                           std::string_view operation_id) override {
    asked.push_back(std::string(source_operation_id) + "/" + std::string(operation_id));
    return answer;
  }
  // Starts as a failure, so an observation that a test did not script turns into a refusal.
  Result<model::RecoveryResult> answer = fail("The device cannot be observed.");
  std::vector<std::string> asked;
};

class SettlementTest : public ::testing::Test {
 protected:
  SettlementTest() { engine_ = harness_.open_ok(); }

  std::string refusal(const Result<std::vector<model::RecoveryResult>>& census) {
    auto settled = reconcile_protected_restoration(*engine_, census, observer_);
    return settled ? "" : settled.error().text;
  }

  // Clears before storing, so no earlier case leaks into the next and an empty optional means that
  // nothing was reconciled.
  void reconciled(std::optional<model::RecoveryResult> stored) {
    engine::test_support::with_state(*engine_, [&](engine::EngineState& state) {
      state.restoration_reconciliations.clear();
      if (stored) state.restoration_reconciliations.emplace(kRestoration, *stored);
    });
  }

  EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
  ScriptedObserver observer_;
};

TEST_F(SettlementTest, EveryLoggedAttemptNeedsItsReceipt) {
  EXPECT_EQ(refusal(std::vector<model::RecoveryResult>{}), "") << "no attempt log and no receipt";
  EXPECT_EQ(refusal(fail("The census is unreadable.")), "The census is unreadable.");

  // From here the empty census that passed above is refused, because the log now holds an attempt
  // without a receipt.
  ASSERT_TRUE(add_recovery_attempt(
      harness_.app_dir(), {.source_operation_id = kSource, .operation_id = kRestoration, .created_at = kStartTime}));
  EXPECT_EQ(refusal(std::vector<model::RecoveryResult>{}),
            "Restoration " + kRestoration +
                " has no confirmed protected receipt. Inspect that attempt before another driver change or restart; "
                "it must not be replayed automatically.");
  // A receipt of another installation with the same identity is not this attempt's.
  model::RecoveryResult elsewhere = receipt("restored");
  elsewhere.source_operation_id = CountingUuids::nth(203);
  EXPECT_EQ(refusal(std::vector{elsewhere}), unread_attempt_text(kRestoration));
  // A settled receipt answers for its attempt, which still counts toward the log's bound.
  EXPECT_EQ(refusal(std::vector{receipt("restored")}), "");
  EXPECT_TRUE(observer_.asked.empty()) << "nothing unsettled is observed";

  // A JSON text cut off in the middle cannot prove that no attempt is open, so it refuses even
  // with an empty census.
  harness_.write("recovery-attempts.json", "{\"schema\":1,\"attempts\":[");
  EXPECT_EQ(refusal(std::vector<model::RecoveryResult>{}),
            "The restoration attempt log is unreadable. Preserve it and inspect Recovery.");
}

TEST_F(SettlementTest, AnUnsettledRestorationPassesOnlyWhileAFreshReconciliationStillHolds) {
  const std::uint64_t now = kStartTime;
  model::DriverState changed = kTarget;
  changed.version = "2.0.0.0";
  model::DriverState unhealthy = kTarget;
  unhealthy.problem_code = 28;
  struct Case {
    std::string label;
    std::optional<model::RecoveryResult> stored;
    Result<model::RecoveryResult> seen_now;
    std::string expected;
  };
  const std::string unresolved = unresolved_restoration_text(kRestoration);
  const std::string stale(kReconciliationStaleText);
  const std::string moved(kRestoredDeviceChangedText);
  // The age limit excludes 60 seconds: a reconciliation at now - 59 passes and one at now - 60 is
  // stale. One at now + 1 is refused as stale too, since it cannot have happened yet.
  const Case cases[] = {
      {"never reconciled", std::nullopt, observation("targetObserved", now), unresolved},
      {"reconciled and unchanged", observation("targetObserved", now - 59), observation("targetObserved", now), ""},
      {"the prior driver kept", observation("priorStateObserved", now), observation("priorStateObserved", now), ""},
      {"a minute old", observation("targetObserved", now - 60), observation("targetObserved", now), stale},
      {"from the future", observation("targetObserved", now + 1), observation("targetObserved", now), stale},
      {"a different state vouches for nothing", observation("differentStateObserved", now),
       observation("differentStateObserved", now), moved},
      {"the driver changed since", observation("targetObserved", now), observation("targetObserved", now, changed),
       moved},
      {"the device reports a problem now", observation("targetObserved", now),
       observation("targetObserved", now, unhealthy), moved},
      {"the observation now differs", observation("targetObserved", now), observation("priorStateObserved", now),
       moved},
      {"the device cannot be seen", observation("targetObserved", now), fail("The device cannot be observed."),
       "The device cannot be observed."},
  };
  for (const Case& each : cases) {
    reconciled(each.stored);
    observer_.answer = each.seen_now;
    // Both receipts carry the same identity, and the settled one stands first, so the cases also
    // show that it does not hide the unsettled one behind it.
    EXPECT_EQ(refusal(std::vector{receipt("restored"), receipt("verificationRequired")}), each.expected) << each.label;
  }
  EXPECT_EQ(observer_.asked.back(), kSource + "/" + kRestoration);
}

TEST_F(SettlementTest, AFreshReconciliationMatchesOnlyItsOwnRestoration) {
  const model::RecoveryResult stored = observation("targetObserved", kStartTime);
  // The stored record comes first, then the present observation, then the time. Each refusal below
  // alters one field of a copy: the digest of another review, no observed state, or no time to
  // measure the age from.
  EXPECT_TRUE(is_fresh_reconciliation(stored, stored, kStartTime));
  model::RecoveryResult other_review = stored;
  other_review.reviewed_digest = std::string(64, 'f');
  EXPECT_FALSE(is_fresh_reconciliation(stored, other_review, kStartTime));
  model::RecoveryResult unobserved = stored;
  unobserved.observed_state.reset();
  EXPECT_FALSE(is_fresh_reconciliation(stored, unobserved, kStartTime));
  model::RecoveryResult without_time = stored;
  without_time.reconciled_at.reset();
  EXPECT_FALSE(is_fresh_reconciliation(without_time, stored, kStartTime));
}

}  // namespace settlement_cases
}  // namespace quillet::recovery
