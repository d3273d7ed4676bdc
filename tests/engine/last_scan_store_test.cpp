/*
 * Exercises how a finished update search is saved to a protected file for one user and read back
 * as a summary, as displayable offers or as the full stored scan. A fixture scripts a machine and
 * its vendor offers, a search puts them into the engine, and store_last_scan filters and writes
 * them. The tests follow that order: a search has to come before a save, and a save before a
 * restore. Refused saves and files that do not hold up are covered too, the latter restoring as
 * nothing.
 */
#include "engine/last_scan_store.h"

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/scan_harness.h"
#include "engine/scan_operations.h"
#include "platform/linux/data_protection.h"

namespace quillet::engine {
namespace {

using test_support::offer;
using test_support::scan_device;

constexpr std::string_view kUserKey = "s-1-5-21-1001";

// Holds one scripted scan whose offers differ in the devices they name, so that each filter of the
// save has something to drop: one offer for each single device, and intel:3 for the Ethernet and
// display devices together.
class LastScanStoreTest : public ::testing::Test {
 protected:
  LastScanStoreTest() {
    model::Inventory inventory;
    inventory.scanned_at = test_support::kStartTime;
    inventory.devices = {scan_device("PCI\\A\\1", "Ethernet", "PCI\\VEN_8086&DEV_1234"),
                         scan_device("PCI\\B\\1", "GeForce", "PCI\\VEN_10DE&DEV_2684", "Display"),
                         scan_device("USB\\C\\1", "Receiver", "USB\\VID_046D&PID_C52B", "HIDClass")};
    // The receiver is known but not connected, so a save leaves it out of the device count and
    // drops intel:2, which names no other device.
    inventory.devices[2].present = false;
    scan_.windows.inventory = inventory;
    scan_.vendors.answer_checked_rows();
    scan_.vendors.nvidia.check.offers = {offer("nvidia:560", "nvidia-official", {"PCI\\B\\1"}, "560.94")};
    scan_.vendors.intel.check.offers = {offer("intel:1", "intel-official", {"PCI\\A\\1"}),
                                        offer("intel:2", "intel-official", {"USB\\C\\1"}),
                                        offer("intel:3", "intel-official", {"PCI\\A\\1", "PCI\\B\\1"})};
    engine_ = harness_.open_ok();
  }

  // Each call builds a new store over the same protection, so a restore has to get its data from
  // the file and not from the store that wrote it.
  LastScanStore store(std::string_view user = kUserKey) { return LastScanStore{protection_, std::string(user)}; }
  // The user key is part of the file name, which keeps the saved scans of two users in separate
  // files.
  std::filesystem::path saved_file() const { return harness_.file("last-scan-" + std::string(kUserKey) + ".bin"); }

  test_support::EngineHarness harness_;
  test_support::ScriptedScan scan_;
  // The protection key lies beside the app folder and not in it, apart from the files it protects.
  platform::KeyFileDataProtection protection_{harness_.app_dir().parent_path() / "user.key"};
  std::shared_ptr<Engine> engine_;
};

TEST_F(LastScanStoreTest, SavesTheDownloadableOffersOfPresentDevicesAndRestoresThem) {
  ASSERT_TRUE(run_update_search(*engine_, scan_.services(), false));
  // The device is ignored after the search and in lower case, although the scan spells it PCI\B\1.
  // The save must therefore apply the settings of the moment and compare identifiers without
  // regard to case.
  test_support::with_state(*engine_, [](EngineState& state) { state.settings.ignored_devices = {"pci\\b\\1"}; });

  scan_.catalog.saved_candidates =
      std::vector<model::CatalogEntrySource>{{.update_id = "0f4b6a3c-2d1e-4c8b-9a7f-5e6d4c3b2a19",
                                              .title = "Velmora - Net - 3.0.0.0",
                                              .version = "3.0.0.0",
                                              .device_ids = {"PCI\\A\\1"},
                                              .device_names = {"Ethernet"},
                                              .query_hardware_id = "PCI\\VEN_8086&DEV_1234",
                                              .package_sha256 = std::string(64, 'a')}};

  auto summary = store_last_scan(*engine_, store(), scan_.catalog, /*includes_catalog=*/true);

  ASSERT_TRUE(summary) << summary.error().text;
  EXPECT_EQ(summary->scanned_at, test_support::kStartTime);
  EXPECT_TRUE(summary->includes_catalog);
  EXPECT_EQ(scan_.catalog.saved_for, std::vector<std::uint64_t>{test_support::kStartTime})
      << "the catalog is asked about the live inventory";
  // The Ethernet and display devices are counted. Ignoring the display device removes its offers
  // but not the device itself, and the absent receiver is not counted.
  EXPECT_EQ(summary->device_count, 2u);
  // "intel:1" and the catalog's candidate: NVIDIA's device is ignored now,
  // intel:2's device is gone, and intel:3 names the ignored device among others.
  EXPECT_EQ(summary->update_count, 2u);
  const std::string bytes = test::read_file(saved_file());
  EXPECT_EQ(bytes.find("intel:1"), std::string::npos) << "the file is protected, not plain JSON";

  // The summary read from the file must equal the one the save returned, so the caller can show
  // either.
  EXPECT_EQ(summarize_saved_last_scan(*engine_, store()), *summary);
  auto restored = read_saved_last_scan(*engine_, store());
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->summary, *summary);
  ASSERT_EQ(restored->offers.size(), 2u);
  EXPECT_EQ(restored->offers[0].title, "Driver intel:1");
  EXPECT_EQ(restored->offers[0].device_names, std::vector<std::string>{"Ethernet"});
  EXPECT_TRUE(restored->offers[0].can_review);
  EXPECT_EQ(restored->offers[1].title, "Velmora - Net - 3.0.0.0");
  EXPECT_EQ(restored->offers[1].source, "microsoft-catalog");

  // The stored form keeps what the display form is not checked for here: the hardware id behind
  // the catalog offer and the device it targets.
  const auto saved = load_saved_scan(*engine_, store());
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->offers[1].catalog);
  EXPECT_EQ(saved->offers[1].catalog->hardware_id, "PCI\\VEN_8086&DEV_1234");
  EXPECT_EQ(saved->offers[1].targets, std::vector<std::string>{"PCI\\A\\1"});
}

TEST_F(LastScanStoreTest, ASaveWithoutTheCatalogOrWithAnUnreadableOneKeepsTheOffersOnly) {
  ASSERT_TRUE(run_update_search(*engine_, scan_.services(), false));
  scan_.catalog.saved_candidates = std::vector<model::CatalogEntrySource>{{.update_id = "x", .title = "X"}};
  auto without = store_last_scan(*engine_, store(), scan_.catalog, /*includes_catalog=*/false);
  ASSERT_TRUE(without) << without.error().text;
  EXPECT_TRUE(scan_.catalog.saved_for.empty()) << "the catalog is not asked";
  // Nothing is ignored in this test, so nvidia:560, intel:1 and intel:3 remain, and intel:2 falls
  // away with its absent device. The scripted catalog candidate would have made it four.
  EXPECT_EQ(without->update_count, 3u);

  // A catalog that cannot be read does not fail the save. The summary still says the catalog was
  // included, but the count stays at the three vendor offers.
  scan_.catalog.saved_candidates = fail("The catalog resolution state is unavailable.");
  auto unreadable = store_last_scan(*engine_, store(), scan_.catalog, /*includes_catalog=*/true);
  ASSERT_TRUE(unreadable) << unreadable.error().text;
  EXPECT_TRUE(unreadable->includes_catalog);
  EXPECT_EQ(unreadable->update_count, 3u);
}

TEST_F(LastScanStoreTest, RefusesToSaveWhatIsNotACompleteScan) {
  // No search has run yet, so there is nothing to save. This gets a different text from a search
  // that ran and failed in part.
  auto nothing = store_last_scan(*engine_, store(), scan_.catalog, false);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text, "LAST_SCAN_CHANGED");

  scan_.vendors.msi_behaviour = test_support::Behaviour::Throw;
  ASSERT_FALSE(run_update_search(*engine_, scan_.services(), false));
  auto incomplete = store_last_scan(*engine_, store(), scan_.catalog, false);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().text, "LAST_SCAN_INCOMPLETE");

  // The last scan is still the incomplete one, yet the answer is that the engine is busy, so the
  // gate is tried before the scan is judged. The hold must stay in scope until the call returns.
  auto busy_hold = engine_->try_take_operation_gate();
  auto busy = store_last_scan(*engine_, store(), scan_.catalog, false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "Another operation is already running. Wait for it to finish.");
  EXPECT_FALSE(std::filesystem::exists(saved_file()));
}

TEST_F(LastScanStoreTest, AFileThatCannotBeTrustedRestoresAsNothing) {
  ASSERT_TRUE(run_update_search(*engine_, scan_.services(), false));
  ASSERT_TRUE(store_last_scan(*engine_, store(), scan_.catalog, false));
  EXPECT_FALSE(read_saved_last_scan(*engine_, store("s-1-5-21-1002"))) << "another user's key names another file";

  // The user key, and so the file, is the right one here, but the protection key differs. The file
  // is found and cannot be opened.
  platform::KeyFileDataProtection someone_else(harness_.app_dir().parent_path() / "other.key");
  EXPECT_FALSE(read_saved_last_scan(*engine_, LastScanStore{someone_else, std::string(kUserKey)}))
      << "a file protected for another user";

  // The original bytes are kept in blob, because the damage step below needs a file whose content
  // was consistent.
  auto blob = test::read_file(saved_file());
  auto saved = json::read<model::Saved>(protection_.unprotect(blob).value());
  ASSERT_TRUE(saved);
  // The altered scan is protected again with the right key, so it opens and parses. The count, one
  // higher than the stored offers, is then the reason left to refuse it.
  saved->summary.update_count += 1;
  test::write_file(saved_file(), protection_.protect(json::write(*saved)).value());
  EXPECT_FALSE(summarize_saved_last_scan(*engine_, store())) << "an update count that disagrees with the offers";

  // One flipped bit in the middle of the intact original is enough to lose the file, and the
  // altered count from the step before plays no part.
  blob[blob.size() / 2] ^= 0x01;
  test::write_file(saved_file(), blob);
  EXPECT_FALSE(read_saved_last_scan(*engine_, store())) << "a damaged file";
}

}  // namespace
}  // namespace quillet::engine
