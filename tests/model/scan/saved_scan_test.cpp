/*
 * Checks a saved scan from its JSON records up to its protected blob: which documents read, which
 * of those may be restored, and how offers are chosen for saving. Data runs from update offers and
 * an inventory through selection to one saved record, its text, and the summary and views handed
 * back. Reading and restoring are separate gates, so a document can read well and still not be
 * restorable. Several tests edit copies of one golden text, and counted keys let whole outputs be
 * compared.
 */
#include "model/scan/saved_scan.h"

#include <gtest/gtest.h>

#include "platform/linux/data_protection.h"
#include "scan_test_support.h"
#include "support/temp_folder.h"

namespace quillet::model {
namespace {

using test::expect_refused;
using test::expect_round_trip;

// Yields predictable keys in place of random ones. The count is padded to the twelve digits of the
// last group, so the fourth call gives eleven zeros and a 4, which shows how many keys were drawn.
class CountingUuids final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override {
    const std::string n = std::to_string(++count_);
    return "00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
  }

 private:
  int count_ = 0;
};

// Compact and in the writer's key order, since it is compared byte for byte. The updateCount must
// equal the number of offers, here 2, or the record can't be restored. The first offer has a
// windows part and a null catalog; the second has a catalog and no windows key.
constexpr std::string_view kSaved =
    R"({"format":1,"summary":{"recordKey":"00000000-0000-4000-8000-000000000009","scannedAt":1765650000,)"
    R"("includesCatalog":true,"deviceCount":3,"updateCount":2},"offers":[)"
    R"({"view":{"key":"00000000-0000-4000-8000-000000000001","title":"Realtek - Net","source":"windows-update",)"
    R"("version":null,"deviceNames":["Ethernet"],"canReview":true},"id":"wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:1",)"
    R"("targets":["PCI\\VEN_10EC"],"catalog":null,"windows":{"hardware_id":"PCI\\VEN_10EC&DEV_8125",)"
    R"("driver_class":null,"provider":"Realtek","size_bytes":1024}},)"
    R"({"view":{"key":"00000000-0000-4000-8000-000000000002","title":"Intel Wi-Fi","source":"microsoft-catalog",)"
    R"("version":"23.60.0.10","deviceNames":["Wi-Fi"],"canReview":true},"id":"0b6f0b0e-3a0e-4c57-9d1c-7e0b8a9f1a2b",)"
    R"("targets":["PCI\\VEN_8086"],"catalog":{"hardware_id":"PCI\\VEN_8086&DEV_7AF0","sha256":"ab"}}]})";

TEST(SavedScanRecords, GoldenRecordRoundTrips) { expect_round_trip<Saved>(kSaved); }

// The two absent parts are written differently: catalog as null, windows by leaving its key out.
// The reader takes both forms for both parts, so the second document comes out as the first one.
TEST(SavedScanRecords, EntryWithoutIdentitiesIsWrittenWithNullCatalogAndNoWindowsKey) {
  constexpr std::string_view kEntry =
      R"({"view":{"key":"k","title":"t","source":"nvidia-official","version":"1","deviceNames":[],"canReview":true},)"
      R"("id":"i","targets":[],"catalog":null})";
  expect_round_trip<Entry>(kEntry);
  auto missing = json::read<Entry>(
      R"({"view":{"key":"k","title":"t","source":"nvidia-official","version":"1","deviceNames":[],"canReview":true},)"
      R"("id":"i","targets":[],"windows":null})");
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(json::write(*missing), kEntry);
}

// In array form the values are view, id, targets and catalog, with windows as an optional fifth.
// Four are enough, though the error for three names the full length of 5.
TEST(SavedScanRecords, EntryArrayFormNeedsFourValues) {
  const std::string view = R"(["k","t","s",null,[],false])";
  auto four = json::read<Entry>("[" + view + R"(,"i",[],null])");
  ASSERT_TRUE(four) << four.error().text;
  EXPECT_FALSE(four->windows);
  EXPECT_TRUE(json::read<Entry>("[" + view + R"(,"i",[],null,["h","c","p",1]])"));
  expect_refused<Entry>("[" + view + R"(,"i",[]])", "struct Entry with 5 elements");
}

TEST(SavedScanRecords, OfferAndWindowsIdentityAbsences) {
  auto offer = json::read<Offer>(R"({"key":"k","title":"t","source":"s","deviceNames":["a"],"canReview":false})");
  ASSERT_TRUE(offer) << offer.error().text;
  EXPECT_EQ(json::write(*offer),
            R"({"key":"k","title":"t","source":"s","version":null,"deviceNames":["a"],"canReview":false})");
  expect_refused<Offer>(R"(["k","t","s",null,["a"]])", "struct Offer with 6 elements");
  auto identity = json::read<WindowsIdentity>(R"({"hardware_id":null,"provider":"p","size_bytes":5})");
  ASSERT_TRUE(identity) << identity.error().text;
  EXPECT_EQ(json::write(*identity), R"({"hardware_id":null,"driver_class":null,"provider":"p","size_bytes":5})");
  expect_refused<WindowsIdentity>(R"([null,null,"p"])", "struct WindowsIdentity with 4 elements");
}

TEST(SavedScanRecords, Refusals) {
  expect_refused<Summary>(R"({"recordKey":"k","scannedAt":1,"deviceCount":1,"updateCount":0})",
                          "missing field `includesCatalog`");
  expect_refused<Summary>(R"(["k",1,true,1])", "struct Summary with 5 elements");
  expect_refused<CatalogIdentity>(R"({"hardware_id":"h"})", "missing field `sha256`");
  expect_refused<CatalogIdentity>(R"(["h"])", "struct CatalogIdentity with 2 elements");
  // Each value is valid JSON but no unsigned 32-bit whole number: 4294967296 is one past the
  // largest, and the others are negative or fractional. They fail in the reader, before any
  // restore rule.
  for (std::string_view format : {"4294967296", "-1", "1.5"}) {
    std::string document(kSaved);
    document.replace(document.find(R"("format":1)"), 10, R"("format":)" + std::string(format));
    expect_refused<Saved>(document);
  }
  std::string extra_key(kSaved);
  // The first match lies in the first offer's view, so an unknown key deep in a nested record
  // refuses the whole document.
  extra_key.insert(extra_key.find(R"("canReview":true)"), R"("rank":1,)");
  expect_refused<Saved>(extra_key, "unknown field `rank`");
}

// Each edit breaks one rule on its own: format 2 is turned away, updateCount must match the two
// offers held, and scannedAt must not be 0. The paired reads show that format and count are judged
// on restore, not by the JSON reader.
TEST(SavedScanRestore, FormatCountAndTimeRules) {
  EXPECT_TRUE(restorable_saved(std::string(kSaved)));
  std::string format_two(kSaved);
  format_two.replace(format_two.find(R"("format":1)"), 10, R"("format":2)");
  EXPECT_TRUE(json::read<Saved>(format_two));
  EXPECT_FALSE(restorable_saved(format_two));
  std::string count_three(kSaved);
  count_three.replace(count_three.find(R"("updateCount":2)"), 15, R"("updateCount":3)");
  EXPECT_TRUE(json::read<Saved>(count_three));
  EXPECT_FALSE(restorable_saved(count_three));
  std::string never_scanned(kSaved);
  never_scanned.replace(never_scanned.find(R"("scannedAt":1765650000)"), 22, R"("scannedAt":0)");
  EXPECT_FALSE(restorable_saved(never_scanned));
  EXPECT_FALSE(restorable_saved(std::string("{")));
  // A load that already failed can be passed straight in and comes out as nothing saved.
  EXPECT_FALSE(restorable_saved(Result<std::string>(fail("Windows could not protect or read the saved scan."))));
}

// The answer carries the summary and the views alone. Comparing the full text proves that ids,
// targets and identities stay behind in the saved record.
TEST(SavedScanRestore, AnswerHoldsTheSummaryAndViewsInOrder) {
  auto saved = restorable_saved(std::string(kSaved));
  ASSERT_TRUE(saved);
  const LastScanRestore restore = make_last_scan_restore(*saved);
  EXPECT_EQ(restore.summary, saved->summary);
  ASSERT_EQ(restore.offers.size(), 2u);
  EXPECT_EQ(restore.offers[0], saved->offers[0].view);
  EXPECT_EQ(restore.offers[1], saved->offers[1].view);
  EXPECT_EQ(json::write(restore), R"({"summary":)" + json::write(saved->summary) + R"(,"offers":[)" +
                                      json::write(saved->offers[0].view) + "," + json::write(saved->offers[1].view) +
                                      "]}");
}

TEST(SavedScanRestore, SizeLimitOfTheJsonText) {
  Saved saved{.format = 1, .summary = {.record_key = "k", .scanned_at = 1}, .offers = {}};
  // The size with a one-letter key is measured first, then the key grows by the difference. A
  // plain letter takes one byte and no escape, so the text lands exactly on the limit, which is
  // still allowed.
  const std::size_t base = json::write(saved).size();
  saved.summary.record_key.append(kMaxSavedScanJsonBytes - base, 'k');
  EXPECT_EQ(json::write(saved).size(), kMaxSavedScanJsonBytes);
  EXPECT_TRUE(write_saved_within_limit(saved));
  saved.summary.record_key.push_back('k');
  auto refused = write_saved_within_limit(saved);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The saved scan exceeds the local storage limit.");
}

// An offer that passes the identity rules as it stands. Tests change one field of a copy, so a
// refusal can be traced to that field. Its version is unset and is saved as null.
Update wu_offer() {
  return Update{.id = "wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:1",
                .title = "Realtek - Net",
                .provider = "Realtek",
                .size_bytes = 1024,
                .device_ids = {"PCI\\NIC"},
                .hardware_id = "PCI\\VEN_10EC&DEV_8125",
                .driver_class = "Net",
                .source = "windows-update",
                .can_download = true,
                .note = "n"};
}

TEST(SavedScanIdentity, WindowsIdentityRules) {
  EXPECT_TRUE(has_windows_identity(wu_offer()));
  Update update = wu_offer();
  update.driver_class = "Firmware";
  EXPECT_FALSE(has_windows_identity(update));
  update = wu_offer();
  update.device_ids.assign(201, "PCI\\NIC");
  EXPECT_FALSE(has_windows_identity(update));
  update.device_ids.resize(200);
  EXPECT_TRUE(has_windows_identity(update));
  // The id has one accepted spelling: a lower-case GUID, then a number in plain decimal digits.
  // The cases break it by upper case, a leading zero, a plus sign, an empty number, a number of
  // 2^32 and a short GUID. The largest 32-bit value, 4294967295, passes below.
  for (std::string_view id : {"wu:3F2504E0-4f89-41d3-9a0c-0305e82c3301:1", "wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:01",
                              "wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:+1", "wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:",
                              "wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:4294967296", "wu:3f2504e0:1"}) {
    update = wu_offer();
    update.id = id;
    EXPECT_FALSE(has_windows_identity(update)) << id;
  }
  update = wu_offer();
  update.id = "wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:4294967295";
  EXPECT_TRUE(has_windows_identity(update));
  for (std::string_view hardware_id : {"", "PCI\\VEN_*", "PCI?", "PCI\x7F"}) {
    update = wu_offer();
    update.hardware_id = std::string(hardware_id);
    EXPECT_FALSE(has_windows_identity(update)) << hardware_id;
  }
  update = wu_offer();
  update.hardware_id = std::string(2049, 'A');
  EXPECT_FALSE(has_windows_identity(update));
}

// Names are derived from ids so that expected names are easy to write. Repeated ids stay separate
// devices, which lets tests check that they count once.
Inventory inventory_of(std::vector<std::pair<std::string, bool>> devices) {
  Inventory inventory{.machine = {}, .devices = {}, .scanned_at = 1765650000};
  for (auto& [id, present] : devices) {
    inventory.devices.push_back(Device{.id = id, .name = "name of " + id, .present = present});
  }
  return inventory;
}

TEST(SavedScanSelection, UpdateEntriesFollowTheSelectionRules) {
  // PCI\NIC is listed twice yet must give one device name; PCI\GONE is known but not present.
  const Inventory inventory =
      inventory_of({{"PCI\\NIC", true}, {"PCI\\GPU", true}, {"PCI\\GONE", false}, {"PCI\\NIC", true}});
  Settings settings;
  settings.ignored_devices = {"pci\\ignored"};
  Update nvidia{.id = "vendor:nvidia:00",
                .title = "GPU",
                .provider = "NVIDIA",
                .version = "566.36",
                .device_ids = {"PCI\\GPU"},
                .source = "nvidia-official",
                .can_download = true};
  Update firmware = wu_offer();
  firmware.driver_class = "Firmware";
  Update absent_device = wu_offer();
  absent_device.device_ids = {"PCI\\GONE"};
  Update unknown_device = wu_offer();
  // Device ids are matched with case, so this finds no device although PCI\NIC is present.
  unknown_device.device_ids = {"PCI\\nic"};
  Update one_ignored = wu_offer();
  // One present device doesn't save an offer: the second id is enough to make it drop out.
  one_ignored.device_ids = {"PCI\\NIC", "PCI\\IGNORED"};
  Update excluded = nvidia;
  excluded.id = "vendor:nvidia:excluded";
  Update not_downloadable = nvidia;
  not_downloadable.can_download = false;
  Update ignored = nvidia;
  ignored.ignored = true;
  Update no_devices = nvidia;
  no_devices.device_ids.clear();
  Update other = nvidia;
  other.source = "manufacturer-catalog";

  CountingUuids keys;
  // Of eleven offers seven drop out: for an absent, unknown or ignored device, the excluding
  // callback, no download, the ignored flag or an empty device list. The plain Windows offer, the
  // vendor one, the firmware one and the one from another source remain.
  auto entries = select_update_entries(
      {wu_offer(), absent_device, unknown_device, one_ignored, excluded, not_downloadable, ignored, no_devices, nvidia,
       firmware, other},
      inventory, settings, [](const Update& u) { return u.id == "vendor:nvidia:excluded"; }, keys);
  ASSERT_TRUE(entries) << entries.error().text;
  ASSERT_EQ(entries->size(), 4u);
  const Entry& wu = (*entries)[0];
  EXPECT_EQ(wu.view.key, "00000000-0000-4000-8000-000000000001");
  EXPECT_TRUE(wu.view.can_review);
  EXPECT_EQ(wu.view.device_names, std::vector<std::string>{"name of PCI\\NIC"});
  ASSERT_TRUE(wu.windows);
  EXPECT_EQ(wu.windows->size_bytes, 1024u);
  EXPECT_FALSE(wu.catalog);
  EXPECT_EQ(
      json::write(wu),
      R"({"view":{"key":"00000000-0000-4000-8000-000000000001","title":"Realtek - Net","source":"windows-update",)"
      R"("version":null,"deviceNames":["name of PCI\\NIC"],"canReview":true},)"
      R"("id":"wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:1","targets":["PCI\\NIC"],"catalog":null,)"
      R"("windows":{"hardware_id":"PCI\\VEN_10EC&DEV_8125","driver_class":"Net","provider":"Realtek","size_bytes":1024}})");
  EXPECT_EQ((*entries)[1].view.source, "nvidia-official");
  EXPECT_TRUE((*entries)[1].view.can_review);
  EXPECT_EQ((*entries)[1].view.version, "566.36");
  // Being kept doesn't mean being reviewable: the firmware offer is stored without a windows part
  // and without review, and the last offer's source gets no review either.
  EXPECT_FALSE((*entries)[2].windows);
  EXPECT_FALSE((*entries)[2].view.can_review);
  EXPECT_FALSE((*entries)[3].view.can_review);
}

TEST(SavedScanSelection, CatalogEntriesInIdentifierOrderAndTheSavedRecord) {
  CountingUuids keys;
  // Given as b, a, ab, the entries must come out as a, ab, b. The last source sets just an id and
  // a title and still becomes reviewable.
  auto catalog = make_catalog_entries({CatalogEntrySource{.update_id = "b",
                                                          .title = "B",
                                                          .version = "2",
                                                          .device_ids = {"PCI\\1"},
                                                          .device_names = {"One"},
                                                          .query_hardware_id = "PCI\\H",
                                                          .package_sha256 = "cd"},
                                       CatalogEntrySource{.update_id = "a",
                                                          .title = "A",
                                                          .version = std::nullopt,
                                                          .device_ids = {},
                                                          .device_names = {},
                                                          .query_hardware_id = "PCI\\G",
                                                          .package_sha256 = "ab"},
                                       CatalogEntrySource{.update_id = "ab", .title = "AB"}},
                                      keys);
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->size(), 3u);
  EXPECT_EQ((*catalog)[0].id, "a");
  EXPECT_EQ((*catalog)[1].id, "ab");
  EXPECT_EQ((*catalog)[2].id, "b");
  for (const Entry& entry : *catalog) {
    EXPECT_EQ(entry.view.source, "microsoft-catalog");
    EXPECT_TRUE(entry.view.can_review);
    EXPECT_TRUE(entry.catalog);
    EXPECT_EQ(json::write(entry).find("\"windows\""), std::string::npos);
  }
  // The device tree's root is present but no device of the PC.
  const Inventory inventory =
      inventory_of({{"A", true}, {"B", true}, {"A", true}, {"C", false}, {std::string(kDeviceTreeRootId), true}});
  // The three entries took keys 1 to 3 from the shared counter, so the record key drawn here ends
  // in 4. The entries are moved in, so catalog must not be read after this.
  auto saved = make_saved(inventory, true, std::move(*catalog), keys);
  ASSERT_TRUE(saved);
  // Of five listed devices A and B remain: the second A is a repeat, C is absent and the tree root
  // is left out.
  EXPECT_EQ(saved->summary.device_count, 2u);
  EXPECT_EQ(saved->summary.update_count, 3u);
  EXPECT_EQ(saved->summary.scanned_at, 1765650000u);
  EXPECT_EQ(saved->summary.record_key, "00000000-0000-4000-8000-000000000004");
  EXPECT_TRUE(restorable_saved(json::write(*saved)));
}

// The saved scan through the data-protection stand-in: a blob that was changed,
// or protected under another user's key, reads as nothing saved.
TEST(SavedScanProtection, TamperedOrForeignBlobsReadAsNothingSaved) {
  quillet::test::TempFolder folder;
  platform::KeyFileDataProtection mine(folder.path() / "user-a.key");
  platform::KeyFileDataProtection theirs(folder.path() / "user-b.key");
  auto blob = mine.protect(kSaved);
  ASSERT_TRUE(blob) << blob.error().text;
  auto restored = restorable_saved(mine.unprotect(*blob));
  ASSERT_TRUE(restored);
  EXPECT_EQ(json::write(*restored), kSaved);

  // A copy is changed, because the untouched blob is needed below to show that the other key alone
  // makes it fail.
  std::string tampered = *blob;
  // Exclusive-or with 1 flips a bit whatever the byte holds, so the blob is sure to differ from
  // the protected one.
  tampered[tampered.size() / 2] ^= 0x01;
  EXPECT_FALSE(restorable_saved(mine.unprotect(tampered)));
  EXPECT_FALSE(restorable_saved(theirs.unprotect(*blob)));
}

}  // namespace
}  // namespace quillet::model
