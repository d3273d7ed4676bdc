/*
 * Runs plan preparation through a PlanHarness and then checks its helper functions directly with
 * plain values. A preparation starts from the selected update ids, the engine's live status and
 * settings, and the harness clock; Windows Update offers are also put to a scripted lifecycle
 * service, whose answer goes into the plan. Results are read in two places, the returned plan or
 * error and the engine state behind with_state, so the tests cover both what the caller learns and
 * what the engine keeps. Edits to the harness come before prepare, since a plan records what holds
 * at that moment.
 */
#include "engine/plan_creation.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/binding_digest.h"
#include "plan_harness.h"

namespace quillet::engine {
namespace {

using test_support::kAudioDevice;
using test_support::kAudioUpdate;
using test_support::kCatalogUpdate;
using test_support::kCheckAge;
using test_support::kFirstAdapter;
using test_support::kNetworkUpdate;
using test_support::kSecondAdapter;
using test_support::kStartTime;
using test_support::newest_activity;
using test_support::PlanHarness;
using test_support::with_state;

// Follows one accepted plan field by field: its times come from the clock at preparation, its
// current version and licence text from the Windows answer, and its binding hash from a digest
// over that answer.
TEST(PlanCreationTest, BindsAWindowsUpdatePlanToWhatWindowsConfirmed) {
  PlanHarness harness;
  // The current version expected below is read from this before-state, so an exact comparison of
  // device ids would leave it empty.
  harness.answer.updates[0].before_state[0].device_id = "pci\\ven_8086&dev_15f3\\1";
  // The plan has to carry the text of terms that are still open, because such a plan can only be
  // carried out with accept_eula set.
  harness.answer.updates[0].eula_accepted = false;
  harness.answer.updates[0].eula_text = "Terms of use.";
  harness.publish();
  // Moves the clock off kStartTime, so that created_at is shown to be the moment of preparation
  // and not of the harness setup. The source checks are still recent enough here not to shorten
  // the plan's full lifetime.
  harness.clock.advance(std::chrono::seconds(5));

  auto plan = harness.prepare({std::string(kNetworkUpdate)});
  ASSERT_TRUE(plan) << plan.error().text;

  ASSERT_EQ(harness.lifecycle.calls, 1);
  EXPECT_EQ(plan->id, test_support::CountingUuids::nth(2)) << "the prepare request draws the first identifier";
  EXPECT_EQ(plan->created_at, kStartTime + 5);
  EXPECT_EQ(plan->expires_at, kStartTime + 5 + kPlanLifetimeSeconds);
  EXPECT_TRUE(plan->requires_admin);
  EXPECT_EQ(plan->backup_policy, kWindowsBackupPolicy);
  EXPECT_EQ(plan->warnings, (std::vector<std::string>{std::string(kRestartWarning), std::string(kBackupScopeWarning)}));
  EXPECT_FALSE(plan->queued_job_id);
  // Recomputing the digest from the answer shows that the hash ties the plan to the devices
  // Windows named, not merely to the offer in the search.
  EXPECT_EQ(plan->binding_hash, device_binding_digest(harness.answer.updates).value());

  ASSERT_EQ(plan->updates.size(), 1U);
  const model::PlanUpdate& update = plan->updates[0];
  EXPECT_EQ(update.name, harness.answer.updates[0].title);
  EXPECT_EQ(update.device_names, (std::vector<std::string>{"Adapter one", "Adapter two"}));
  EXPECT_EQ(update.device_ids, (std::vector<std::string>{std::string(kFirstAdapter), std::string(kSecondAdapter)}));
  EXPECT_EQ(update.current_version, "1.0.0.0") << "a before-state written in another letter case still matches";
  EXPECT_EQ(update.target_version, "2.0.0.0");
  EXPECT_TRUE(update.can_install);
  EXPECT_EQ(update.eula_text, "Terms of use.");
  EXPECT_EQ(update.size_bytes, 4'096U);

  // An ASSERT in this lambda leaves only the lambda, which is enough to keep at() from throwing
  // when the plan is absent. The stored copy must equal the returned one, because execution later
  // receives nothing but the plan's id.
  with_state(*harness.engine, [&](EngineState& state) {
    ASSERT_TRUE(state.plans.contains(plan->id));
    EXPECT_EQ(state.plans.at(plan->id), *plan);
    EXPECT_FALSE(state.live_status.operation);
    EXPECT_FALSE(state.live_status.last_error);
  });
  // The answer leaves out what only the engine keeps.
  auto written = json::write_checked(*plan);
  // The whole JSON text is searched, so the two names may not turn up inside a nested update
  // either.
  ASSERT_TRUE(written);
  EXPECT_EQ(written->find("bindingHash"), std::string::npos);
  EXPECT_EQ(written->find("deviceIds"), std::string::npos);
  EXPECT_EQ(newest_activity(*harness.engine), "") << "a successful preparation adds no activity entry";
}

// With no lifecycle call there is no Windows answer to digest, hence no binding hash; the current
// version still has to be filled in without one. can_install is false, which is what makes
// execution refuse an installation of this plan later.
TEST(PlanCreationTest, ACatalogPlanAsksWindowsNothingAndOnlyDownloads) {
  PlanHarness harness;
  auto plan = harness.prepare({std::string(kCatalogUpdate)});
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(harness.lifecycle.calls, 0);
  EXPECT_FALSE(plan->requires_admin);
  EXPECT_FALSE(plan->binding_hash);
  EXPECT_EQ(plan->backup_policy, kCatalogBackupPolicy);
  EXPECT_EQ(plan->warnings, (std::vector<std::string>{std::string(kCatalogWarning)}));
  ASSERT_EQ(plan->updates.size(), 1U);
  EXPECT_FALSE(plan->updates[0].can_install);
  EXPECT_EQ(plan->updates[0].current_version, "1.0.0.0");
  EXPECT_EQ(plan->updates[0].device_names, (std::vector<std::string>{"Adapter one"}));
}

TEST(PlanCreationTest, RefusesEachKindOfPlanItCannotReviewWithItsOwnSentence) {
  // A null change leaves the harness as built. text is a view, so each row must give it a constant
  // or a literal; a string assembled in the row would be gone before the loop reads it.
  struct Case {
    std::string label;
    std::vector<std::string> ids;
    std::function<void(PlanHarness&)> change;
    std::string_view text;
  };
  const std::string network(kNetworkUpdate);
  // Each row spoils one condition and leaves the others intact, so the expected sentence also
  // shows which check answered. Three different faults of the selection itself (none, twenty-one,
  // a repeat) share one sentence.
  const std::vector<Case> cases{
      {"no update", {}, nullptr, kSelectionCountText},
      {"twenty-one updates", std::vector<std::string>(21, network), nullptr, kSelectionCountText},
      {"a repeated update", {network, std::string(kAudioUpdate), network}, nullptr, kSelectionCountText},
      {"no inventory",
       {network},
       [](PlanHarness& h) { with_state(*h.engine, [](EngineState& s) { s.live_status.inventory.reset(); }); },
       kNoInventoryText},
      {"no search",
       {network},
       [](PlanHarness& h) { with_state(*h.engine, [](EngineState& s) { s.live_status.search.reset(); }); },
       kNoSearchText},
      {"an ignored offer", {network}, [](PlanHarness& h) { h.search.updates[0].ignored = true; }, kNotDownloadableText},
      {"an offer that cannot download",
       {network},
       [](PlanHarness& h) { h.search.updates[0].can_download = false; },
       kNotDownloadableText},
      {"an unknown offer", {"wu:00000000-0000-4000-8000-000000000000:1"}, nullptr, kNotDownloadableText},
      {"Windows Update with a catalog offer", {network, std::string(kCatalogUpdate)}, nullptr, kMixedPlanText},
      {"two catalog offers",
       {std::string(kCatalogUpdate), "oem:velmora:lan-3.0"},
       [](PlanHarness& h) {
         // The copy gets an id of its own; with the same id twice the selection would be refused
         // as a repeat, and the rule against two catalog offers would not be reached.
         h.search.updates.push_back(h.search.updates[2]);
         h.search.updates.back().id = "oem:velmora:lan-3.0";
       },
       kMixedPlanText},
      {"a source checked too long ago",
       {network},
       [](PlanHarness& h) { h.clock.advance(std::chrono::seconds(kSourceEvidenceSeconds - kCheckAge)); },
       kSourceNotRecentText},
      {"an offer whose only device is ignored",
       {std::string(kAudioUpdate)},
       [](PlanHarness& h) {
         // The audio offer has this one device, so ignoring it leaves nothing eligible.
         with_state(*h.engine, [](EngineState& s) { s.settings.ignored_devices = {std::string(kAudioDevice)}; });
       },
       kIneligibleDevicesText},
      {"Windows confirms an ignored device of a shared driver",
       {network},
       [](PlanHarness& h) {
         // The network offer serves two adapters, so it stays eligible through the first one. The
         // refusal comes from the Windows answer, which still names the second adapter although
         // the user ignores it.
         with_state(*h.engine, [](EngineState& s) { s.settings.ignored_devices = {std::string(kSecondAdapter)}; });
       },
       kUnconfirmedDeviceText},
      {"Windows confirms no device",
       {network},
       [](PlanHarness& h) { h.answer.updates[0].device_ids.clear(); },
       kUnconfirmedDeviceText},
      {"Windows leaves the update out",
       {network},
       [](PlanHarness& h) { h.answer.updates.erase(h.answer.updates.begin()); },
       kUnconfirmedUpdateText},
      {"Windows confirms a device the inventory no longer has",
       {network},
       [](PlanHarness& h) { h.windows.inventory->devices.erase(h.windows.inventory->devices.begin()); },
       kDeviceSetChangedText},
      {"Windows refuses the preparation",
       {network},
       [](PlanHarness& h) {
         // For a refusal by Windows the engine passes on the message of the answer as it stands,
         // so this text is the expected error too.
         h.answer.status = "failed";
         h.answer.message = "Windows Update is busy.";
       },
       "Windows Update is busy."},
      {"Windows answers devices that cannot be bound",
       {network},
       [](PlanHarness& h) { h.answer.updates[0].before_state.pop_back(); },
       "The device-binding plan lacks a complete installed-driver snapshot."},
      {"the inventory cannot be read",
       {network},
       [](PlanHarness& h) { h.windows.inventory.reset(); },
       "The device inventory could not be read."},
  };
  for (const Case& c : cases) {
    // A fresh harness for each row keeps one row's edits, clock and activity entries out of the
    // next.
    PlanHarness harness;
    if (c.change) c.change(harness);
    // The inventory the engine holds stays; only the fresh one changes.
    with_state(*harness.engine, [&](EngineState& state) {
      // The check keeps the search absent for the row that has just reset it; an unconditional
      // assignment would bring it back and hide the case.
      if (state.live_status.search) state.live_status.search = harness.search;
    });
    // The rows edit harness.answer, while the engine asks harness.lifecycle, so the edited answer
    // has to be copied across before preparing.
    harness.lifecycle.answer = harness.answer;

    auto plan = harness.prepare(c.ids);
    // Stops the test at the first row that yields a plan, because the next line reads
    // plan.error(), which needs a failed result.
    ASSERT_FALSE(plan) << c.label;
    EXPECT_EQ(plan.error().text, c.text) << c.label;
    EXPECT_EQ(harness.pending_plans(), 0U) << c.label;
    // The entry joins kind, title, detail and outcome with bars. The same sentence must appear
    // here, in the returned error and in last_error, so that the three never tell the user
    // different things.
    EXPECT_EQ(newest_activity(*harness.engine),
              "prepare|Checking the selected updates|" + std::string(c.text) + "|failed")
        << c.label;
    with_state(*harness.engine, [&](EngineState& state) {
      EXPECT_EQ(state.live_status.last_error, std::string(c.text)) << c.label;
      EXPECT_FALSE(state.live_status.operation) << c.label;
    });
  }
}

// The limit counts plans that have not expired. A full store refuses the newcomer and does not
// push out a plan that is still waiting.
TEST(PlanCreationTest, HoldsSixteenUnexpiredPlansAndNoMore) {
  PlanHarness harness;
  with_state(*harness.engine, [](EngineState& state) {
    for (int n = 0; n < static_cast<int>(kMaxPendingPlans); ++n) {
      const std::string id = "held-" + std::to_string(n);
      // Ending at kStartTime + 1 keeps these plans current for the first attempt, made at
      // kStartTime, and expired after the clock moves by a single second.
      state.plans[id] = model::UpdatePlan{.id = id, .created_at = kStartTime, .expires_at = kStartTime + 1};
    }
  });
  auto refused = harness.prepare({std::string(kNetworkUpdate)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kTooManyPlansText);
  EXPECT_EQ(harness.pending_plans(), kMaxPendingPlans);

  // Once the held plans have expired they make room, and only they go.
  harness.clock.advance(std::chrono::seconds(1));
  auto stored = harness.prepare({std::string(kNetworkUpdate)});
  ASSERT_TRUE(stored) << stored.error().text;
  // All held plans were dropped in the same preparation that stored the new one, which is
  // therefore the only plan left.
  EXPECT_EQ(harness.pending_plans(), 1U);
}

// A plan may not outlive the source checks it rests on: its end is the earlier of its own lifetime
// and the moment those checks become too old.
TEST(PlanCreationTest, EndsThePlanWithTheEvidenceOfItsSources) {
  PlanHarness harness;
  // The check is kCheckAge seconds old at the start, so this advance makes it 899 seconds old, one
  // short of the limit. The refusal table goes one second further, where the age equals the limit
  // and no plan is made.
  harness.clock.advance(std::chrono::seconds(kSourceEvidenceSeconds - kCheckAge - 1));
  auto plan = harness.prepare({std::string(kNetworkUpdate)});
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->expires_at, plan->created_at + 1) << "a check 899 seconds old leaves one second";
}

TEST(PlanCreationTest, KeepsThePlanButOffersNoInstallationWhileRestorePointsAreLimited) {
  PlanHarness harness;
  // 3,599 seconds are 59 minutes and 59 seconds; rounded up that is 60 minutes, worded as 1 h 0
  // min.
  harness.restore_points.wait = 3'599;
  auto plan = harness.prepare({std::string(kNetworkUpdate), std::string(kAudioUpdate)});
  ASSERT_TRUE(plan) << plan.error().text;
  for (const model::PlanUpdate& update : plan->updates) EXPECT_FALSE(update.can_install) << update.id;
  // The size is asserted before indexing. The wait notice has to come first, ahead of the other
  // two warnings.
  ASSERT_EQ(plan->warnings.size(), 3U);
  EXPECT_EQ(plan->warnings[0],
            "Installation needs a new restore point, but Windows limits how often one can be created. Try again in "
            "about 1 h 0 min. Downloading still works.");
}

// Rounding up keeps the user from trying again too early: 60 seconds give 1 minute, while 61
// already give 2.
TEST(PlanCreationTest, WordsTheRestorePointWaitInWholeMinutesRoundedUp) {
  struct Case {
    RestorePointWaitForm form;
    std::uint64_t seconds;
    std::string text;
  };
  // Both forms share this middle part; the form chooses only the opening word and the closing
  // sentence.
  const std::string limited =
      " needs a new restore point, but Windows limits how often one can be created. Try again "
      "in about ";
  // The last row turns 86,400 seconds into 1,440 minutes and shows them as 24 h, so hours are not
  // carried over into days.
  const std::vector<Case> cases{
      {RestorePointWaitForm::Installation, 1, "Installation" + limited + "0 h 1 min. Downloading still works."},
      {RestorePointWaitForm::Installation, 60, "Installation" + limited + "0 h 1 min. Downloading still works."},
      {RestorePointWaitForm::Installation, 61, "Installation" + limited + "0 h 2 min. Downloading still works."},
      {RestorePointWaitForm::Restoration, 86'400, "Restoring" + limited + "24 h 0 min. No driver was changed."},
  };
  for (const Case& c : cases) EXPECT_EQ(restore_point_wait_message(c.form, c.seconds), c.text) << c.seconds;
}

// A single version can stand for the update only if each device has its own state and the states
// agree; otherwise the result is empty, not a guess.
TEST(PlanCreationTest, ReadsTheCurrentVersionOnlyWhenEveryDeviceHadTheSameOne) {
  const auto state = [](std::string device, std::optional<std::string> version) {
    return model::DriverState{.device_id = std::move(device), .version = std::move(version)};
  };
  struct Case {
    std::string label;
    std::vector<model::DriverState> before;
    std::vector<std::string> devices;
    std::optional<std::string> version;
  };
  // Order and letter case do not matter, as B and a match a and b. The repeated state shows that
  // counting is not enough: there are two states for two devices, yet both belong to a and none to
  // b.
  const std::vector<Case> cases{
      {"one device", {state("A", "1.2")}, {"a"}, "1.2"},
      {"two devices agree", {state("B", "1.2"), state("a", "1.2")}, {"a", "b"}, "1.2"},
      {"two devices differ", {state("a", "1.2"), state("b", "1.3")}, {"a", "b"}, std::nullopt},
      {"no devices", {}, {}, std::nullopt},
      {"a missing state", {state("a", "1.2")}, {"a", "b"}, std::nullopt},
      {"a repeated state", {state("a", "1.2"), state("A", "1.2")}, {"a", "b"}, std::nullopt},
      {"a blank version", {state("a", " \t")}, {"a"}, std::nullopt},
      {"no version", {state("a", std::nullopt)}, {"a"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(recorded_current_version(c.before, c.devices), c.version) << c.label;
}

// The period includes created_at and excludes expires_at: with 100 and 200, second 199 still
// passes and second 200 does not.
TEST(PlanCreationTest, APlanIsCurrentFromItsCreationUntilJustBeforeItsExpiry) {
  const model::UpdatePlan plan{
      .id = "p", .created_at = 100, .expires_at = 200, .updates = {model::PlanUpdate{.id = "u"}}};
  struct Case {
    std::string label;
    model::UpdatePlan plan;
    std::uint64_t now;
    bool current;
  };
  // This copy is checked at 150, well inside the period, so only its missing updates can cause the
  // refusal.
  model::UpdatePlan empty = plan;
  empty.updates.clear();
  const std::vector<Case> cases{
      {"at creation", plan, 100, true},     {"just before expiry", plan, 199, true}, {"at expiry", plan, 200, false},
      {"before creation", plan, 99, false}, {"without updates", empty, 150, false},
  };
  for (const Case& c : cases) {
    auto checked = check_plan_expiry(c.plan, c.now);
    EXPECT_EQ(checked.has_value(), c.current) << c.label;
    // A current plan has no error to read, so the text is compared only after a refusal.
    if (!checked) {
      EXPECT_EQ(checked.error().text, kPlanExpiredText) << c.label;
    }
  }
}

TEST(PlanCreationTest, BindsWindowsAnswerWithThePlansOwnRefusals) {
  std::vector<model::LifecycleUpdate> answer{
      test_support::prepared_update(kNetworkUpdate, {std::string(kFirstAdapter), std::string(kSecondAdapter)}),
      test_support::prepared_update(kAudioUpdate, {std::string(kAudioDevice)})};
  // Both results are compared whole, so a digest on one side and an error on the other would also
  // fail here.
  EXPECT_EQ(device_binding_digest(answer), compute_binding_digest(answer)) << "the same text as the script's side";

  using Change = void (*)(std::vector<model::LifecycleUpdate>&);
  // The first four rows alter or replace the second update and keep the first valid, so a check
  // that looked at the first entry alone would miss them. A malformed id, an empty device list and
  // a list of 201 entries share one sentence.
  const std::vector<std::pair<Change, std::string_view>> refusals{
      {[](auto& a) { a[1].id = "wu:not-a-uuid:1"; }, kBindingIdentityText},
      {[](auto& a) { a[1].device_ids.clear(); }, kBindingIdentityText},
      {[](auto& a) { a[1].device_ids.assign(201, "X"); }, kBindingIdentityText},
      {[](auto& a) { a[1] = a[0]; }, kBindingRepeatedUpdateText},
      {[](auto& a) { a.clear(); }, kBindingUpdateCountText},
  };
  for (const auto& [change, text] : refusals) {
    // Works on a copy, so that the changes of the rows do not add up.
    auto changed = answer;
    change(changed);
    auto digest = device_binding_digest(changed);
    ASSERT_FALSE(digest) << text;
    EXPECT_EQ(digest.error().text, text);
  }
}

}  // namespace
}  // namespace quillet::engine
