/*
 * Checks how manufacturer catalog entries are turned into driver offers for the devices of one PC.
 * The version rule is tested first, then the match of one entry with one device, then
 * check_matching_work_limit, which runs that match over whole lists and returns either offers or
 * an error. The three builders below agree with each other, so an entry matches a device until a
 * test changes a field. The limit tests rely on that too: they choose fixtures that match
 * everywhere or nowhere, depending on which limit they want to reach.
 */
#include "candidates/catalog_matching.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::candidates {
namespace {

// Build 22631 equals the max_build of entry(), so the baseline match also proves that the upper
// build bound is inclusive.
model::Inventory pc() {
  model::Inventory inventory;
  inventory.machine.model = "Prestige 14";
  inventory.machine.build = 22631;
  inventory.machine.architecture = "x64";
  return inventory;
}

model::Device device(std::string id, std::optional<std::string> version = "1.0.0.0", std::uint32_t problem = 0) {
  model::Device d;
  d.id = std::move(id);
  d.device_class = "Net";
  d.hardware_ids = {"PCI\\VEN_10EC&DEV_8125"};
  d.driver_version = std::move(version);
  d.problem_code = problem;
  return d;
}

// The model list stays empty, which places no restriction on the machine model.
ManufacturerPackageEntry entry(std::string id = "lan") {
  ManufacturerPackageEntry e;
  e.id = std::move(id);
  e.title = "LAN driver";
  e.provider = "Realtek";
  e.version = "2.0";
  e.hardware_ids = {"pci\\ven_10ec&dev_8125"};
  e.architecture = "x64";
  e.package_sha256 = std::string(64, 'c');
  e.size_bytes = 1234;
  e.min_build = 22000;
  e.max_build = 22631;
  return e;
}

TEST(CatalogVersion, NewerRule) {
  struct Case {
    const char* catalog;
    const char* installed;
    bool newer;
  };
  const std::vector<Case> cases{
      {"10.0.1.0", "10.0.1", false},
      {"10.0.1.1", "10.0.1", true},
      {"2", "10.0", false},
      {"1.2.3.4.5.6", "1.2.3.4.5.5", true},
      {"1.2.3.4.5.6.7", "1", false},
      {"+2", "1", false},
      {"2a", "1", false},
      {"4294967296", "1", false},
      {"1..2", "1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(catalog_version_is_newer(c.catalog, c.installed), c.newer) << c.catalog;
  // A 65-digit number must be refused as well, not wrapped into some smaller value that might look
  // newer.
  EXPECT_FALSE(catalog_version_is_newer("9" + std::string(64, '0'), "1"));
}

TEST(CatalogEntryMatchesDevice, EachRuleCanRefuse) {
  const auto inventory = pc();
  struct Case {
    const char* name;
    void (*change)(ManufacturerPackageEntry&, model::Device&);
    bool matches;
  };
  const std::vector<Case> cases{
      {"all hold", [](auto&, auto&) {}, true},
      {"absent", [](auto&, auto& d) { d.present = false; }, false},
      {"firmware", [](auto&, auto& d) { d.device_class = "FIRMWARE"; }, false},
      {"problem 10", [](auto&, auto& d) { d.problem_code = 10; }, false},
      {"not newer", [](auto& e, auto&) { e.version = "1.0"; }, false},
      {"driverless with 28",
       [](auto& e, auto& d) {
         // An unparsable version still matches here, because a device without a driver that
         // reports problem 28 has nothing to compare against. The next case shows that a missing
         // driver without that problem code is refused.
         e.version = "x";
         d.driver_version.reset();
         d.problem_code = 28;
       },
       true},
      {"driverless with 0", [](auto&, auto& d) { d.driver_version.reset(); }, false},
      {"architecture case", [](auto& e, auto&) { e.architecture = "X64"; }, false},
      {"build above", [](auto& e, auto&) { e.max_build = 22630; }, false},
      {"model other case",
       [](auto& e, auto&) {
         // One matching name in the list is enough, and its case does not matter.
         e.models = {"other", "PRESTIGE 14"};
       },
       true},
      {"model missing", [](auto& e, auto&) { e.models = {"Modern 15"}; }, false},
      {"no shared id", [](auto& e, auto&) { e.hardware_ids = {"PCI\\VEN_10EC&DEV_8168"}; }, false},
  };
  for (const Case& c : cases) {
    auto e = entry();
    auto d = device("PCI\\1");
    c.change(e, d);
    EXPECT_EQ(catalog_entry_matches_device(e, inventory, d), c.matches) << c.name;
  }
}

TEST(CatalogEntryMatchesDevice, OneSharedHardwareIdIgnoringAsciiCaseOnly) {
  const auto inventory = pc();
  struct Case {
    std::vector<std::string> entry_ids;
    std::vector<std::string> device_ids;
    bool matches;
  };
  // IDs must be equal as a whole, so a shared prefix such as PCI\VEN_10EC is no match. The last
  // rows guard the case folding: the bytes 89 and A9, like the characters [ and {, differ by hex
  // 20 just as A and a do, yet must stay different because they are not ASCII letters.
  const std::vector<Case> cases{
      {{"USB\\VID_0001", "pci\\ven_10ec&dev_8125"}, {"PCI\\VEN_10EC&DEV_8125&SUBSYS_1"}, false},
      {{"USB\\VID_0001", "pci\\ven_10ec&dev_8125"},
       {"PCI\\VEN_10EC&DEV_8125&SUBSYS_1", "Pci\\Ven_10ec&Dev_8125"},
       true},
      {{"PCI\\VEN_10EC"}, {"PCI\\VEN_10EC&DEV_8125"}, false},
      {{"PCI\\X", "PCI\\X", "pci\\x"}, {"USB\\Y", "USB\\Y", "pci\\X"}, true},
      {{"PCI\\X", "pci\\x"}, {"USB\\Y", "usb\\y"}, false},
      {{"ACPI\\\xC3\x89"}, {"acpi\\\xC3\x89"}, true},
      {{"ACPI\\\xC3\x89"}, {"ACPI\\\xC3\xA9"}, false},
      {{"PCI\\[1]"}, {"PCI\\{1}"}, false},
      {{}, {"PCI\\X"}, false},
      {{"PCI\\X"}, {}, false},
  };
  for (const Case& c : cases) {
    auto e = entry();
    e.hardware_ids = c.entry_ids;
    auto d = device("PCI\\1");
    d.hardware_ids = c.device_ids;
    EXPECT_EQ(catalog_entry_matches_device(e, inventory, d), c.matches) << testing::PrintToString(c.device_ids);
    // The same case goes through the list function too, so its matching cannot drift away from the
    // rule for a single pair.
    auto one = pc();
    one.devices = {d};
    const auto offers = check_matching_work_limit({e}, one);
    ASSERT_TRUE(offers);
    EXPECT_EQ(offers->size(), c.matches ? 1u : 0u) << testing::PrintToString(c.device_ids);
  }
}

TEST(MatchingWorkLimit, BuildsDownloadOnlyOffersInEntryOrder) {
  auto inventory = pc();
  // The second device qualifies by having no driver and problem 28, while the third drops out
  // because its 9.0 is above the 2.0 on offer.
  inventory.devices = {device("PCI\\1"), device("PCI\\2", std::nullopt, 28), device("PCI\\3", "9.0")};
  auto unmatched = entry("none");
  unmatched.hardware_ids = {"USB\\VID_0000"};
  const auto offers = check_matching_work_limit({entry("b"), unmatched, entry("a")}, inventory);
  ASSERT_TRUE(offers);
  ASSERT_EQ(offers->size(), 2u);
  const model::Update& first = offers->front();
  EXPECT_EQ(first.id, "oem:b");
  EXPECT_EQ(first.device_ids, (std::vector<std::string>{"PCI\\1", "PCI\\2"}));
  EXPECT_EQ(first.source, "manufacturer-catalog");
  EXPECT_TRUE(first.can_download);
  EXPECT_FALSE(first.can_install);
  EXPECT_EQ(first.package_sha256, std::string(64, 'c'));
  EXPECT_EQ(first.note, kManufacturerCatalogNote);
  EXPECT_EQ(first.size_bytes, 1234u);
  EXPECT_EQ(offers->back().id, "oem:a");

  // Having no entries or no devices is a success with an empty list, not an error.
  EXPECT_TRUE(check_matching_work_limit({}, inventory)->empty());
  EXPECT_TRUE(check_matching_work_limit({entry()}, pc())->empty());
}

TEST(MatchingWorkLimit, OffersNameMatchingDevicesInInventoryOrder) {
  auto inventory = pc();
  // B shares its ID in two spellings and must still be named once. M shares none, and the expected
  // order Z, A, B follows the inventory, not the alphabet or the entry's ID list.
  const std::vector<std::pair<std::string, std::vector<std::string>>> devices{
      {"Z", {"PCI\\B"}}, {"A", {"usb\\none", "Pci\\a"}}, {"M", {"PCI\\C"}}, {"B", {"pci\\b", "PCI\\B"}}};
  for (const auto& [id, hardware_ids] : devices) {
    inventory.devices.push_back(device(id));
    inventory.devices.back().hardware_ids = hardware_ids;
  }
  auto e = entry();
  e.hardware_ids = {"pci\\b", "PCI\\A", "PCI\\b"};
  const auto offers = check_matching_work_limit({e}, inventory);
  ASSERT_TRUE(offers);
  ASSERT_EQ(offers->size(), 1u);
  EXPECT_EQ(offers->front().device_ids, (std::vector<std::string>{"Z", "A", "B"}));
}

TEST(MatchingWorkLimit, Bounds) {
  const auto devices_of = [](std::size_t present, std::size_t absent, std::size_t ids) {
    auto inventory = pc();
    for (std::size_t i = 0; i < present + absent; ++i) {
      // Version 9.0 and an ID foreign to entry() keep these devices from matching, so the bounds
      // below are reached by the estimated work and not by the number of matches.
      auto d = device("D" + std::to_string(i), "9.0");
      d.present = i < present;
      d.hardware_ids.assign(ids, "PCI\\VEN_0000");
      inventory.devices.push_back(std::move(d));
    }
    return inventory;
  };
  const std::vector<ManufacturerPackageEntry> thousand(1'000, entry());
  // The five absent devices cost nothing: 2,000 present ones pass beside them, while a single
  // present device more is refused.
  EXPECT_TRUE(check_matching_work_limit(thousand, devices_of(2'000, 5, 0)));
  EXPECT_EQ(check_matching_work_limit(thousand, devices_of(2'001, 0, 0)).error().text, kMatchingWorkLimitText);

  // Estimate: 4 entries * 1,000 hardware IDs * 8,001 IDs on present devices passes 32,000,000 only without the last ID.
  std::vector<ManufacturerPackageEntry> wide(4, entry());
  for (auto& e : wide) e.hardware_ids.assign(1'000, "PCI\\X");
  // 4 * 1,000 * 8,000 is exactly 32,000,000, so the limit itself is allowed; one more device ID
  // makes it 32,004,000.
  EXPECT_TRUE(check_matching_work_limit(wide, devices_of(1, 0, 8'000)));
  EXPECT_FALSE(check_matching_work_limit(wide, devices_of(1, 0, 8'001)));
  // An entry for another architecture adds only its model work.
  for (auto& e : wide) e.architecture = "AMD64";
  // AMD64 is not taken as another name for the machine's x64 here, so the inventory refused a
  // moment ago now passes.
  EXPECT_TRUE(check_matching_work_limit(wide, devices_of(1, 0, 8'001)));
  // Model work: P times the number of model names.
  auto models = entry();
  // 1,000 devices times 32,001 names is 32,001,000, just past the limit, though no device lists a
  // hardware ID.
  models.models.assign(32'001, "m");
  EXPECT_FALSE(check_matching_work_limit({models}, devices_of(1'000, 0, 0)));
}

TEST(MatchingWorkLimit, MatchedPairCaps) {
  const auto matching_devices = [](std::size_t count) {
    auto inventory = pc();
    for (std::size_t i = 0; i < count; ++i) inventory.devices.push_back(device("D" + std::to_string(i)));
    return inventory;
  };
  const auto entries = [](std::size_t count) { return std::vector<ManufacturerPackageEntry>(count, entry()); };
  // 16,384 matching pairs pass; the 16,385th fails even with few present devices.
  EXPECT_TRUE(check_matching_work_limit(entries(128), matching_devices(128)));
  // With one present device the product of devices and pairs is just 16,385, so this refusal comes
  // from the cap on pairs.
  EXPECT_EQ(check_matching_work_limit(entries(16'385), matching_devices(1)).error().text, kMatchingWorkLimitText);
  // With 2,000 present devices, P times the pair count reaches 32,000,000 at 16,000 pairs.
  EXPECT_TRUE(check_matching_work_limit(entries(8), matching_devices(2'000)));
  // Nine entries make 18,000 pairs, which is past both limits, as the product is then 36,000,000.
  EXPECT_FALSE(check_matching_work_limit(entries(9), matching_devices(2'000)));
}

}  // namespace
}  // namespace quillet::candidates
