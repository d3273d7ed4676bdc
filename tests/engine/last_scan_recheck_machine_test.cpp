// The recheck of a saved Windows Update offer over a machine root: the real
// lifecycle script and inventory query under the stand-in.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/scan_sources.h"
#include "engine/binding_digest.h"
#include "engine/driver_service_lifecycle.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/last_scan_recheck.h"
#include "engine/last_scan_store.h"
#include "engine/saved_scan_fixture.h"
#include "windows_services/counting_coordination.h"
#include "windows_services/lifecycle_request.h"
#include "windows_services/machine_fixture.h"

namespace quillet::engine {
namespace {

// The ID packs three parts: the prefix "wu:", 36 characters of update ID and the revision after
// the last colon. The fixture cuts the middle part out with substr(3, 36) and writes the revision
// 2 by hand, so a change to the revision here has to be repeated in its JSON offer.
constexpr std::string_view kRecheckNetworkUpdate = "wu:66666666-7777-4888-9999-aaaaaaaaaaaa:2";
constexpr std::string_view kRecheckNetworkDevice = "PCI\\VEN_8086&DEV_15F3\\3&11583659&0&E8";
constexpr std::string_view kRecheckNetworkHardwareId = "PCI\\VEN_8086&DEV_15F3";

// Lets each driver change through, so a refusal in these tests comes from the recheck or the
// script and not from the gate.
class RecheckOpenGate final : public windows_services::DriverChangeGate {
 public:
  Result<void> check_driver_change() override { return {}; }
};

// Provider, hardware ID and device must stay equal to what the fixture's constructor writes into
// the machine root, since the first two tests expect Windows to confirm this offer. It claims
// can_install, which the rechecked plan is expected to turn off.
model::Update machine_saved_offer() {
  return model::Update{.id = std::string(kRecheckNetworkUpdate),
                       .title = "Intel - Net",
                       .provider = "Vendor",
                       .version = "12.19.2.45",
                       .size_bytes = 1'048'576,
                       .device_ids = {std::string(kRecheckNetworkDevice)},
                       .hardware_id = std::string(kRecheckNetworkHardwareId),
                       .driver_class = "Net",
                       .source = "windows-update",
                       .can_download = true,
                       .can_install = true};
}

// Writes a machine with one present network device, its installed driver and one Windows Update
// offer for it, then opens an engine. recheck() runs the saved offer against that machine, and
// GoogleTest builds a new fixture for each test, so no stored result carries over.
class LastScanRecheckMachineTest : public test::MachineFixture {
 protected:
  LastScanRecheckMachineTest() {
    platform::RegistryStore registry;
    registry.keys["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"]
                 ["Common AppData"] = platform::RegistryValue{"String", "C:\\ProgramData", std::nullopt, std::nullopt};
    EXPECT_TRUE(root_.write_registry(registry));
    platform::DeviceNode network;
    network.id = std::string(kRecheckNetworkDevice);
    network.name = "Intel Ethernet";
    network.device_class = "Net";
    network.manufacturer = "Intel";
    network.hardware_ids = {std::string(kRecheckNetworkHardwareId)};
    network.present = true;
    network.driver = platform::DriverNode{
        .version = "12.19.1.37", .date = "2023-01-01", .provider = "Vendor", .inf = "oem7.inf", .is_signed = true};
    platform::DeviceTree tree;
    tree.devices = {network};
    EXPECT_TRUE(root_.write_devices(tree));
    // Carries the name the driver node above gives as its INF, so the device tree and the INF
    // directory agree.
    test::write_file(root_.inf_directory() / "oem7.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n; network\r\n");
    // The machine's side of the offer. Its title, provider, size, hardware ID, class and version
    // repeat machine_saved_offer(), so a test that wants a mismatch alters only the saved side.
    const nlohmann::json offer = {
        {"updateId", std::string(kRecheckNetworkUpdate.substr(3, 36))},
        {"revision", 2},
        {"title", "Intel - Net"},
        {"driverProvider", "Vendor"},
        {"maxDownloadSize", 1'048'576},
        {"driverHardwareId", std::string(kRecheckNetworkHardwareId)},
        {"driverClass", "Net"},
        {"installs",
         {{"inf", "oem42.inf"}, {"version", "12.19.2.45"}, {"provider", "Vendor"}, {"date", "2024-05-01"}}}};
    test::write_file(root_.file("windows-update.json"), nlohmann::json{{"offers", {offer}}}.dump());
    // Opened last, when the registry, devices, INF file and offers are already written.
    engine_ = harness_.open_ok();
  }

  Result<model::UpdatePlan> recheck(const model::Update& offer) {
    return recheck_saved_windows_scan(*engine_, RecheckServices{lifecycle_, windows_}, offer);
  }

  test_support::EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
  test::CountingCoordination coordination_;
  RecheckOpenGate gate_;
  // Takes coordination_ and gate_ in its initializer, so it must stay declared after them: members
  // are initialised in declaration order.
  engine::DriverServiceLifecycleRunner lifecycle_{windows_services::LifecycleServices{coordination_, gate_}};
  app::WindowsScanSources windows_;
};

TEST_F(LastScanRecheckMachineTest, ASavedOfferThatWindowsConfirmsIsBoundToTheDevicesByItsDigest) {
  auto plan = recheck(machine_saved_offer());
  ASSERT_TRUE(plan.has_value()) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  // The saved offer holds neither a device name nor an installed version, so this value and the
  // next can only come from the machine.
  EXPECT_EQ(plan->updates.front().device_names, std::vector<std::string>{"Intel Ethernet"});
  EXPECT_EQ(plan->updates.front().current_version, "12.19.1.37");
  EXPECT_FALSE(plan->updates.front().can_install);

  // The digest the download request will carry: the script refuses a download whose devices give another one.
  model::LifecycleUpdate reviewed;
  reviewed.id = std::string(kRecheckNetworkUpdate);
  reviewed.device_ids = {std::string(kRecheckNetworkDevice)};
  // Restates by hand the driver the constructor installed. The digest is thus worked out apart
  // from the script's answer, and a wrong INF, version or provider in that answer would show up as
  // a different digest.
  reviewed.before_state = {
      model::DriverState{std::string(kRecheckNetworkDevice), "oem7.inf", "12.19.1.37", "Vendor", 0}};
  auto expected = compute_binding_digest({reviewed});
  ASSERT_TRUE(expected.has_value()) << expected.error().text;
  // A failed ASSERT inside this lambda leaves only the lambda, not the test, so the checks that
  // depend on it stay in here with it.
  test_support::with_state(*engine_, [&](EngineState& state) {
    ASSERT_TRUE(state.windows_update_result.has_value());
    EXPECT_EQ(state.windows_update_result->plan, *plan);
    EXPECT_EQ(state.windows_update_result->plan.binding_hash, *expected);
  });
}

// Runs the whole path: the offer is saved with its inventory, looked up again by the returned key,
// and sent through the real recheck.
TEST_F(LastScanRecheckMachineTest, AnOfferSavedByTheScanIsReviewedThroughTheRecheck) {
  test_support::SavedScanFixture saved(harness_);
  // The review reaches Windows through this hook, so it is set before review() is called.
  saved.windows.recheck = [this](const model::Update& offer) { return recheck(offer); };
  model::Inventory inventory;
  inventory.devices = {model::Device{.id = std::string(kRecheckNetworkDevice), .name = "Intel Ethernet"}};
  const std::string key = saved.save({machine_saved_offer()}, inventory);
  auto plan = saved.review(*engine_, key);
  ASSERT_TRUE(plan.has_value()) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates.front().id, kRecheckNetworkUpdate);
  test_support::with_state(*engine_, [&](EngineState& state) {
    ASSERT_TRUE(state.windows_update_result.has_value());
    ASSERT_TRUE(state.source_reviews.has_value());
    // The answer carries the saved review's own identifier; the rechecked plan keeps its own.
    EXPECT_EQ(state.source_reviews->review_id, plan->id);
    EXPECT_EQ(state.source_reviews->inner_review_id, state.windows_update_result->plan.id);
    EXPECT_NE(plan->id, state.windows_update_result->plan.id);
  });
}

// Each case alters one field of the saved offer while the machine keeps its answer, for example
// DEV_15F2 saved against DEV_15F3 offered, so the refusal can be traced to that field.
TEST_F(LastScanRecheckMachineTest, ASavedOfferThatWindowsAnswersDifferentlyHasChanged) {
  model::Update other_provider = machine_saved_offer();
  other_provider.provider = "Another Vendor";
  model::Update other_hardware = machine_saved_offer();
  other_hardware.hardware_id = "PCI\\VEN_8086&DEV_15F2";
  const struct {
    const char* what;
    model::Update offer;
  } cases[] = {{"another provider", other_provider}, {"another hardware ID", other_hardware}};
  for (const auto& each : cases) {
    auto plan = recheck(each.offer);
    ASSERT_FALSE(plan.has_value()) << each.what;
    EXPECT_EQ(plan.error().text, kLastScanChanged) << each.what;
  }
  // Checked once after both cases, because neither refusal may leave a result behind.
  test_support::with_state(*engine_, [](EngineState& state) { EXPECT_FALSE(state.windows_update_result); });
}

}  // namespace
}  // namespace quillet::engine
