// The whole road of a Windows Update driver over a machine root: the offer
// reviewed into a plan that Windows confirms through the real lifecycle
// script, the plan carried out by the elevated worker (a program of its own,
// started through the elevation stand-in and handed its grant over the pipe),
// which makes a restore point and installs through the same script, and the
// plan's result and saved job settled in the engine.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "app/plan_wiring.h"
#include "broker/broker_fakes.h"
#include "engine/driver_service_lifecycle.h"
#include "engine/plan_creation.h"
#include "engine/plan_execution.h"
#include "engine_harness.h"
#include "recovery/scripted_evidence.h"
#include "windows_services/counting_coordination.h"
#include "windows_services/device_inventory.h"
#include "windows_services/lifecycle_request.h"
#include "windows_services/machine_fixture.h"

namespace quillet::engine {
namespace {

namespace fakes = broker::test_fakes;

constexpr std::string_view kUpdate = "wu:66666666-7777-4888-9999-aaaaaaaaaaaa:2";
constexpr std::string_view kDevice = "PCI\\VEN_8086&DEV_15F3\\3&11583659&0&E8";
constexpr std::string_view kChangedDevicesText =
    "The connected devices no longer match the installation plan you reviewed. Prepare a new plan; no license, "
    "download or driver was changed.";

// Lets each driver change through, so a refusal in these tests comes from the plan or the saved
// queue and not from this gate.
class OpenChangeGate final : public windows_services::DriverChangeGate {
 public:
  Result<void> check_driver_change() override { return {}; }
};

// Collects devices with the real collector, so the inventory reflects what the fixture wrote to
// the machine root. The search fails on purpose: `show_offer` puts the offer into the engine
// directly.
class MachineInventory final : public WindowsScanServices {
 public:
  Result<model::Inventory> collect_device_inventory(const std::atomic<bool>* cancel) override {
    return windows_services::collect_device_inventory(cancel);
  }
  Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view>,
                                                            const std::atomic<bool>*) override {
    return fail("Not searched here.");
  }
};

// The constructor lays out the machine first, then the worker's environment, and last the engine
// and its scan answer. The helpers run one step of the road each, and the tests read the outcome
// back from the machine root's files as well as from the engine.
class PlanRoadTest : public test::MachineFixture {
 protected:
  PlanRoadTest() {
    register_program_data();
    // The user that the elevated worker's pipe is bound to.
    auto facts = root_.read_machine();
    EXPECT_TRUE(facts) << facts.error().text;
    facts->user_sid = "S-1-5-21-1-2-3-1001";
    EXPECT_TRUE(root_.write_machine(*facts));
    platform::DeviceTree tree;
    platform::DeviceNode device;
    device.id = std::string(kDevice);
    device.name = "Intel Ethernet";
    device.device_class = "Net";
    device.hardware_ids = {"PCI\\VEN_8086&DEV_15F3"};
    device.present = true;
    device.driver = platform::DriverNode{
        .version = "12.19.1.37", .date = "2023-01-01", .provider = "Vendor", .inf = "oem7.inf", .is_signed = true};
    tree.devices = {device};
    EXPECT_TRUE(root_.write_devices(tree));
    test::write_file(root_.inf_directory() / "oem7.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n; network\r\n");
    // The update key is split for the Windows side: `substr(3, 36)` drops the leading "wu:" and
    // the trailing ":2", leaving the 36-character identifier, and the 2 is given separately as the
    // revision.
    const nlohmann::json offer{
        {"updateId", std::string(kUpdate.substr(3, 36))},
        {"revision", 2},
        {"title", "Intel - Net"},
        {"driverProvider", "Vendor"},
        {"maxDownloadSize", 1'048'576},
        {"driverHardwareId", "PCI\\VEN_8086&DEV_15F3"},
        {"driverClass", "Net"},
        {"installs",
         {{"inf", "oem42.inf"}, {"version", "12.19.2.45"}, {"provider", "Vendor"}, {"date", "2024-05-01"}}}};
    test::write_file(root_.file("windows-update.json"), nlohmann::json{{"offers", {offer}}}.dump());

    std::filesystem::create_directories(work_folder());
    // The worker reads its folder and the list of installed images from its environment, so both
    // variables must be set before a test starts it. The list is this program and the worker
    // program joined by a colon, the same two images that `installation_` holds.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::setenv(fakes::kWorkerFolderVariable, work_folder().c_str(), 1);
    ::setenv(fakes::kInstalledImagesVariable, (self + ":" + QUILLET_PLAN_WORKER_PROGRAM).c_str(), 1);
    engine_ = harness_.open_ok();
    // Comes last because it needs the open engine and collects the inventory from the device tree
    // written above.
    show_offer();
  }
  // The environment belongs to the whole process, so the variables are removed here; otherwise a
  // later test would inherit the folder of this one.
  ~PlanRoadTest() override {
    ::unsetenv(fakes::kWorkerFolderVariable);
    ::unsetenv(fakes::kInstalledImagesVariable);
  }

  std::filesystem::path work_folder() const { return folder_.path() / "work"; }

  // The scan's answer as the engine keeps it: this machine's devices and the
  // Windows Update offer for the adapter, from a source checked just now.
  void show_offer() {
    auto inventory = windows_.collect_device_inventory(nullptr);
    // A failed assertion returns from `show_offer` alone. The constructor carries on, and the test
    // then runs without an offer in the engine.
    ASSERT_TRUE(inventory) << inventory.error().text;
    // Repeats the title, provider, version and size written to windows-update.json, so the
    // reviewed offer and the one the script finds describe the same driver.
    model::Update offer{.id = std::string(kUpdate),
                        .title = "Intel - Net",
                        .provider = "Vendor",
                        .version = "12.19.2.45",
                        .size_bytes = 1'048'576,
                        .device_ids = {std::string(kDevice)},
                        .source = "windows-update",
                        .can_download = true,
                        .can_install = true};
    model::UpdateSearch search{.updates = {offer},
                               .sources = {model::SourceStatus{.id = "windows-update",
                                                               .name = "Windows Update",
                                                               .status = "checked",
                                                               .checked_at = harness_.clock.now_unix_seconds()}}};
    test_support::with_state(*engine_, [&](EngineState& state) {
      state.live_status.inventory = *inventory;
      state.live_status.search = search;
    });
  }

  // On failure this records the error and returns an empty plan, so a test has to check the plan's
  // content before relying on it, as the first test does with its update count.
  model::UpdatePlan prepare() {
    auto plan = prepare_install_plan(*engine_, preparation_, {std::string(kUpdate)});
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().text);
    return plan ? *plan : model::UpdatePlan{};
  }

  Result<model::OperationResult> install(std::string_view plan_id) {
    auto result = actions::execute_plan(*engine_, execution_, plan_id, model::PlanAction::Install, true);
    // The worker is a separate process, so its own error text reaches the test through the file it
    // leaves in the work folder. The file is read only when the run returned an error.
    if (!result) ADD_FAILURE() << "worker: " << fakes::read_text(work_folder() / fakes::kWorkerErrorName);
    return result;
  }

  std::optional<platform::DriverNode> installed_driver() const {
    // Reads the tree again on each call, so the answer shows what the worker process left behind.
    // An unreadable or empty tree gives no driver.
    auto tree = root_.read_devices();
    EXPECT_TRUE(tree) << tree.error().text;
    return tree && !tree->devices.empty() ? tree->devices.front().driver : std::nullopt;
  }

  model::Job newest_job() {
    model::Job job;
    test_support::with_state(*engine_, [&](EngineState& state) {
      // These assertions return from the lambda, not from `newest_job`. With an absent or empty
      // queue the caller therefore gets a default job next to the recorded failure.
      ASSERT_TRUE(state.queue.has_value());
      ASSERT_FALSE(state.queue->jobs.empty());
      job = state.queue->jobs.front();
    });
    return job;
  }

  // The order of these members matters: each service is built from members declared above it, such
  // as `launch_` from `host_`, `lifecycle_` and `probe_`. Moving one above its sources would hand
  // it objects that are not constructed yet.
  test_support::EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
  MachineInventory windows_;
  test::CountingCoordination coordination_;
  OpenChangeGate gate_;
  engine::DriverServiceLifecycleRunner lifecycle_{{coordination_, gate_}};
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  app::RestorePointFrequencyObserver restore_points_{coordination_, wall_};
  PlanPreparationServices preparation_{windows_, lifecycle_, restore_points_};
  fakes::ListedInstallation installation_{
      QUILLET_PLAN_WORKER_PROGRAM, {std::filesystem::read_symlink("/proc/self/exe"), QUILLET_PLAN_WORKER_PROGRAM}};
  broker::BrokerHost host_{.installation = installation_,
                           .wall_clock = wall_,
                           .monotonic_clock = monotonic_,
                           .sleeper = sleeper_,
                           // Generous for a slow machine: a wait ends as soon as the worker does.
                           .timings = {.handoff_limit = std::chrono::seconds(30),
                                       .ungranted_worker_limit = std::chrono::seconds(60),
                                       .worker_run_limit = std::chrono::seconds(120)}};
  UnavailableProbe probe_;
  broker::DownloadLaunchServices launch_{
      .host = host_, .uuids = base::system_uuid_source(), .lifecycle = lifecycle_, .probe = probe_};
  recovery::test_support::ScriptedEvidence evidence_{harness_.clock};
  app::ElevatedPlanExecution execution_{launch_, evidence_};
};

TEST_F(PlanRoadTest, AReviewedDriverIsInstalledByTheElevatedWorkerBehindARestorePoint) {
  const model::UpdatePlan plan = prepare();
  ASSERT_EQ(plan.updates.size(), 1U);
  EXPECT_EQ(plan.updates[0].name, "Intel - Net");
  EXPECT_EQ(plan.updates[0].current_version, "12.19.1.37");
  EXPECT_EQ(plan.updates[0].device_names, std::vector<std::string>{"Intel Ethernet"});
  EXPECT_TRUE(plan.updates[0].can_install);
  EXPECT_TRUE(plan.requires_admin);

  auto result = install(plan.id);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success") << result->message;
  // The restore point carries the operation's own identifier, which is also why its description is
  // checked below as "Harnel " followed by that identifier.
  EXPECT_EQ(result->backup_id, result->operation_id);
  ASSERT_EQ(result->updates.size(), 1U);
  EXPECT_EQ(result->updates[0].result, "installed");

  const model::Job job = newest_job();
  EXPECT_EQ(job.phase, model::JobPhase::Completed);
  EXPECT_EQ(job.attempts.back().operation_id, result->operation_id);
  // The first 34 characters are exactly "install|Driver installation result"; the rest of the
  // entry is left out of the comparison.
  EXPECT_EQ(test_support::newest_activity(*engine_).substr(0, 34), "install|Driver installation result");

  const auto driver = installed_driver();
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->inf, "oem42.inf");
  EXPECT_EQ(driver->version, "12.19.2.45");
  const auto points = nlohmann::json::parse(test::read_file(root_.file("restore-points.json")))["points"];
  ASSERT_EQ(points.size(), 1U);
  EXPECT_EQ(points[0]["description"], "Harnel " + result->operation_id);
}

TEST_F(PlanRoadTest, AnAlteredPlanIsRefusedByWindowsAndNothingChanges) {
  const model::UpdatePlan plan = prepare();
  // The hash is changed in the engine's kept plan because `install` passes on just the plan's
  // identifier. Altering the local copy would have no effect on the run.
  test_support::with_state(*engine_,
                           [&](EngineState& state) { state.plans.at(plan.id).binding_hash = std::string(64, 'b'); });
  auto result = install(plan.id);
  // A refusal by Windows is a finished operation with the outcome "failed", not an error of the
  // call, so the job still gets an attempt and ends as failed.
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "failed");
  EXPECT_EQ(result->message, kChangedDevicesText);
  EXPECT_EQ(newest_job().phase, model::JobPhase::Failed);
  EXPECT_EQ(installed_driver()->inf, "oem7.inf");
  // Either no restore point file or one with an empty list passes. The existence check comes first
  // so that a missing file is not parsed.
  EXPECT_FALSE(std::filesystem::exists(root_.file("restore-points.json")) &&
               !nlohmann::json::parse(test::read_file(root_.file("restore-points.json")))["points"].empty());
}

TEST_F(PlanRoadTest, NoPlanRunsWhileAnEarlierOperationIsUnconfirmed) {
  const model::UpdatePlan plan = prepare();
  // A saved job whose Windows receipt was never settled.
  test_support::with_state(*engine_, [](EngineState& state) {
    model::Job unsettled{.id = test_support::CountingUuids::nth(900),
                         .phase = model::JobPhase::NeedsAttention,
                         .attempts = {{.operation_id = test_support::CountingUuids::nth(901)}}};
    state.queue = model::Queue{.schema_version = 1, .jobs = {unsettled}};
  });
  // Calls `execute_plan` directly, since `install` would add a test failure for the refusal that
  // is expected here.
  auto result = actions::execute_plan(*engine_, execution_, plan.id, model::PlanAction::Install, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, recovery::kActiveOperationText);
  EXPECT_EQ(installed_driver()->inf, "oem7.inf");
  EXPECT_EQ(newest_job().id, test_support::CountingUuids::nth(900)) << "no attempt was started";
}

}  // namespace
}  // namespace quillet::engine
