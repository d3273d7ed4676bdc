// The whole restoration road over a machine root: a monitor driver installed
// through the lifecycle road (Windows' confirmation and the elevated worker's
// installation by the real lifecycle script) is put back to the driver that
// installation recorded, through the targets, the review, the confirmation and
// the elevated recovery worker (a program of its own, started through the
// elevation stand-in, which runs the real executor and safeguard script), and
// only its protected receipt is believed. A worker that dies midway leaves a
// receipt that holds every further change until reconciliation settles it.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "app/broker_roles.h"
#include "app/plan_wiring.h"
#include "app/recovery_wiring.h"
#include "broker/broker_fakes.h"
#include "broker/recovery_work.h"
#include "driver_store_machine.h"
#include "engine/driver_service_lifecycle.h"
#include "engine/engine_harness.h"
#include "engine/plan_creation.h"
#include "engine/plan_execution.h"
#include "recovery/package_assessment.h"
#include "recovery/restart_evidence.h"
#include "recovery/restoration.h"
#include "recovery/restoration_results.h"
#include "recovery/restoration_review.h"
#include "recovery/restoration_settlement.h"
#include "support/trust_fixtures.h"
#include "windows_services/counting_coordination.h"
#include "windows_services/device_inventory.h"
#include "windows_services/lifecycle_request.h"
#include "windows_services/machine_fixture.h"

namespace quillet::recovery {
namespace {

namespace fakes = broker::test_fakes;

// The middle part, 36 characters from position 3, becomes the offer's updateId, and the last part
// must equal the revision 3 written beside it. Changing either alone would leave the plan asking
// for an update that the machine's offer file does not describe.
constexpr std::string_view kUpdate = "wu:5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d:3";
constexpr std::string_view kMonitor = "DISPLAY\\VEL2701\\5&2a1b3c4d&0&UID4352";
// Set by the second test to name the call at which the recovery worker ends. The environment
// belongs to the whole process, so the destructor removes it before another test can start a
// worker.
constexpr std::string_view kDieAtVariable = "QUILLET_RECOVERY_WORKER_DIES_AT";

// Collects devices from the machine root with the real collector, but fails each update search.
// The lifecycle road therefore puts its search result into the engine state by hand.
class MachineInventory final : public engine::WindowsScanServices {
 public:
  Result<model::Inventory> collect_device_inventory(const std::atomic<bool>* cancel) override {
    return windows_services::collect_device_inventory(cancel);
  }
  Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view>,
                                                            const std::atomic<bool>*) override {
    return fail("Not searched here.");
  }
};

// Holds the engine, both elevated workers' hosts and the recovery services over one machine root.
// The two workers are separate programs, and the environment lists only the one that may run next,
// so a test has to go through install_through_the_lifecycle_road() before run_restoration().
class RestorationRoadTest : public test::MachineFixture {
 protected:
  // The members below are already built when this body runs, while the engine pointer is still
  // empty. Machine files, environment and clock are set first and the engine is opened last, so it
  // starts on a finished machine.
  RestorationRoadTest() {
    register_program_data();
    test::install_trust_store(root_.folder(), test::TestPki::shared());
    platform::ObjectSecurityStore security = platform::default_object_security();
    security.objects["C:\\ProgramData\\Velmora"] = test::protected_store_security();
    security.objects["C:\\ProgramData\\Velmora\\Harnel"] = test::protected_store_security();
    EXPECT_TRUE(root_.write_object_security(security));
    // The user that the elevated workers' pipe is bound to.
    auto facts = root_.read_machine();
    EXPECT_TRUE(facts) << facts.error().text;
    facts->user_sid = "S-1-5-21-1-2-3-1001";
    EXPECT_TRUE(root_.write_machine(*facts));

    // The monitor on its 2.0 driver; Windows Update offers 2.1, whose signed
    // package Windows has already staged, as it does before installing.
    platform::DeviceNode monitor;
    monitor.id = std::string(kMonitor);
    monitor.name = "Velmora 27 Monitor";
    monitor.device_class = "Monitor";
    monitor.class_guid = std::string(native_devices::testing_support::kMonitorClassGuid);
    monitor.hardware_ids = {"MONITOR\\VEL2701"};
    monitor.compatible_ids = {"*PNP09FF"};
    monitor.present = true;
    // The monitor starts on the package staged below as oem12.inf, so the installation has a
    // predecessor to record whose package is still in the store. driver_key is built from
    // class_guid, which must therefore be set before it.
    monitor.driver = platform::DriverNode{.version = "2.0.0.0",
                                          .date = "2024-03-01",
                                          .provider = "Velmora",
                                          .inf = "oem12.inf",
                                          .is_signed = true,
                                          .section = "VEL2701.Install",
                                          .driver_key = monitor.class_guid.value() + "\\0003"};
    EXPECT_TRUE(root_.write_devices(platform::DeviceTree{.devices = {monitor}}));
    platform::DriverStoreState store;
    stage(store, "vel2701.inf_amd64_0a1b2c3d4e5f6a7b", "oem12.inf", "2.0.0.0");
    stage(store, "vel2701.inf_amd64_9f8e7d6c5b4a3f2e", "oem20.inf", "2.1.0.0");
    EXPECT_TRUE(root_.write_driver_store(store));
    // substr(3, 36) skips the "wu:" prefix and drops the ":3" at the end, leaving the bare
    // identifier. The installs entry has to name the INF and version staged as oem20.inf above,
    // and title, provider and size repeat in the model::Update built later.
    const nlohmann::json offer{
        {"updateId", std::string(kUpdate.substr(3, 36))},
        {"revision", 3},
        {"title", "Velmora - Monitor"},
        {"driverProvider", "Velmora"},
        {"maxDownloadSize", 65'536},
        {"driverHardwareId", "MONITOR\\VEL2701"},
        {"driverClass", "Monitor"},
        {"installs", {{"inf", "oem20.inf"}, {"version", "2.1.0.0"}, {"provider", "Velmora"}, {"date", "2024-03-01"}}}};
    test::write_file(root_.file("windows-update.json"), nlohmann::json{{"offers", {offer}}}.dump());

    std::filesystem::create_directories(work_folder());
    ::setenv(fakes::kWorkerFolderVariable, work_folder().c_str(), 1);
    install_worker(QUILLET_PLAN_WORKER_PROGRAM);
    // The elevated workers judge the review on the system clock, so the engine's starts there too.
    harness_.clock.advance(std::chrono::seconds(std::time(nullptr) - engine::test_support::kStartTime));
    engine_ = harness_.open_ok();
  }
  // These variables are process-wide and would otherwise reach the workers of the next test; a
  // leftover die-at value would end a recovery worker that is expected to finish.
  ~RestorationRoadTest() override {
    ::unsetenv(fakes::kWorkerFolderVariable);
    ::unsetenv(fakes::kInstalledImagesVariable);
    ::unsetenv(std::string(kDieAtVariable).c_str());
  }

  // A signed monitor package of `version` in the Driver Store, published as `published`.
  void stage(platform::DriverStoreState& store, const std::string& folder, const std::string& published,
             std::string_view version) {
    const auto package = root_.driver_store_directory() / folder;
    std::filesystem::create_directories(package);
    const std::string inf = test_support::monitor_inf(version);
    test::write_file(package / "vel2701.inf", inf);
    test::write_file(root_.inf_directory() / published, inf);
    // The catalog entry is computed from the same INF text that was just written, so the text must
    // not change between the two steps or the catalog would vouch for other content.
    test::write_file(
        package / "vel2701.cat",
        test::make_catalog({test::catalog_entry_for(inf)}, test_support::package_signer(), std::time(nullptr) - 60));
    store.packages.push_back({folder, "vel2701.inf", published});
  }

  std::filesystem::path work_folder() const { return folder_.path() / "work"; }

  // The installation as the elevated workers see it: this program and the worker that is started next.
  static void install_worker(const std::string& worker) {
    // The link resolves to the running test binary. The value is two paths joined by a colon, and
    // the setenv flag 1 overwrites the earlier list, so a worker named by a previous call is no
    // longer listed.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::setenv(fakes::kInstalledImagesVariable, (self + ":" + worker).c_str(), 1);
  }

  std::string worker_error() const {
    const auto path = work_folder() / fakes::kWorkerErrorName;
    return std::filesystem::exists(path) ? test::read_file(path) : std::string();
  }

  // The monitor's driver as the machine shows it now.
  platform::DriverNode monitor_driver() const {
    auto tree = root_.read_devices();
    EXPECT_TRUE(tree) << tree.error().text;
    // An unread tree, a tree without a device or a device without a driver gives an empty
    // DriverNode, so a caller's comparison fails with a readable difference instead of
    // dereferencing nothing.
    return tree && !tree->devices.empty() && tree->devices.front().driver ? *tree->devices.front().driver
                                                                          : platform::DriverNode{};
  }

  // The 2.1 driver installed through the lifecycle road: scanned, planned,
  // confirmed by Windows and installed by the elevated worker; answers the
  // installation's operation.
  std::string install_through_the_lifecycle_road() {
    auto inventory = windows_.collect_device_inventory(nullptr);
    EXPECT_TRUE(inventory) << inventory.error().text;
    if (!inventory) return {};
    model::Update offer{.id = std::string(kUpdate),
                        .title = "Velmora - Monitor",
                        .provider = "Velmora",
                        .version = "2.1.0.0",
                        .size_bytes = 65'536,
                        .device_ids = {std::string(kMonitor)},
                        .source = "windows-update",
                        .can_download = true,
                        .can_install = true};
    engine::test_support::with_state(*engine_, [&](engine::EngineState& state) {
      state.live_status.inventory = *inventory;
      state.live_status.search =
          model::UpdateSearch{.updates = {offer},
                              .sources = {model::SourceStatus{.id = "windows-update",
                                                              .name = "Windows Update",
                                                              .status = "checked",
                                                              .checked_at = harness_.clock.now_unix_seconds()}}};
    });
    auto plan = engine::prepare_install_plan(*engine_, preparation_, {std::string(kUpdate)});
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().text);
    if (!plan) return {};
    auto installed = engine::actions::execute_plan(*engine_, execution_, plan->id, model::PlanAction::Install, true);
    EXPECT_TRUE(installed) << (installed ? "" : installed.error().text) << " / worker: " << worker_error();
    if (!installed) return {};
    EXPECT_EQ(installed->outcome, "success") << installed->message;
    EXPECT_EQ(monitor_driver().inf, "oem20.inf");
    // Switched only after the installation, because the plan worker needed its own entry in the
    // list while it ran. The next elevated program is the recovery worker.
    install_worker(QUILLET_RECOVERY_WORKER_PROGRAM);
    return installed->operation_id;
  }

  // The recorded target of the installation, reviewed into a plan.
  model::RestorationPlan review(const std::string& source) {
    auto targets = list_restoration_targets(*engine_, source);
    EXPECT_TRUE(targets) << (targets ? "" : targets.error().text);
    // One installation of one device must yield one target. The check comes before front(), which
    // is undefined on an empty list, and the early return hands the caller an empty plan whose
    // empty id its ASSERT catches.
    if (!targets || targets->size() != 1) {
      ADD_FAILURE() << "one recorded target was expected";
      return {};
    }
    const model::RecoveryTarget& target = targets->front();
    EXPECT_TRUE(target.can_review) << target.message;
    EXPECT_EQ(target.current_version, "2.1.0.0");
    EXPECT_EQ(target.previous_version, "2.0.0.0");
    auto plan = prepare_restoration_review(*engine_, review_services_, source, target.key);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().text);
    return plan ? *plan : model::RestorationPlan{};
  }

  // Empty text means that changes may go ahead; otherwise it is the refusal itself, so a test can
  // compare it with the exact text that names the unsettled restoration.
  std::string gates() {
    auto open = execution_.check_change_gates(*engine_);
    return open ? "" : open.error().text;
  }

  // Members are built in the order of declaration, and many take references to earlier ones:
  // change_gate_ needs restart_checks_, lifecycle_ needs change_gate_, launch_ needs lifecycle_,
  // and execution_ needs launch_ and evidence_. Moving one above what it uses would bind it to an
  // object not yet built.
  engine::test_support::EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
  MachineInventory windows_;
  test::CountingCoordination coordination_;
  app::InstallationBoundary boundary_;
  app::RegisteredRestartChecks restart_checks_{boundary_, ""};
  RestartCheckGate change_gate_{restart_checks_.checks()};
  engine::DriverServiceLifecycleRunner lifecycle_{{coordination_, change_gate_}};
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  app::RestorePointFrequencyObserver restore_points_{coordination_, wall_};
  engine::PlanPreparationServices preparation_{windows_, lifecycle_, restore_points_};
  // This process's own list of the installed programs, one for each worker. The environment
  // variable gives the elevated workers their list, so a change of worker program has to be made
  // in both places.
  fakes::ListedInstallation installation_{
      QUILLET_RECOVERY_WORKER_PROGRAM,
      {std::filesystem::read_symlink("/proc/self/exe"), QUILLET_RECOVERY_WORKER_PROGRAM}};
  fakes::ListedInstallation plan_installation_{
      QUILLET_PLAN_WORKER_PROGRAM, {std::filesystem::read_symlink("/proc/self/exe"), QUILLET_PLAN_WORKER_PROGRAM}};
  // Generous for a slow machine: a wait ends as soon as the worker does.
  static constexpr broker::BrokerTimings kTimings{.handoff_limit = std::chrono::seconds(30),
                                                  .ungranted_worker_limit = std::chrono::seconds(60),
                                                  .worker_run_limit = std::chrono::seconds(120)};
  broker::BrokerHost plan_host_{.installation = plan_installation_,
                                .wall_clock = wall_,
                                .monotonic_clock = monotonic_,
                                .sleeper = sleeper_,
                                .timings = kTimings};
  broker::BrokerHost recovery_host_{.installation = installation_,
                                    .wall_clock = wall_,
                                    .monotonic_clock = monotonic_,
                                    .sleeper = sleeper_,
                                    .timings = kTimings};
  engine::UnavailableProbe probe_;
  broker::DownloadLaunchServices launch_{
      .host = plan_host_, .uuids = base::system_uuid_source(), .lifecycle = lifecycle_, .probe = probe_};
  app::ProtectedRestorationObserver observer_{harness_.clock};
  // One evidence object serves the change gates of execution_, the settlement check of a review
  // and the restoration run, so all three answer from the same source.
  ProtectedRestartEvidence evidence_{harness_.clock, observer_, restart_checks_.checks()};
  app::ElevatedPlanExecution execution_{launch_, evidence_};

  broker::ProtectedRecoveryWork receipts_{recovery_host_, coordination_};
  broker::RecoveryWorkerServices worker_services_{.host = recovery_host_, .work = receipts_};
  ElevatedRecoveryLauncher launcher_{worker_services_};
  base::RandomUuidSource uuids_;
  const native_devices::RestorationServices native_ = make_restoration_services();
  PlanEvidence plan_evidence_{
      .clock = harness_.clock, .uuids = uuids_, .native = native_, .restore_point_wait = [](std::uint64_t) {
        return std::optional<std::uint64_t>();
      }};
  // The callback captures this, so evidence_ must outlive it; being declared earlier, it is
  // destroyed later. A refusal here is what stops a second review in the killed-worker test.
  ReviewServices review_services_{.evidence = plan_evidence_, .check_settlement = [this](engine::Engine& engine) {
                                    return evidence_.reconcile_protected_restoration(engine);
                                  }};
};

TEST_F(RestorationRoadTest, ADriverInstalledThroughTheLifecycleRoadIsRestoredToItsRecordedPredecessor) {
  const std::string source = install_through_the_lifecycle_road();
  ASSERT_FALSE(source.empty());
  const model::RestorationPlan plan = review(source);
  ASSERT_FALSE(plan.id.empty());
  EXPECT_EQ(plan.catalog_signer, test_support::kSignerName);

  auto restored = run_restoration(*engine_, plan.id, true, launcher_, evidence_);
  ASSERT_TRUE(restored) << restored.error().text << " / worker: " << worker_error();
  EXPECT_EQ(restored->outcome, "restored") << restored->message;
  EXPECT_EQ(restored->operation_id, plan.id);
  ASSERT_TRUE(restored->observed_state);
  EXPECT_EQ(restored->observed_state->inf, "oem12.inf");
  // The receipt's observed state is checked first and the device tree after it, so a receipt that
  // claims a driver the machine does not have would fail here.
  EXPECT_EQ(monitor_driver().inf, "oem12.inf");
  EXPECT_EQ(monitor_driver().version, "2.0.0.0");

  // The receipt reads back as the restoration's result, and nothing is left to settle.
  auto results = read_restoration_results(*engine_, source);
  ASSERT_TRUE(results) << results.error().text;
  ASSERT_EQ(results->size(), 1U);
  EXPECT_EQ(results->front(), *restored);
  EXPECT_EQ(gates(), "");

  // The review served its one confirmation.
  auto again = run_restoration(*engine_, plan.id, true, launcher_, evidence_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kReviewUnavailableText);
}

TEST_F(RestorationRoadTest, AWorkerKilledWhileInstallingHoldsEveryChangeUntilReconciliationSettlesIt) {
  const std::string source = install_through_the_lifecycle_road();
  ASSERT_FALSE(source.empty());
  const model::RestorationPlan plan = review(source);
  ASSERT_FALSE(plan.id.empty());

  ::setenv(std::string(kDieAtVariable).c_str(), "DiInstallDevice", 1);
  auto killed = run_restoration(*engine_, plan.id, true, launcher_, evidence_);
  // A worker's death is not an error of the call: the launch did happen, so the answer is a record
  // with the outcome uncertain.
  ASSERT_TRUE(killed) << killed.error().text << " / worker: " << worker_error();
  EXPECT_EQ(killed->outcome, "uncertain");
  EXPECT_EQ(killed->message, model::kNoFinalReceiptMessage);
  // The worker died before the device tree changed, so the monitor is still on 2.1.
  EXPECT_EQ(monitor_driver().inf, "oem20.inf");

  // The worker's last receipt is its word on what happened: the restoration is unresolved.
  auto results = read_restoration_results(*engine_, source);
  ASSERT_TRUE(results) << results.error().text;
  ASSERT_EQ(results->size(), 1U);
  EXPECT_EQ(results->front().outcome, "uncertain");
  EXPECT_EQ(gates(), unresolved_restoration_text(plan.id));
  // The review is refused too, not only the confirmation, so no second restoration can be prepared
  // while the first may have half happened.
  auto refused = prepare_restoration_review(*engine_, review_services_, source, plan.target.key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, unresolved_restoration_text(plan.id));

  auto reconciled = check_restoration_result(*engine_, source, plan.id, observer_);
  ASSERT_TRUE(reconciled) << reconciled.error().text;
  // Reconciliation does not rewrite the outcome, which stays uncertain; it adds what was observed.
  // The prior state is the one before the restoration, here 2.1 on oem20.inf, and that finding is
  // enough to open the gates.
  EXPECT_EQ(reconciled->outcome, "uncertain");
  EXPECT_EQ(reconciled->observation_status, "priorStateObserved");
  EXPECT_EQ(gates(), "");
}

}  // namespace
}  // namespace quillet::recovery
