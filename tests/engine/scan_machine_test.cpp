// A scan of a machine root through the real inventory and Windows Update
// scripts, with the sources that this build wires in.

#include <gtest/gtest.h>

#include "app/scan_sources.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/scan_operations.h"
#include "engine/scan_report.h"
#include "windows_services/machine_fixture.h"

namespace quillet::engine {
namespace {

constexpr const char* kMachineEthernet = "PCI\\VEN_8086&DEV_15F3&SUBSYS_00001462\\3&11583659&0&C8";

class ScanMachineTest : public test::MachineFixture {
 protected:
  ScanMachineTest() {
    platform::DeviceTree tree;
    platform::DeviceNode ethernet;
    ethernet.id = kMachineEthernet;
    ethernet.name = "Intel Ethernet Controller I225-V";
    ethernet.device_class = "Net";
    ethernet.manufacturer = "Intel";
    ethernet.hardware_ids = {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00001462", "PCI\\VEN_8086&DEV_15F3"};
    ethernet.present = true;
    tree.devices.push_back(ethernet);
    EXPECT_TRUE(root_.write_devices(tree));

    platform::WindowsUpdateState updates;
    updates.services = {{"9482F4B4-E343-43B6-B170-9A65BC822C77", true, false}};
    platform::UpdateOffer offer;
    offer.update_id = "11111111-1111-4111-8111-111111111111";
    offer.revision = 1;
    offer.title = "Intel - Net - 1.1.4.43";
    offer.driver_provider = "Intel";
    offer.max_download_size = 1'000;
    offer.driver_hardware_id = "PCI\\VEN_8086&DEV_15F3";
    offer.driver_class = "Net";
    updates.offers = {offer};
    EXPECT_TRUE(root_.write_windows_update(updates));
    engine_ = harness_.open_ok();
  }

  test_support::EngineHarness harness_;
  app::AppScanServices sources_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(ScanMachineTest, PublishesTheReportAndAnswersTheNextSearchFromTheRecentDatabase) {
  {
    auto schedule = lock_schedule_state(*engine_);
    ASSERT_TRUE(schedule);
    (**schedule)->preferences.enabled = true;
    (**schedule)->preferences.interval_days = 7;
  }
  auto search = run_update_search(*engine_, sources_.services(), true);

  ASSERT_TRUE(search) << search.error().text;
  ASSERT_EQ(search->updates.size(), 1u);
  const model::Update& offer = search->updates[0];
  EXPECT_EQ(offer.id, "wu:11111111-1111-4111-8111-111111111111:1");
  EXPECT_EQ(offer.device_ids, std::vector<std::string>{kMachineEthernet});
  EXPECT_TRUE(offer.can_install);
  EXPECT_EQ(offer.note, kInstallableNote);
  struct Row {
    std::string id;
    std::string status;
    std::string message;
  };
  std::vector<Row> rows;
  for (const model::SourceStatus& row : search->sources) rows.push_back({row.id, row.status, row.message});
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].status, "checked");
  const std::vector<std::pair<std::string, std::string_view>> unavailable = {
      {"manufacturer-catalog", "The manufacturer catalog is not available in this version of Quillet Driver."},
      {"nvidia-official", app::kNvidiaUnavailableText},
      {"amd-chipset-official", app::kAmdChipsetUnavailableText},
      {"msi-realtek-official", app::kMsiUnavailableText},
      {"amd-graphics-official", app::kAmdGraphicsUnavailableText},
      {"intel-official", app::kIntelUnavailableText},
      {"oem-deployment", app::kDeploymentCatalogsUnavailableText}};
  for (std::size_t index = 0; index < unavailable.size(); ++index) {
    EXPECT_EQ(rows[index + 1].id, unavailable[index].first);
    EXPECT_EQ(rows[index + 1].status, "not-configured") << rows[index + 1].id;
    EXPECT_EQ(rows[index + 1].message, unavailable[index].second);
  }
  test_support::with_state(*engine_, [&](EngineState& state) {
    EXPECT_EQ(state.live_status.search, *search);
    EXPECT_EQ(state.live_status.scan_progress->state, model::ScanState::Completed);
    EXPECT_EQ(state.history.front().detail,
              "1 update candidates. 1/8 sources checked. Availability is limited to the sources checked.");
    EXPECT_EQ(state.history.front().outcome, "partial");
  });
  ASSERT_TRUE(std::filesystem::exists(harness_.file("windows-source-v1.json")));
  // A search that checked a source moves the background schedule a whole interval on.
  auto schedule = read_schedule_state(*engine_);
  ASSERT_TRUE(schedule);
  EXPECT_EQ(schedule->next_due, test_support::kStartTime + 7 * 86'400);

  harness_.clock.advance(std::chrono::minutes(5));
  auto again = run_update_search(*engine_, sources_.services(), true);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->sources[0].message, kWindowsUpdateRecentRowText);
  EXPECT_EQ(again->sources[0].checked_at, test_support::kStartTime);
  EXPECT_EQ(again->updates[0].note, kRecentDatabaseNote);
}

}  // namespace
}  // namespace quillet::engine
