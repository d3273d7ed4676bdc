// The hardware catalog search and its candidate resolution as a scan with the
// catalog runs them, against the local HTTPS server standing for the catalog
// site: a generated PC, the site answering search, detail and download pages
// per hardware ID and update, the stored searches and metadata, the
// candidates, and the saved last scan that keeps the newest packages.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "catalog_web/catalog_resolution.h"
#include "catalog_web/engine_search_host.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/last_scan_store.h"
#include "engine/scan_harness.h"
#include "engine/scan_operations.h"
#include "platform/linux/data_protection.h"
#include "support/catalog_pages.h"
#include "support/catalog_site.h"
#include "support/https_test_server.h"

namespace quillet::catalog_web {
namespace {

namespace status = catalog_readers::resolution_status;

// One driver the catalog site lists, with the hardware IDs its detail page names.
struct SiteDriver {
  std::string update_id;
  std::string provider;
  std::string version;
  std::string driver_class;
  std::vector<std::string> hardware_ids;
};

std::string site_title(const SiteDriver& driver) {
  return driver.provider + " - " + driver.driver_class + " - " + driver.version;
}

// The site's drivers for the generated PC: two versions for the Ethernet
// controller, one each for the graphics card and the audio codec, and an older
// one for the Wi-Fi adapter than the one installed. Nothing for Bluetooth.
const std::vector<SiteDriver>& site_drivers() {
  static const std::vector<SiteDriver> drivers = [] {
    std::vector<SiteDriver> list{
        {"", "Intel", "2.1.4.3", "Net", {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086", "PCI\\VEN_8086&DEV_15F3"}},
        {"", "Intel", "2.0.1.0", "Net", {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086", "PCI\\VEN_8086&DEV_15F3"}},
        {"", "NVIDIA", "32.0.15.6094", "Display", {"PCI\\VEN_10DE&DEV_2684&SUBSYS_889D1043", "PCI\\VEN_10DE&DEV_2684"}},
        {"", "Realtek", "6.0.9600.1", "MEDIA", {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897&SUBSYS_1462D002"}},
        {"", "Intel", "22.100.0.3", "Net", {"PCI\\VEN_8086&DEV_2725&SUBSYS_00248086", "PCI\\VEN_8086&DEV_2725"}},
    };
    for (std::uint32_t n = 0; n < list.size(); ++n) list[n].update_id = test::catalog_update_id(n + 1);
    return list;
  }();
  return drivers;
}

const SiteDriver* site_driver(std::string_view update_id) {
  for (const SiteDriver& driver : site_drivers()) {
    if (base::ascii_lower(driver.update_id) == base::ascii_lower(update_id)) return &driver;
  }
  return nullptr;
}

std::string site_package_sha256(const SiteDriver& driver) {
  return std::string(56, 'c') + driver.update_id.substr(0, 8);
}

model::SearchRow site_row(const SiteDriver& driver) {
  return model::SearchRow{.update_id = driver.update_id,
                          .title = site_title(driver),
                          .products = "Windows 11 Client, version 22H2 and later, Servicing Drivers",
                          .classification = "Drivers",
                          .version = driver.version,
                          .bytes = 2'097'152,
                          .last_updated = "2025-05-01"};
}

model::Device pc_device(std::string id, std::string name, std::string device_class, std::string provider,
                        std::string version, std::vector<std::string> hardware_ids) {
  model::Device device;
  device.id = std::move(id);
  device.name = std::move(name);
  device.device_class = std::move(device_class);
  device.manufacturer = provider;
  device.provider = std::move(provider);
  device.driver_version = std::move(version);
  device.hardware_ids = std::move(hardware_ids);
  device.present = true;
  return device;
}

// A desktop PC as the inventory query reads it, each device with its hardware
// IDs from the most specific to the least.
model::Inventory generated_pc() {
  model::Inventory inventory{.machine = {.architecture = "x64"}, .scanned_at = engine::test_support::kStartTime};
  inventory.devices = {
      pc_device("PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086&REV_03\\4&1A2B3C4D&0&00E4",
                "Intel(R) Ethernet Controller I225-V", "Net", "Intel", "1.0.2.14",
                {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086&REV_03", "PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086",
                 "PCI\\VEN_8086&DEV_15F3&CC_020000", "PCI\\VEN_8086&DEV_15F3&CC_0200"}),
      pc_device("PCI\\VEN_10DE&DEV_2684&SUBSYS_889D1043&REV_A1\\4&2B3C4D5E&0&0008", "NVIDIA GeForce RTX 4090",
                "Display", "NVIDIA", "31.0.15.1000",
                {"PCI\\VEN_10DE&DEV_2684&SUBSYS_889D1043&REV_A1", "PCI\\VEN_10DE&DEV_2684&SUBSYS_889D1043",
                 "PCI\\VEN_10DE&DEV_2684&CC_030000", "PCI\\VEN_10DE&DEV_2684&CC_0300"}),
      pc_device("HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897&SUBSYS_1462D002&REV_1000\\5&3C4D5E6F&0&0001",
                "Realtek High Definition Audio", "MEDIA", "Realtek", "6.0.9000.1",
                {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897&SUBSYS_1462D002&REV_1000",
                 "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897&SUBSYS_1462D002"}),
      pc_device("PCI\\VEN_8086&DEV_2725&SUBSYS_00248086&REV_1A\\4&4D5E6F70&0&00E5", "Intel(R) Wi-Fi 6E AX210 160MHz",
                "Net", "Intel", "23.0.0.1",
                {"PCI\\VEN_8086&DEV_2725&SUBSYS_00248086&REV_1A", "PCI\\VEN_8086&DEV_2725&SUBSYS_00248086",
                 "PCI\\VEN_8086&DEV_2725&CC_028000", "PCI\\VEN_8086&DEV_2725&CC_0280"}),
      pc_device("USB\\VID_8087&PID_0032\\5&5E6F7081&0&10", "Intel(R) Wireless Bluetooth(R)", "Bluetooth", "Intel",
                "22.150.0.6", {"USB\\VID_8087&PID_0032&REV_0000", "USB\\VID_8087&PID_0032"}),
  };
  model::Device mouse = pc_device("HID\\VID_046D&PID_C08B\\7&1234ABCD&0&0000", "HID-compliant mouse", "Mouse",
                                  "Microsoft", "10.0.22621.1", {"HID\\VID_046D&PID_C08B&REV_2702"});
  mouse.present = false;
  inventory.devices.push_back(std::move(mouse));
  return inventory;
}

ResolutionRules end_to_end_rules() {
  return ResolutionRules{
      .applicability = {.catalog_architectures_overlap = catalog_readers::catalog_architectures_overlap},
      .check_catalog_package_url = [](std::string_view url) -> Result<void> {
        if (!url.starts_with("https://" + std::string(test::kCatalogTestDownloadHost) + "/")) return fail("refused");
        return {};
      }};
}

// The site: a search lists every driver naming a hardware ID that starts with
// the query; detail pages and download dialogs answer per update.
void serve_catalog_site(test::HttpsTestServer& server) {
  server.script("/Search.aspx", [](const test::LoggedRequest& request) {
    const auto q = request.query.find("q");
    const std::string query = q == request.query.end() ? std::string() : q->second;
    std::vector<model::SearchRow> rows;
    for (const SiteDriver& driver : site_drivers()) {
      for (const std::string& id : driver.hardware_ids) {
        if (base::ascii_upper(id).starts_with(base::ascii_upper(query))) {
          rows.push_back(site_row(driver));
          break;
        }
      }
    }
    if (rows.empty()) return test::html_answer(test::catalog_empty_results_page(query));
    return test::html_answer(test::catalog_results_page(query, rows, static_cast<std::uint32_t>(rows.size()), 1));
  });
  server.script("/ScopedViewInline.aspx", [](const test::LoggedRequest& request) {
    const auto id = request.query.find("updateid");
    const SiteDriver* driver = id == request.query.end() ? nullptr : site_driver(id->second);
    if (driver == nullptr) return test::ScriptedResponse{.status = 404};
    model::CandidateMetadata detail = test::catalog_driver_detail(driver->update_id);
    detail.hardware_ids = driver->hardware_ids;
    detail.provider = driver->provider;
    detail.version = driver->version;
    detail.driver_class = driver->driver_class;
    detail.model = site_title(*driver);
    return test::html_answer(test::catalog_detail_page(detail));
  });
  server.script("/DownloadDialog.aspx", [](const test::LoggedRequest& request) {
    for (const SiteDriver& driver : site_drivers()) {
      if (request.body.find(driver.update_id) == std::string::npos) continue;
      model::DownloadMetadata files{.update_id = driver.update_id};
      files.files.push_back(model::DownloadFile{.url = "https://" + std::string(test::kCatalogTestDownloadHost) +
                                                       "/d/msdownload/update/driver/drvs/2025/05/" + driver.update_id +
                                                       ".cab",
                                                .file_name = driver.update_id + ".cab",
                                                .sha256 = site_package_sha256(driver)});
      return test::html_answer(test::catalog_download_dialog(files));
    }
    return test::ScriptedResponse{.status = 404};
  });
}

class CatalogSearchEndToEndTest : public ::testing::Test {
 protected:
  CatalogSearchEndToEndTest() {
    serve_catalog_site(server_);
    windows_.inventory = generated_pc();
  }

  engine::ScanServices services() {
    return engine::ScanServices{windows_, vendors_, catalog_, schedule_, manufacturer_catalog_};
  }
  engine::LastScanStore store() { return engine::LastScanStore{protection_, "s-1-5-21-1001"}; }

  test::HttpsTestServer server_;
  test::LocalCatalogSite site_{server_};
  engine::test_support::EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_ = harness_.open_ok();
  // Real time: nothing here is busy, so the search never pauses, and the pacer's
  // burst covers every request.
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  CatalogTransport transport_{site_.site(), monotonic_, sleeper_};
  TransportCatalogPages pages_{transport_};
  ScanCatalogSearch catalog_{pages_, SearchClocks{harness_.clock, monotonic_, sleeper_},
                             [](const std::atomic<bool>&) -> Result<model::Inventory> { return generated_pc(); },
                             end_to_end_rules()};
  engine::test_support::ScriptedWindows windows_;
  engine::test_support::ScriptedVendors vendors_;
  engine::UnscheduledScans schedule_;
  engine::UnavailableManufacturerCatalog manufacturer_catalog_;
  platform::KeyFileDataProtection protection_{harness_.app_dir().parent_path() / "user.key"};
};

TEST_F(CatalogSearchEndToEndTest, AScanWithTheCatalogStoresItsSearchesAndSavesTheNewestPackages) {
  auto searched =
      engine::search_catalog_for_hardware(*engine_, services(), {.confirmed = true, .include_sources = true});
  ASSERT_TRUE(searched) << searched.error().text;

  // Every planned query was asked of the site and answered.
  std::set<std::string> asked;
  for (const test::LoggedRequest& request : server_.requests()) {
    if (request.path == "/Search.aspx") asked.insert(request.query.find("q")->second);
  }
  std::set<std::string> planned;
  std::set<std::string> searched_on_site;
  for (const model::CatalogQuery& query : searched->queries) {
    EXPECT_EQ(query.status, model::QueryStatus::Checked) << query.hardware_id;
    planned.insert(query.hardware_id);
    if (!query.inferred_from) searched_on_site.insert(query.hardware_id);
  }
  EXPECT_EQ(asked, searched_on_site);
  // The Bluetooth adapter's longer ID extends an empty, complete answer and is settled without a request.
  EXPECT_FALSE(asked.contains("USB\\VID_8087&PID_0032&REV_0000"));
  EXPECT_TRUE(planned.contains("USB\\VID_8087&PID_0032&REV_0000"));
  for (const std::string& query : asked) {
    EXPECT_FALSE(query.starts_with("HID\\")) << "a device that is not present is not searched";
  }
  EXPECT_EQ(searched->failed_query_count, 0u);

  // The searches and the metadata read are stored for the next search.
  const model::SearchStore stored = load_catalog_search(harness_.app_dir(), harness_.clock.now_unix_seconds());
  std::set<std::string> stored_queries;
  for (const auto& [query, entry] : stored.entries) stored_queries.insert(query);
  EXPECT_EQ(stored_queries, planned);
  const model::CatalogMetadataDocument metadata =
      load_catalog_metadata(harness_.app_dir(), harness_.clock.now_unix_seconds());
  for (const SiteDriver& driver : site_drivers()) {
    EXPECT_TRUE(metadata.contains(base::ascii_lower(driver.update_id)) || metadata.contains(driver.update_id))
        << site_title(driver);
  }

  // The candidates: newer drivers of their own providers are reviewable; the
  // Wi-Fi driver older than the installed one offers nothing.
  auto resolved = catalog_.resolution(*engine_).get_catalog_resolution_state();
  ASSERT_TRUE(resolved && *resolved);
  std::map<std::string, const candidates::ResolutionCandidate*> by_update;
  for (const catalog_readers::CandidateResolution& item : (*resolved)->items)
    by_update[item.item.update_id] = &item.item;
  ASSERT_EQ(by_update.size(), site_drivers().size());
  const auto& drivers = site_drivers();
  for (const std::size_t reviewable : {0u, 2u, 3u}) {
    const auto* item = by_update.at(base::ascii_lower(drivers[reviewable].update_id));
    EXPECT_EQ(item->status, status::kReviewable) << item->title << ": " << item->message;
    EXPECT_EQ(item->package_sha256, site_package_sha256(drivers[reviewable])) << item->title;
  }
  const auto* older_wifi = by_update.at(base::ascii_lower(drivers[4].update_id));
  EXPECT_EQ(older_wifi->status, status::kExcluded);
  EXPECT_EQ(older_wifi->message, kNothingEstablishedMessage);
  EXPECT_EQ((*resolved)->status.pending, 0u);

  // The saved scan keeps the newest reviewable package of each device, bound to
  // its query and digest; the older Ethernet driver is left out.
  auto summary = engine::store_last_scan(*engine_, store(), catalog_, /*includes_catalog=*/true);
  ASSERT_TRUE(summary) << summary.error().text;
  auto saved = engine::load_saved_scan(*engine_, store());
  ASSERT_TRUE(saved);
  std::set<std::string> saved_titles;
  for (const model::Entry& entry : saved->offers) {
    ASSERT_TRUE(entry.catalog) << entry.view.title;
    EXPECT_EQ(entry.view.source, "microsoft-catalog");
    const SiteDriver* driver = site_driver(entry.id);
    ASSERT_NE(driver, nullptr) << entry.id;
    EXPECT_EQ(entry.catalog->sha256, site_package_sha256(*driver));
    EXPECT_TRUE(
        base::ascii_upper(driver->hardware_ids.back()).starts_with(base::ascii_upper(entry.catalog->hardware_id)) ||
        base::ascii_upper(driver->hardware_ids.front()).starts_with(base::ascii_upper(entry.catalog->hardware_id)))
        << entry.catalog->hardware_id;
    saved_titles.insert(entry.view.title);
  }
  EXPECT_EQ(saved_titles,
            (std::set<std::string>{site_title(drivers[0]), site_title(drivers[2]), site_title(drivers[3])}));

  // Settings changed since the resolution: its verdicts no longer hold, so a
  // save keeps no catalog package.
  engine::test_support::with_state(*engine_,
                                   [](engine::EngineState& state) { state.settings.ignored_devices = {"PCI\\OTHER"}; });
  auto without = engine::store_last_scan(*engine_, store(), catalog_, /*includes_catalog=*/true);
  ASSERT_TRUE(without) << without.error().text;
  EXPECT_EQ(without->update_count, 0u);
}

// A new scan forgets the search with the rest of the previous scan's results,
// even when it reads the very same devices: the state is planned afresh.
TEST_F(CatalogSearchEndToEndTest, ANewScanOfTheSameDevicesForgetsTheSearchState) {
  ASSERT_TRUE(engine::scan_device_inventory(*engine_, windows_));
  auto searched = engine::search_catalog_for_hardware(*engine_, services(), {.confirmed = true});
  ASSERT_TRUE(searched) << searched.error().text;
  ASSERT_GT(searched->completed_query_count, 0u);

  ASSERT_TRUE(engine::scan_device_inventory(*engine_, windows_));
  auto state = catalog_.search(*engine_).get_hardware_catalog_state();
  ASSERT_TRUE(state && *state) << (state ? "no state" : state.error().text);
  EXPECT_EQ((*state)->query_count, searched->query_count);
  EXPECT_EQ((*state)->completed_query_count, 0u);
  for (const model::CatalogQuery& query : (*state)->queries) {
    EXPECT_EQ(query.status, model::QueryStatus::Pending) << query.hardware_id;
    EXPECT_TRUE(query.rows.empty()) << query.hardware_id;
  }
}

}  // namespace
}  // namespace quillet::catalog_web
