// A scan of a machine root through the real inventory and Windows Update
// scripts, with the sources that this build wires in.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>

#include "app/scan_sources.h"
#include "base/clock.h"
#include "base/digest.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/scan_operations.h"
#include "engine/scan_report.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_chipset.h"
#include "vendors/amd/amd_chipset_pages.h"
#include "vendors/amd/amd_graphics.h"
#include "vendors/msi/msi_archive_fixture.h"
#include "vendors/nvidia/nvidia_metadata_fixtures.h"
#include "vendors/oem/deployment_fixtures.h"
#include "vendors/oem/oem_discovery.h"
#include "windows_services/machine_fixture.h"

namespace quillet::engine {
namespace {

// The offer below never names this instance ID; it gives only the shorter hardware ID, so finding
// this string in an update's device list shows that the match went through the hardware IDs.
constexpr const char* kMachineEthernet = "PCI\\VEN_8086&DEV_15F3&SUBSYS_00001462\\3&11583659&0&C8";

// A PC with one Intel network device and one Windows Update offer for it. The root is fully
// written before the engine is opened, so whatever the engine reads from it is already in place.
class ScanMachineTest : public test::MachineFixture {
 protected:
  ScanMachineTest() {
    platform::DeviceTree tree;
    platform::DeviceNode ethernet;
    ethernet.id = kMachineEthernet;
    ethernet.name = "Intel Ethernet Controller I225-V";
    ethernet.device_class = "Net";
    ethernet.manufacturer = "Intel";
    // The second, shorter ID is the one the offer names. Dropping it would leave the offer without
    // a literal match on this device.
    ethernet.hardware_ids = {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00001462", "PCI\\VEN_8086&DEV_15F3"};
    ethernet.present = true;
    tree.devices.push_back(ethernet);
    // gtest's ASSERT macros do not compile in a constructor, so a failed write is recorded with
    // EXPECT and construction goes on.
    EXPECT_TRUE(root_.write_devices(tree));

    platform::WindowsUpdateState updates;
    updates.services = {{"9482F4B4-E343-43B6-B170-9A65BC822C77", true, false}};
    platform::UpdateOffer offer;
    // The scan builds the update's own ID from this and the revision: "wu:", the ID, a colon and
    // 1.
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
  // Intel's catalog is asked for the I225-V, which no row of the Ethernet kit
  // names by its IDs; the local server answers in Intel's place that it has none.
  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  // These system clocks go to the catalog search alone. The times that the test compares come from
  // harness_.clock, which moves only when the test advances it.
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  // Members are built in declaration order, so server_, network_ and the three clocks have to stay
  // above this one, which takes them in its initialiser.
  app::AppScanServices sources_{catalog_web::CatalogSite{}, catalog_web::SearchClocks{wall_, monotonic_, sleeper_},
                                commands::unavailable_json_file_picker, network_};
  std::shared_ptr<Engine> engine_;
};

// Runs two searches five minutes apart on the harness clock. The first pins every source row and
// what the engine stored; the second shows that the Windows row and its offer then come from the
// recent result, still bearing the first check's time.
TEST_F(ScanMachineTest, PublishesTheReportAndAnswersTheNextSearchFromTheRecentDatabase) {
  {
    // The block ends the life of the locked schedule before the search starts, because the search
    // itself moves the schedule on.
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
  // A reduced copy of the source rows. Rows are erased from it as they are checked, while the
  // search itself stays whole for the comparison with the live status further down.
  struct Row {
    std::string id;
    std::string status;
    std::string message;
  };
  std::vector<Row> rows;
  for (const model::SourceStatus& row : search->sources) rows.push_back({row.id, row.status, row.message});
  // Fatal, because fixed positions up to 5 are read next. The same eight rows are the 8 in the
  // history text "1/8 sources checked".
  ASSERT_EQ(rows.size(), 8u);
  // Row 0 is Windows Update, and it is the one source that gets checked on this machine.
  EXPECT_EQ(rows[0].status, "checked");
  // A machine without an NVIDIA adapter asks NVIDIA nothing.
  EXPECT_EQ(rows[2].id, "nvidia-official");
  EXPECT_EQ(rows[2].status, "unsupported");
  // The message has a leading part that the test leaves open, so just its ending is compared.
  EXPECT_TRUE(rows[2].message.ends_with(" No connected NVIDIA display device was found.")) << rows[2].message;
  // Nor AMD, without an identified Ryzen processor.
  EXPECT_EQ(rows[3].id, "amd-chipset-official");
  EXPECT_EQ(rows[3].status, "unsupported");
  EXPECT_EQ(rows[3].message, vendors::amd::kChipsetScopeText);
  // Nor AMD's graphics pages, without an identified Ryzen processor or Radeon card.
  EXPECT_EQ(rows[5].id, "amd-graphics-official");
  // This source answers "notApplicable" where the chipset source answers "unsupported" for the
  // same missing processor; the two statuses are distinct strings and not interchangeable.
  EXPECT_EQ(rows[5].status, "notApplicable");
  EXPECT_EQ(rows[5].message, vendors::amd::kAmdGraphicsNotApplicableText);
  // Nor the Micro-Star board's archives, on another board.
  EXPECT_EQ(rows[4].id, "msi-realtek-official");
  EXPECT_EQ(rows[4].status, "unsupported");
  EXPECT_TRUE(rows[4].message.starts_with("This source currently verifies Realtek LAN/audio on MSI PRO B650M-B"));
  // The higher position goes first so that 2 to 4 still mean the same rows in the next erase. Of
  // the eight rows, the original 0, 1, 6 and 7 remain.
  rows.erase(rows.begin() + 5);
  rows.erase(rows.begin() + 2, rows.begin() + 5);
  const std::vector<std::pair<std::string, std::string_view>> unavailable = {
      {"manufacturer-catalog", "The manufacturer catalog is not available in this version of Quillet Driver."}};
  // Looked up by ID, so Intel's place among the remaining rows is not pinned.
  const auto intel = std::ranges::find(rows, std::string("intel-official"), &Row::id);
  ASSERT_NE(intel, rows.end());
  EXPECT_EQ(intel->status, "error");
  EXPECT_EQ(intel->message, "Intel's driver catalog is unavailable or exceeds its supported size.");
  // A logged request shows that the error row comes from really asking and getting no catalog, not
  // from skipping the source. at() throws if nothing was logged, which fails the test instead of
  // reading past the end.
  EXPECT_EQ(server_.requests().at(0).path, "/data/en");
  // With Intel gone three rows are left: Windows Update, the manufacturer catalog and the
  // deployment catalogs. The checks on the last row and on index + 1 below rely on that.
  rows.erase(intel);
  // Nor the deployment catalogs, for a maker they do not cover.
  ASSERT_EQ(rows.back().id, "oem-deployment");
  EXPECT_EQ(rows.back().status, "unsupported");
  EXPECT_EQ(rows.back().message, vendors::oem::kUnsupportedManufacturerText);
  // Position 0 is Windows Update, hence the offset: entry 0 of the list is compared with rows[1].
  for (std::size_t index = 0; index < unavailable.size(); ++index) {
    EXPECT_EQ(rows[index + 1].id, unavailable[index].first);
    EXPECT_EQ(rows[index + 1].status, "not-configured") << rows[index + 1].id;
    EXPECT_EQ(rows[index + 1].message, unavailable[index].second);
  }
  test_support::with_state(*engine_, [&](EngineState& state) {
    // The caller's answer and the published status must be the same search, field for field.
    EXPECT_EQ(state.live_status.search, *search);
    // The scan counts as completed although seven of the eight sources were not checked; that
    // shortfall shows in the history outcome "partial" instead.
    EXPECT_EQ(state.live_status.scan_progress->state, model::ScanState::Completed);
    // The newest history entry is at the front. One offer was found and one row has the status
    // "checked", which gives the 1 and the 1/8.
    EXPECT_EQ(state.history.front().detail,
              "1 update candidates. 1/8 sources checked. Availability is limited to the sources checked.");
    EXPECT_EQ(state.history.front().outcome, "partial");
  });
  ASSERT_TRUE(std::filesystem::exists(harness_.file("windows-source-v1.json")));
  // A search that checked a source moves the background schedule a whole interval on.
  auto schedule = read_schedule_state(*engine_);
  ASSERT_TRUE(schedule);
  // The harness clock has not moved since the engine opened, so the search happened at kStartTime
  // and the next one is due 7 * 86,400 = 604,800 seconds later.
  EXPECT_EQ(schedule->next_due, test_support::kStartTime + 7 * 86'400);

  harness_.clock.advance(std::chrono::minutes(5));
  auto again = run_update_search(*engine_, sources_.services(), true);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->sources[0].message, kWindowsUpdateRecentRowText);
  // The row keeps the time of the original check, not the time of this search five minutes later,
  // so a reused result cannot look newer than it is.
  EXPECT_EQ(again->sources[0].checked_at, test_support::kStartTime);
  // The same offer had kInstallableNote after the first search; an answer from the recent database
  // replaces that note.
  EXPECT_EQ(again->updates[0].note, kRecentDatabaseNote);
}

// A machine root scanned with the application's real sources, the vendors'
// servers answered by the local one; each fixture writes its PC, then opens the engine.
class VendorScanMachineTest : public test::MachineFixture {
 protected:
  test_support::EngineHarness harness_;
  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  app::AppScanServices sources_{catalog_web::CatalogSite{}, catalog_web::SearchClocks{wall_, monotonic_, sleeper_},
                                commands::unavailable_json_file_picker, network_};
  // Empty in this base class. A derived constructor has to assign it once its root is written,
  // since scan_checking dereferences it without a test.
  std::shared_ptr<Engine> engine_;

  // One scan, whose row of `source` must say it was checked, its message beginning with `message_start`.
  model::UpdateSearch scan_checking(const std::string& source, std::string_view message_start) {
    auto search = run_update_search(*engine_, sources_.services(), false);
    // ASSERT macros need a function returning void, so the failure is recorded and an empty search
    // returned. The callers' own lookup of an offer then fails in turn, without touching a missing
    // result.
    if (!search) {
      ADD_FAILURE() << search.error().text;
      return {};
    }
    const auto row = std::ranges::find(search->sources, source, &model::SourceStatus::id);
    // Leaves before the row is dereferenced at the end position. The search is still returned, so
    // the caller can go on checking its offers.
    if (row == search->sources.end()) {
      ADD_FAILURE() << "no row for " << source;
      return *search;
    }
    EXPECT_EQ(row->status, "checked") << row->message;
    EXPECT_TRUE(row->message.starts_with(message_start)) << row->message;
    return *search;
  }
};

// The Micro-Star board with its Realtek LAN on an older driver: the scan reads
// the board archive's ranges from the local server in Micro-Star's place and
// offers it for download only.
class MsiScanMachineTest : public VendorScanMachineTest {
 protected:
  MsiScanMachineTest() {
    platform::MachineFacts facts;
    facts.manufacturer = "Micro-Star International Co., Ltd.";
    facts.model = "MS-7E28";
    facts.baseboard_product = "PRO B650M-B (MS-7E28)";
    facts.baseboard_manufacturer = "Micro-Star International Co., Ltd.";
    facts.os = "Microsoft Windows 11 Pro";
    facts.build = 22631;
    facts.user_name = "tester";
    EXPECT_TRUE(root_.write_machine(facts));
    // The device comes from the archive fixture and is copied field by field into the node, so the
    // machine lists the same IDs and driver version that the fixture's archive is made for.
    const model::Device lan = test::msi::lan_device();
    platform::DeviceNode node;
    node.id = lan.id;
    node.name = lan.name;
    node.device_class = lan.device_class;
    node.manufacturer = lan.manufacturer;
    node.hardware_ids = lan.hardware_ids;
    node.compatible_ids = lan.compatible_ids;
    node.present = true;
    node.driver = platform::DriverNode{.version = lan.driver_version, .provider = lan.provider, .inf = lan.inf};
    platform::DeviceTree tree;
    tree.devices.push_back(node);
    EXPECT_TRUE(root_.write_devices(tree));
    // A default state carries no offers, so an update found by this scan has to come from a vendor
    // source.
    EXPECT_TRUE(root_.write_windows_update(platform::WindowsUpdateState{}));
    // The root is made to trust the shared test authority before the engine opens.
    test::install_trust_store(root_.folder(), test::TestPki::shared());
    engine_ = harness_.open_ok();
  }

  // Base members are built before this one, so server_ exists when the archive attaches to it, and
  // the archive is in place before the constructor body opens the engine.
  test::msi::ArchiveServer archive_{server_};
};

TEST_F(MsiScanMachineTest, ListsTheBoardArchiveOfferForTheOlderRealtekDriver) {
  auto search = run_update_search(*engine_, sources_.services(), true);
  ASSERT_TRUE(search) << search.error().text;
  // The offer's source is "msi-realtek-official", while the status row looked up further down has
  // the suffix "-lan". On another board the row has no suffix, as the Intel machine's test shows.
  const auto offer = std::ranges::find(search->updates, std::string("msi-realtek-official"), &model::Update::source);
  ASSERT_NE(offer, search->updates.end());
  // The ID ends in the SHA-256 of the INF text. Computing it from the fixture keeps the
  // expectation right when the fixture's INF changes.
  EXPECT_EQ(offer->id, "msi-realtek:lan:" + base::sha256_hex(test::msi::kLanInf));
  EXPECT_EQ(offer->device_ids, std::vector<std::string>{std::string(test::msi::kLanDeviceId)});
  EXPECT_EQ(offer->version, "10.68.507.2024");
  EXPECT_TRUE(offer->can_download);
  EXPECT_FALSE(offer->can_install);
  const auto row =
      std::ranges::find(search->sources, std::string("msi-realtek-official-lan"), &model::SourceStatus::id);
  ASSERT_NE(row, search->sources.end());
  EXPECT_EQ(row->status, "checked");
}

// A machine with a GeForce on an older NVIDIA driver, its scan asking the local
// server in NVIDIA's place.
class NvidiaScanMachineTest : public VendorScanMachineTest {
 protected:
  NvidiaScanMachineTest() {
    const model::Device gpu = vendors::nvidia::testing_support::make_gpu();
    platform::DeviceTree tree;
    platform::DeviceNode node;
    node.id = gpu.id;
    node.name = gpu.name;
    node.device_class = gpu.device_class;
    node.manufacturer = gpu.manufacturer;
    node.hardware_ids = gpu.hardware_ids;
    node.compatible_ids = gpu.compatible_ids;
    node.present = true;
    node.driver = platform::DriverNode{.version = gpu.driver_version, .provider = gpu.provider};
    tree.devices.push_back(node);
    EXPECT_TRUE(root_.write_devices(tree));
    EXPECT_TRUE(root_.write_windows_update(platform::WindowsUpdateState{}));
    // One path answers several lookups, told apart by TypeID: 2 gives the series with the value
    // 127, 3 gives the GeForce RTX 4090 with 1022, and any other value gives Windows 11 with 135.
    // The names are percent-encoded, so "%20" is a space.
    server_.script("/Download/API/lookupValueSearch.aspx", [](const test::LoggedRequest& request) {
      using vendors::nvidia::testing_support::lookup_list;
      const auto type = request.query.find("TypeID");
      std::string body = type->second == "2"   ? lookup_list({{"GeForce%20RTX%2040%20Series", "127"}})
                         : type->second == "3" ? lookup_list({{"GeForce%20RTX%204090", "1022"}})
                                               : lookup_list({{"Windows%2011", "135"}});
      return test::ScriptedResponse{.body = std::move(body)};
    });
    // The driver query gets the same answer whatever its parameters are, so this fixture does not
    // prove that the looked-up values were passed on.
    server_.script("/services_toolkit/services/com/nvidia/services/AjaxDriverService.php",
                   test::ScriptedResponse{.body = vendors::nvidia::testing_support::driver_answer().dump()});
    engine_ = harness_.open_ok();
  }
};

TEST_F(NvidiaScanMachineTest, ListsTheNvidiaOfferWithItsStatusRow) {
  const model::UpdateSearch search =
      scan_checking("nvidia-official", "1/1 connected NVIDIA GPU configurations checked");
  const auto offer = std::ranges::find(search.updates, std::string("nvidia-official"), &model::Update::source);
  ASSERT_NE(offer, search.updates.end());
  EXPECT_TRUE(offer->id.starts_with("vendor:nvidia:"));
  EXPECT_EQ(offer->title, "GeForce RTX 4090 \u2014 Game Ready 566.03");
  EXPECT_EQ(offer->version, "566.03");
  EXPECT_EQ(offer->driver_class, "Display");
  EXPECT_TRUE(offer->can_download);
  EXPECT_FALSE(offer->can_install);
  // Four fits one lookup for each of the three TypeID answers plus one driver query. An added or
  // repeated request breaks this count.
  EXPECT_EQ(server_.requests().size(), 4u);
}

// A Ryzen 7 7800X3D machine whose SMBus driver is older than AMD's current
// chipset bundle, its scan asking the local server in AMD's place.
class AmdChipsetScanMachineTest : public VendorScanMachineTest {
 protected:
  AmdChipsetScanMachineTest() {
    platform::DeviceTree tree;
    platform::DeviceNode processor;
    processor.id = "ACPI\\AUTHENTICAMD_-_AMD64_FAMILY_25_MODEL_97\\_0";
    processor.name = "AMD Ryzen 7 7800X3D 8-Core Processor";
    processor.device_class = "Processor";
    processor.manufacturer = "Advanced Micro Devices";
    processor.hardware_ids = {"ACPI\\AuthenticAMD_-_AMD64_Family_25_Model_97"};
    processor.present = true;
    platform::DeviceNode smbus;
    smbus.id = kSmbusDevice;
    smbus.name = "AMD SMBus";
    smbus.device_class = "System";
    smbus.manufacturer = "Advanced Micro Devices, Inc.";
    smbus.hardware_ids = {"PCI\\VEN_1022&DEV_790B&SUBSYS_88771043&REV_71", "PCI\\VEN_1022&DEV_790B"};
    smbus.present = true;
    // The last part, 38, is below the 44 that the test expects to be offered, which is what makes
    // this driver the older one.
    smbus.driver =
        platform::DriverNode{.version = "5.12.0.38", .provider = "Advanced Micro Devices, Inc.", .is_signed = true};
    tree.devices = {processor, smbus};
    EXPECT_TRUE(root_.write_devices(tree));
    EXPECT_TRUE(root_.write_windows_update(platform::WindowsUpdateState{}));
    using namespace vendors::amd::testing_support;
    // The source needs two pages, the support page and the release notes, and both are scripted
    // before the engine opens.
    server_.script(std::string(kSupportPath), test::ScriptedResponse{.body = support_page()});
    server_.script(std::string(kNotesPath), test::ScriptedResponse{.body = release_notes()});
    engine_ = harness_.open_ok();
  }

  // Shared by the constructor and the test, so the device written to the root and the one expected
  // in the offer cannot drift apart.
  static constexpr const char* kSmbusDevice = "PCI\\VEN_1022&DEV_790B&SUBSYS_88771043&REV_71\\3&2411E6FE&0&A0";
};

// The machine has two devices, but the row counts one component: the processor identifies the
// platform and the SMBus device is what gets compared.
TEST_F(AmdChipsetScanMachineTest, ListsTheDownloadableChipsetOfferWithItsStatusRow) {
  const model::UpdateSearch search =
      scan_checking("amd-chipset-official", "1 identified AMD chipset components compared");
  const auto offer = std::ranges::find(search.updates, std::string("amd-chipset-official"), &model::Update::source);
  ASSERT_NE(offer, search.updates.end());
  EXPECT_EQ(offer->id, "amdchipset:7.01.08.129:smbus");
  EXPECT_EQ(offer->device_ids, std::vector<std::string>{kSmbusDevice});
  EXPECT_EQ(offer->version, "5.12.0.44");
  EXPECT_TRUE(offer->can_download);
  EXPECT_FALSE(offer->can_install);
}

// A Dell, HP or Lenovo PC whose scan reads its maker's deployment catalog from
// the local server in the maker's place; the Dell and HP cabinets are signed
// under the test authority the machine trusts.
struct DeploymentScanCase {
  const char* manufacturer;
  const char* model;
  // Empty for Dell and Lenovo, in which case the fixture leaves the board's manufacturer as it
  // was.
  const char* baseboard_product;
  const char* server_path;
  // The signed cabinet's member and signer; none for Lenovo's plain XML over HTTPS.
  const char* cabinet_member;
  const char* signer;
  // Held by address because a string from another source file may not be constructed yet when the
  // table below is initialised. Its address is valid by then, and the text is read later, in the
  // fixture's constructor.
  const std::string* catalog;
  const char* row;
  const char* message_start;
  // Has to agree with the number that opens message_start, for instance 2 for Dell.
  std::size_t packs;
  // Also used as the suffix of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* vendor;
  const char* trust;

  // Without this, gtest prints a parameter as raw bytes, which here would be mostly pointers.
  friend void PrintTo(const DeploymentScanCase& pc, std::ostream* out) { *out << pc.vendor; }
};

const DeploymentScanCase kDeploymentScanCases[] = {
    {"Dell Inc.", test::kDellTestModel, "", test::kDellCatalogServerPath, "DriverPackCatalog.xml", "Dell Inc.",
     &test::kDellCatalogXml, "dell-deployment", "2 model-matched deployment packs.", 2, "Dell", "dell-signed-metadata"},
    {"Hewlett-Packard", "HP EliteBook 840 G10", "8B41", test::kHpCatalogServerPath, "HPClientDriverPackCatalog.xml",
     "HP Inc.", &test::kHpCatalogXml, "hp-deployment", "1 model-matched deployment packs.", 1, "HP",
     "hp-signed-metadata"},
    {"LENOVO", "21HMCTO1WW", "", test::kLenovoCatalogServerPath, nullptr, nullptr, &test::kLenovoCatalogXml,
     "lenovo-deployment", "1 model-matched deployment packs.", 1, "Lenovo", "https-metadata-only"},
};

class DeploymentScanMachineTest : public VendorScanMachineTest,
                                  public ::testing::WithParamInterface<DeploymentScanCase> {
 protected:
  DeploymentScanMachineTest() {
    const DeploymentScanCase& pc = GetParam();
    // Starts from the facts already in the root and replaces the maker's fields, so the remaining
    // facts stay as the base fixture wrote them.
    auto facts = root_.read_machine();
    EXPECT_TRUE(facts);
    facts->manufacturer = pc.manufacturer;
    facts->model = pc.model;
    facts->baseboard_product = pc.baseboard_product;
    if (*pc.baseboard_product != '\0') facts->baseboard_manufacturer = "HP";
    EXPECT_TRUE(root_.write_machine(*facts));
    EXPECT_TRUE(root_.write_windows_update(platform::WindowsUpdateState{}));
    test::install_trust_store(root_.folder(), test::TestPki::shared());
    std::string body = *pc.catalog;
    // A case with a member name serves the XML inside a cabinet signed by a publisher of the
    // shared test authority, the one the trust store above accepts. Lenovo's null member leaves
    // the XML as it is.
    if (pc.cabinet_member != nullptr) {
      body = test::signed_catalog_cabinet(pc.cabinet_member, *pc.catalog,
                                          test::TestPki::shared().publisher({pc.signer, pc.signer}));
    }
    server_.script(pc.server_path, test::ScriptedResponse{.body = std::move(body)});
    engine_ = harness_.open_ok();
  }
};

TEST_P(DeploymentScanMachineTest, ListsTheCatalogRowAndThePacksForTheModel) {
  const DeploymentScanCase& pc = GetParam();
  const model::UpdateSearch search = scan_checking(pc.row, pc.message_start);
  test_support::with_state(*engine_, [&](EngineState& state) {
    // Deployment packs are published in the live status, not among the search's updates. The count
    // is fatal because the first pack is read next.
    ASSERT_EQ(state.live_status.provider_offers.size(), pc.packs);
    EXPECT_EQ(state.live_status.provider_offers[0].vendor, pc.vendor);
    EXPECT_EQ(state.live_status.provider_offers[0].trust, pc.trust);
    EXPECT_TRUE(state.live_status.provider_offers[0].can_download);
  });
  // A cabinet was checked in the metadata folder and is gone from it; Lenovo's plain XML needs none.
  const std::filesystem::path metadata = harness_.file("metadata");
  // is_empty throws on a path that does not exist, so the existence test has to come first.
  EXPECT_TRUE(!std::filesystem::exists(metadata) || std::filesystem::is_empty(metadata));
}

// The lambda names the cases after their vendor, so the first one ends in "/Dell" instead of "/0".
INSTANTIATE_TEST_SUITE_P(Makers, DeploymentScanMachineTest, ::testing::ValuesIn(kDeploymentScanCases),
                         [](const auto& info) { return std::string(info.param.vendor); });

}  // namespace
}  // namespace quillet::engine
