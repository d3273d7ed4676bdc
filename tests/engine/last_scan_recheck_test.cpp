/*
 * Runs the recheck of a saved Windows Update offer against scripted answers, so that each field of
 * an answer can be changed alone. A recheck sends one prepare request to RecheckLifecycle, reads
 * the devices from the scripted Windows sources, and either stores a download-only plan in the
 * engine state or fails with a text. RecheckBench ties engine, runner and sources together, and
 * the fixture wraps one bench per test. The starting answer confirms the starting offer, so a case
 * has to change just one thing to provoke a refusal. Failed rechecks are also followed into the
 * activity log and the stored result, which must stay as it was.
 */
#include "engine/last_scan_recheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "candidates/update_identity.h"
#include "engine/binding_digest.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/last_scan_store.h"
#include "engine/scan_harness.h"
#include "engine/scan_report.h"

namespace quillet::engine {
namespace {

using test_support::kStartTime;

constexpr std::string_view kRecheckOfferId = "wu:11111111-1111-4111-8111-111111111111:1";
constexpr std::string_view kRecheckHardwareId = "PCI\\VEN_8086&DEV_15F3";
constexpr std::string_view kRecheckDevice = "PCI\\VEN_8086&DEV_15F3\\3&11583659&0&C8";
// Shares the hardware ID with kRecheckDevice and differs only in the instance part, E8 instead of
// C8, so only a comparison of whole device IDs can tell the two apart.
constexpr std::string_view kRecheckOtherDevice = "PCI\\VEN_8086&DEV_15F3\\3&11583659&0&E8";

// Title and size differ on purpose from confirming_update(): 1'000 bytes here against 2'000 there.
// A plan therefore shows which side a value was taken from.
model::Update saved_windows_offer() {
  return model::Update{.id = std::string(kRecheckOfferId),
                       .title = "Intel - Net - 2.0.0.0",
                       .provider = "Velmora",
                       .version = "2.0.0.0",
                       .size_bytes = 1'000,
                       .device_ids = {std::string(kRecheckDevice)},
                       .hardware_id = std::string(kRecheckHardwareId),
                       .driver_class = "Net",
                       .source = "windows-update",
                       .can_download = true,
                       .can_install = true};
}

// Agrees with the saved offer in ID, provider, hardware ID and device, the fields whose change
// gets an answer refused. The licence counts as accepted, so no licence text is needed, and
// before_state supplies the installed version and the input of the binding digest.
model::LifecycleUpdate confirming_update() {
  model::LifecycleUpdate update;
  update.id = std::string(kRecheckOfferId);
  update.title = "Intel - Net - 2.0.0.0 (confirmed)";
  update.provider = "Velmora";
  update.hardware_id = std::string(kRecheckHardwareId);
  update.device_ids = {std::string(kRecheckDevice)};
  update.size_bytes = 2'000;
  update.eula_accepted = true;
  update.status = "available";
  update.before_state = {model::DriverState{std::string(kRecheckDevice), "oem5.inf", "1.0.0.0", "Velmora", 0}};
  return update;
}

// Leaves operation_id unset, because the runner below has to copy it from the request it is
// answering.
model::LifecycleResponse prepared_answer() {
  return model::LifecycleResponse{.action = model::LifecycleAction::Prepare,
                                  .status = "prepared",
                                  .message = "Prepared.",
                                  .updates = {confirming_update()}};
}

// Answers the request with the scripted response, then lets a case change it.
class RecheckLifecycle final : public LifecycleRunner {
 public:
  // The order matters. The request is recorded before a failure returns, so failed calls are
  // counted too, and the operation ID is copied before change runs, so a case can overwrite it
  // with a foreign one.
  Result<model::LifecycleResponse> run_lifecycle_request(const model::LifecycleRequest& request) override {
    requests.push_back(request);
    if (failure) return fail(*failure);
    model::LifecycleResponse response = answer;
    response.operation_id = request.operation_id;
    if (change) change(response);
    return response;
  }
  // Changes are made to a copy, so this answer stays as it was from one recheck to the next and a
  // test can still compute the expected digest from it.
  model::LifecycleResponse answer = prepared_answer();
  std::function<void(model::LifecycleResponse&)> change{};
  std::optional<std::string> failure{};
  std::vector<model::LifecycleRequest> requests{};
};

// An engine with a present network device and a Windows answer that confirms the saved offer.
struct RecheckBench {
  // The mouse is present but not part of the offer, so a plan that listed the whole inventory
  // instead of the offer's devices would name two devices and fail the test.
  RecheckBench() {
    engine = harness.open_ok();
    model::Inventory inventory;
    inventory.devices = {
        test_support::scan_device(std::string(kRecheckDevice), "Intel Ethernet", std::string(kRecheckHardwareId)),
        test_support::scan_device("USB\\VID_1\\1", "Mouse", "USB\\VID_1", "Mouse")};
    windows.inventory = inventory;
  }

  Result<model::UpdatePlan> recheck(const model::Update& offer = saved_windows_offer()) {
    return recheck_saved_windows_scan(*engine, RecheckServices{lifecycle, windows}, offer);
  }

  // Copies the result out of the state callback, so a test can hold it and compare it after later
  // rechecks have changed the engine.
  std::optional<WindowsUpdateResult> stored() {
    std::optional<WindowsUpdateResult> result;
    test_support::with_state(*engine, [&](EngineState& state) { result = state.windows_update_result; });
    return result;
  }

  // Declared first and so destroyed last: the bench gives up its engine pointer before the harness
  // that opened the engine goes away.
  test_support::EngineHarness harness;
  std::shared_ptr<Engine> engine;
  RecheckLifecycle lifecycle;
  test_support::ScriptedWindows windows;
};

class LastScanRecheckTest : public ::testing::Test {
 protected:
  // Stands in SetUp because GoogleTest's ASSERT macros cannot be used in a constructor. When it
  // fails, the test body does not run and no null engine is dereferenced.
  void SetUp() override { ASSERT_NE(bench_.engine, nullptr); }
  Result<model::UpdatePlan> recheck() { return bench_.recheck(); }
  std::optional<WindowsUpdateResult> stored() { return bench_.stored(); }

  RecheckBench bench_;
  // This alias and the next refer into bench_, so they must stay declared after it.
  std::shared_ptr<Engine>& engine_ = bench_.engine;
  RecheckLifecycle& lifecycle_ = bench_.lifecycle;
};

// The first case passes although order and letter case both differ. In the third, both lists hold
// two entries and each entry of the first occurs in the second, so looking entries up one by one
// without counting repeats would wrongly accept it. Two empty lists do not match either: an offer
// without devices confirms nothing.
TEST(SameDeviceSet, LetterCaseIsIgnoredButRepeatsCount) {
  using List = std::vector<std::string>;
  const struct {
    List first;
    List second;
    bool same;
  } cases[] = {
      {{"PCI\\A\\1", "PCI\\B\\1"}, {"pci\\b\\1", "PCI\\a\\1"}, true},
      {{"PCI\\A\\1", "PCI\\A\\1"}, {"PCI\\A\\1"}, false},
      {{"PCI\\A\\1", "PCI\\A\\1"}, {"PCI\\A\\1", "PCI\\B\\1"}, false},
      {{}, {}, false},
      {{"PCI\\A\\1"}, {"PCI\\A\\2"}, false},
  };
  for (const auto& each : cases) EXPECT_EQ(same_device_set(each.first, each.second), each.same);
}

TEST(SavedOfferEligible, AnOfferThatLostItsIdentityOrWasIgnoredHasChanged) {
  model::Settings settings;
  // The unchanged offer passes with default settings, which ties each refusal below to the one
  // thing its case changes.
  EXPECT_TRUE(check_saved_offer_eligible(saved_windows_offer(), settings).has_value());

  model::Update no_hardware = saved_windows_offer();
  no_hardware.hardware_id.reset();
  model::Update not_downloadable = saved_windows_offer();
  not_downloadable.can_download = false;
  model::Update firmware = saved_windows_offer();
  firmware.driver_class = "Firmware";
  model::Settings ignored_device;
  // The saved device ID in lower case, so an exact string comparison would miss it and let the
  // offer through.
  ignored_device.ignored_devices = {"pci\\ven_8086&dev_15f3\\3&11583659&0&c8"};
  model::Settings excluded;
  // The exclusion is built by the same function that makes such records, so this test does not
  // have to know their format.
  auto exclusion = candidates::persist_update_record(saved_windows_offer());
  ASSERT_TRUE(exclusion.has_value()) << exclusion.error().text;
  excluded.ignored_updates = {*exclusion};
  const struct {
    const char* what;
    model::Update offer;
    model::Settings settings;
  } cases[] = {
      {"no hardware ID", no_hardware, settings},
      {"not downloadable", not_downloadable, settings},
      {"firmware", firmware, settings},
      {"a device ignored in another letter case", saved_windows_offer(), ignored_device},
      {"an excluded update", saved_windows_offer(), excluded},
  };
  for (const auto& each : cases) {
    auto eligible = check_saved_offer_eligible(each.offer, each.settings);
    ASSERT_FALSE(eligible.has_value()) << each.what;
    EXPECT_EQ(eligible.error().text, kLastScanChanged) << each.what;
  }
}

// Follows a confirmed offer from the request through the plan to the stored state, then repeats
// the recheck to see the stored plan replaced.
TEST_F(LastScanRecheckTest, AConfirmedOfferBecomesADownloadOnlyPlanBoundByItsDigest) {
  auto plan = recheck();
  ASSERT_TRUE(plan.has_value()) << plan.error().text;
  ASSERT_EQ(lifecycle_.requests.size(), 1u);
  const model::LifecycleRequest& request = lifecycle_.requests.front();
  // The recheck asks about this one update, accepts no licence on the user's behalf and sends no
  // expected digest, since the digest is first computed from the answer.
  EXPECT_EQ(request.action, model::LifecycleAction::Prepare);
  EXPECT_EQ(request.update_ids, std::vector<std::string>{std::string(kRecheckOfferId)});
  EXPECT_FALSE(request.accept_eula);
  EXPECT_FALSE(request.expected_binding_hash.has_value());

  EXPECT_EQ(plan->created_at, kStartTime);
  EXPECT_EQ(plan->expires_at, kStartTime + 600);
  EXPECT_TRUE(plan->requires_admin);
  EXPECT_EQ(plan->backup_policy, "Windows Update downloads the reviewed driver into its cache.");
  EXPECT_TRUE(plan->warnings.empty());
  EXPECT_FALSE(plan->queued_job_id.has_value());
  ASSERT_EQ(plan->updates.size(), 1u);
  const model::PlanUpdate& update = plan->updates.front();
  EXPECT_EQ(update.id, kRecheckOfferId);
  // Title and size follow the answer, not the save: the suffix "(confirmed)" and 2'000 bytes
  // appear only in confirming_update().
  EXPECT_EQ(update.name, "Intel - Net - 2.0.0.0 (confirmed)");
  EXPECT_EQ(update.device_names, std::vector<std::string>{"Intel Ethernet"});
  EXPECT_EQ(update.current_version, "1.0.0.0");
  EXPECT_EQ(update.target_version, "2.0.0.0");
  EXPECT_EQ(update.source, "windows-update");
  // The saved offer said true. The plan says false because it covers the download alone.
  EXPECT_FALSE(update.can_install);
  EXPECT_FALSE(update.eula_text.has_value());
  EXPECT_EQ(update.size_bytes, 2'000u);

  const auto result = stored();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->plan, *plan);
  // Computed from the runner's unchanged answer, so the plan is bound to the devices and drivers
  // Windows reported, not to the saved offer.
  EXPECT_EQ(plan->binding_hash, *device_binding_digest(lifecycle_.answer.updates));
  EXPECT_EQ(update.device_ids, std::vector<std::string>{std::string(kRecheckDevice)});
  EXPECT_EQ(result->offer.note, std::string(kInstallableNote));
  test_support::with_state(*engine_, [&](EngineState& state) {
    // The plan lives in windows_update_result and not among the engine's general plans, and a
    // finished recheck leaves no running operation or error in the live status.
    EXPECT_TRUE(state.plans.empty());
    EXPECT_FALSE(state.live_status.operation.has_value());
    EXPECT_FALSE(state.live_status.last_error.has_value());
  });
  // Success adds no activity entry, unlike the failures further down, which each log one.
  EXPECT_EQ(test_support::newest_activity(*engine_), "");

  // A second recheck replaces the first plan.
  auto second = recheck();
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_NE(second->id, plan->id);
  EXPECT_EQ(stored()->plan.id, second->id);
}

// An unaccepted licence must come with text that can be shown, or the whole offer is refused
// rather than planned without its licence. The limit is inclusive: 65,536 units pass and 65,537 do
// not. Each 'x' is one UTF-16 unit, so the string length equals the unit count. Text made only of
// blanks counts as missing.
TEST_F(LastScanRecheckTest, ALicenceIsShownOnlyWhenItCanBeAccepted) {
  const struct {
    const char* what;
    std::string text;
    bool shown;
  } cases[] = {
      {"a licence", "Licence terms", true},
      {"65,536 UTF-16 units", std::string(65'536, 'x'), true},
      {"65,537 UTF-16 units", std::string(65'537, 'x'), false},
      {"only blanks", " \t\r\n ", false},
  };
  for (const auto& each : cases) {
    // Captures the case by reference, which holds because the recheck runs within the same
    // iteration and the next one installs a new change.
    lifecycle_.change = [&](model::LifecycleResponse& response) {
      response.updates.front().eula_accepted = false;
      response.updates.front().eula_text = each.text;
    };
    auto plan = recheck();
    if (!each.shown) {
      ASSERT_FALSE(plan.has_value()) << each.what;
      EXPECT_EQ(plan.error().text, kLastScanChanged) << each.what;
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << each.what << ": " << plan.error().text;
    EXPECT_EQ(plan->updates.front().eula_text, each.text) << each.what;
  }
}

// Each case spoils one part of a confirming answer. Most end in the general "changed" text, but a
// failed status passes on its own message and an empty driver snapshot passes on the digest's
// error, so the cause is not lost.
TEST_F(LastScanRecheckTest, AnAnswerThatDoesNotConfirmTheOfferExactlyIsRefused) {
  using Change = std::function<void(model::LifecycleResponse&)>;
  // Lets a case work on the update alone. The inner change is captured by value, as the returned
  // function outlives this call, and front() is valid because the scripted answer holds one
  // update.
  const auto on_update = [](std::function<void(model::LifecycleUpdate&)> change) -> Change {
    return [change](model::LifecycleResponse& response) { change(response.updates.front()); };
  };
  const std::string changed(kLastScanChanged);
  const struct {
    const char* what;
    Change change;
    std::string text;
  } cases[] = {
      {"another operation", [](auto& r) { r.operation_id = "0f8fad5b-d9cb-469f-a165-70867728950e"; }, changed},
      {"another action", [](auto& r) { r.action = model::LifecycleAction::Download; }, changed},
      {"a failed request",
       [](auto& r) {
         // The message is replaced together with the status, because for a failed request this
         // message is the text the caller gets.
         r.status = "failed";
         r.message = "Windows Update is not reachable.";
       },
       "Windows Update is not reachable."},
      {"another status", [](auto& r) { r.status = "completed"; }, changed},
      {"two updates", [](auto& r) { r.updates.push_back(r.updates.front()); }, changed},
      {"no update", [](auto& r) { r.updates.clear(); }, changed},
      {"an update no longer available", on_update([](auto& u) { u.status = "installed"; }), changed},
      {"another update", on_update([](auto& u) { u.id = "wu:22222222-1111-4111-8111-111111111111:1"; }), changed},
      {"another hardware ID", on_update([](auto& u) { u.hardware_id = "PCI\\VEN_8086&DEV_15F2"; }), changed},
      {"another provider", on_update([](auto& u) { u.provider = "Intel"; }), changed},
      {"another device", on_update([](auto& u) { u.device_ids = {std::string(kRecheckOtherDevice)}; }), changed},
      {"one device more", on_update([](auto& u) {
         // The saved device is still in the list, so checking only that it is contained would
         // pass. The sets have to be equal.
         u.device_ids = {std::string(kRecheckDevice), std::string(kRecheckOtherDevice)};
       }),
       changed},
      {"a digest that cannot be built", on_update([](auto& u) { u.before_state.clear(); }),
       "The device-binding plan lacks a complete installed-driver snapshot."},
  };
  // Stored before a change is installed, so the loop has a good plan that a refused recheck could
  // wrongly overwrite or clear.
  auto earlier = recheck();
  ASSERT_TRUE(earlier.has_value()) << earlier.error().text;
  for (const auto& each : cases) {
    lifecycle_.change = each.change;
    auto plan = recheck();
    ASSERT_FALSE(plan.has_value()) << each.what;
    EXPECT_EQ(plan.error().text, each.text) << each.what;
    // The entry joins operation, title, text and outcome with bars, so the log must carry the same
    // text as the returned error.
    EXPECT_EQ(test_support::newest_activity(*engine_),
              "prepare|Rechecking the saved Windows Update offer|" + each.text + "|failed")
        << each.what;
    // Nothing is stored by a failed recheck.
    EXPECT_EQ(stored()->plan, *earlier) << each.what;
  }
}

TEST_F(LastScanRecheckTest, LetterCaseOfHardwareProviderAndDevicesDoesNotMatter) {
  lifecycle_.change = [](model::LifecycleResponse& response) {
    model::LifecycleUpdate& update = response.updates.front();
    update.provider = "VELMORA";
    update.hardware_id = "pci\\ven_8086&dev_15f3";
    update.device_ids = {"pci\\ven_8086&dev_15f3\\3&11583659&0&c8"};
    // Moves along with device_ids, so the answer agrees with itself and differs from the saved
    // offer in letter case only.
    update.before_state.front().device_id = update.device_ids.front();
  };
  auto plan = recheck();
  ASSERT_TRUE(plan.has_value()) << plan.error().text;
}

// Separates refusals made before Windows is asked from those made afterwards. windows_calls is the
// number of lifecycle requests expected: 0 for a device ignored since the save, which the settings
// alone decide, and 1 for the others, even where it is the inventory that fails.
TEST(LastScanRecheck, FailuresBeforeAndBesideWindowsKeepTheirOwnTexts) {
  const struct {
    const char* what;
    std::function<void(RecheckBench&)> arrange;
    std::string text;
    std::size_t windows_calls;
  } cases[] = {
      {"a device ignored after the save",
       [](RecheckBench& b) {
         test_support::with_state(
             *b.engine, [](EngineState& state) { state.settings.ignored_devices = {std::string(kRecheckDevice)}; });
       },
       std::string(kLastScanChanged), 0},
      {"a failed lifecycle request", [](RecheckBench& b) { b.lifecycle.failure = "The script failed."; },
       "The script failed.", 1},
      {"a failed inventory",
       [](RecheckBench& b) { b.windows.inventory = fail("The device inventory could not be read."); },
       "The device inventory could not be read.", 1},
      {"an inventory thread that threw",
       [](RecheckBench& b) { b.windows.inventory_hook = [] { throw std::runtime_error("broken"); }; },
       "The device inventory check failed.", 1},
      {"the device no longer present", [](RecheckBench& b) { b.windows.inventory->devices.front().present = false; },
       std::string(kLastScanChanged), 1},
  };
  for (const auto& each : cases) {
    // A new bench per case keeps a failure, hook or setting from reaching the next one, and makes
    // the check for an empty stored result meaningful.
    RecheckBench bench;
    ASSERT_NE(bench.engine, nullptr);
    each.arrange(bench);
    auto plan = bench.recheck();
    ASSERT_FALSE(plan.has_value()) << each.what;
    EXPECT_EQ(plan.error().text, each.text) << each.what;
    EXPECT_EQ(bench.lifecycle.requests.size(), each.windows_calls) << each.what;
    EXPECT_FALSE(bench.stored().has_value()) << each.what;
    EXPECT_EQ(test_support::newest_activity(*bench.engine),
              "prepare|Rechecking the saved Windows Update offer|" + each.text + "|failed")
        << each.what;
  }
}

// Covers two states in which a recheck may not start, each with its own text.
TEST_F(LastScanRecheckTest, RefusedWhileBusyOrAfterARestartRequest) {
  {
    // Held only within this block. Its release at the closing brace lets the second recheck get as
    // far as the restart check instead of being told again that an operation is running.
    auto held = engine_->try_take_operation_gate();
    ASSERT_TRUE(held.has_value());
    auto plan = recheck();
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().text, kOperationRunningText);
  }
  test_support::with_state(*engine_, [](EngineState& state) { state.live_status.restart_requested = true; });
  auto plan = recheck();
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().text, kRestartRequestedText);
  // Counts over both attempts: neither the busy engine nor the requested restart let a request
  // through to Windows.
  EXPECT_TRUE(lifecycle_.requests.empty());
}

}  // namespace
}  // namespace quillet::engine
