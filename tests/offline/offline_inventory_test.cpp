/*
 * Covers the offline inventory document from building and writing it to reading it back. The tests
 * start from one sample inventory and either break a single rule before the build or edit the
 * exported text before the read. Between them they fix what is normalised, what is left out for
 * privacy or size, and which values enter the configuration fingerprint. Expected failures are
 * compared by their full sentence, so the order in which rules are applied matters where an input
 * breaks more than one.
 */
#include "offline/offline_inventory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "candidates/offer_selection.h"

namespace quillet::offline {
namespace {

// The export time used throughout. The sample was scanned 30 seconds earlier, so the document
// contains 1699999970, which the edits below search for.
constexpr std::uint64_t kNow = 1'700'000'000;

model::Device device(std::string name, std::vector<std::string> ids, bool present = true) {
  return model::Device{.id = "PCI\\" + name,
                       .name = std::move(name),
                       .device_class = "Net",
                       .manufacturer = "Intel",
                       .hardware_ids = std::move(ids),
                       .driver_version = "1.2.3.4",
                       .provider = "Intel",
                       .present = present};
}

// Two devices are present and one is absent, so an export of this sample holds two devices.
model::Inventory sample_inventory() {
  return model::Inventory{
      .machine = {.manufacturer = "Micro-Star International Co., Ltd.",
                  .model = "MS-7E26",
                  .baseboard_product = "MAG B650",
                  .os = "Microsoft Windows 11 Pro",
                  .build = 22631,
                  .architecture = "x64"},
      .devices = {device("Ethernet", {"PCI\\VEN_8086&DEV_125C", "PCI\\VEN_8086"}),
                  device("Audio", {"HDAUDIO\\FUNC_01&VEN_10EC"}), device("Gone", {"USB\\VID_0000"}, false)},
      .scanned_at = kNow - 30};
}

// On failure this records a test failure and returns an empty string, which lets the caller go on
// without reading a missing value.
std::string exported(const model::Inventory& inventory) {
  auto bytes = write_offline_inventory(inventory, kNow);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text);
  return bytes ? *bytes : std::string();
}

// Changes the first match and fails the test when there is none. Without that check a change in
// the document format could leave a case unedited and still let it appear to pass.
void replace_once(std::string& text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(OfflineInventoryBuild, EachRuleRefusesWithItsOwnSentence) {
  using Change = std::function<void(model::Inventory&)>;
  const std::vector<std::string> many(100, "PCI\\X");
  const struct {
    const char* what;
    Change change;
    std::string_view text;
  } cases[] = {
      {"scan time 0", [](auto& i) { i.scanned_at = 0; }, kScanTimeOrDeviceLimitText},
      {"4,097 devices", [](auto& i) { i.devices.resize(4'097, i.devices[0]); }, kScanTimeOrDeviceLimitText},
      {"AMD64 is not an architecture of the document", [](auto& i) { i.machine.architecture = "AMD64"; },
       kWindowsTargetText},
      {"an os without Windows", [](auto& i) { i.machine.os = "Debian 12"; }, kWindowsTargetText},
      {"build 0", [](auto& i) { i.machine.build = 0; }, kWindowsTargetText},
      {"a hardware ID of spaces", [](auto& i) { i.devices[0].hardware_ids.push_back("   "); },
       candidates::kEmptyHardwareIdText},
      {"a tab in a name", [](auto& i) { i.devices[1].name = "Audio\tdevice"; },
       candidates::kUnsupportedInventoryFieldText},
      {"a model over 512 bytes", [](auto& i) { i.machine.model = std::string(513, 'M'); },
       candidates::kUnsupportedInventoryFieldText},
      {"65 IDs on a device", [](auto& i) { i.devices[0].hardware_ids.resize(65, "PCI\\Y"); },
       kDeviceHardwareIdLimitText},
      {"16,385 IDs in all, repeats counted",
       [](auto& i) {
         i.devices.assign(257, device("Many", std::vector<std::string>(64, "PCI\\Z")));
         i.devices.push_back(device("One", {"PCI\\Z"}));
       },
       kTotalHardwareIdLimitText},
      {"no present device", [](auto& i) { i.devices = {device("Gone", {"USB\\A"}, false)}; }, kNoPresentDeviceText},
  };
  for (const auto& each : cases) {
    // A new sample for every case keeps one change from affecting the next.
    model::Inventory inventory = sample_inventory();
    each.change(inventory);
    const auto built = offline_inventory_digest(inventory, kNow);
    ASSERT_FALSE(built) << each.what;
    EXPECT_EQ(built.error().text, each.text) << each.what;
  }
}

TEST(OfflineInventoryBuild, NormalisesWhatItKeepsAndLeavesOutWhatItMayNot) {
  model::Inventory inventory = sample_inventory();
  inventory.machine.architecture = "ARM64";
  // After trimming and converting to capitals, both spellings become PCI\VEN_8086&DEV_125C, and
  // the duplicate is dropped.
  inventory.devices[0].hardware_ids = {"pci\\ven_8086&dev_125c", " PCI\\VEN_8086&DEV_125C "};
  // This device is absent, so its 100 IDs do not trip the limit of 64 per device and do not count
  // towards the total.
  inventory.devices[2].hardware_ids = std::vector<std::string>(100, "USB\\Skipped");
  inventory.devices.push_back(device("Bare", {}));
  inventory.devices.back().driver_version.reset();
  // Absent devices do count towards the limit of 4,096 entries, and this fills it exactly.
  inventory.devices.resize(4'096, device("Gone", {"USB\\A"}, false));
  // 256 devices of 64 IDs fill the total exactly.
  for (int index = 0; index < 256; ++index)
    inventory.devices[4 + index] = device("Full", std::vector<std::string>(64, "ACPI\\A"));
  // Ethernet brings 2 IDs and Audio 1, so one device is cut to 61: 2 + 1 + 61 + 255 × 64 = 16,384.
  // The repeats are counted before they are merged.
  inventory.devices[4].hardware_ids.resize(61);

  const auto built = offline_inventory_digest(inventory, kNow);

  ASSERT_TRUE(built) << built.error().text;
  EXPECT_EQ(built->target.architecture, "arm64");
  EXPECT_EQ(built->devices[0].hardware_ids, std::vector<std::string>{"PCI\\VEN_8086&DEV_125C"});
  // Bare was at index 3 and moves to 2 because the absent device before it is left out. A present
  // device without IDs or a driver version is kept.
  EXPECT_EQ(built->devices[2].name, "Bare");
  EXPECT_EQ(built->devices[2].hardware_ids, std::vector<std::string>{});
  EXPECT_FALSE(built->devices[2].installed_version.has_value());
  // Ethernet, Audio, Bare and the 256 full devices remain out of 4,096.
  EXPECT_EQ(built->devices.size(), 259u);
  const std::string bytes = model::offline_inventory::write_request(*built);
  // The board product, the device instance IDs and absent devices must not leave the machine. The
  // doubled backslashes match the way JSON escapes them.
  for (const char* absent : {"MAG B650", "PCI\\\\Ethernet", "USB\\\\Skipped", "\"id\""}) {
    EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(bytes.find("\n  \"target\": {\n    \"manufacturer\": "), std::string::npos);
}

TEST(OfflineInventoryRead, AnExportReadsBackNormalisedWithPositionalIds) {
  const auto read = read_offline_inventory(exported(sample_inventory()));

  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->exported_at, kNow);
  EXPECT_EQ(read->inventory.scanned_at, kNow - 30);
  EXPECT_FALSE(read->inventory.machine.baseboard_product.has_value());
  ASSERT_EQ(read->inventory.devices.size(), 2u);
  // Instance IDs are not exported, so the reader makes new ones from the position in the list.
  EXPECT_EQ(read->inventory.devices[0].id, "offline:0");
  EXPECT_EQ(read->inventory.devices[1].id, "offline:1");
  EXPECT_EQ(read->inventory.devices[1].hardware_ids, std::vector<std::string>{"HDAUDIO\\FUNC_01&VEN_10EC"});
  model::Inventory reordered = sample_inventory();
  // The devices and the IDs of Ethernet are both put in another order. The fingerprint must stay
  // the same, since Windows order says nothing about the configuration.
  std::swap(reordered.devices[0], reordered.devices[1]);
  std::swap(reordered.devices[1].hardware_ids[0], reordered.devices[1].hardware_ids[1]);
  EXPECT_EQ(read->target_configuration_sha256, offline_inventory_digest(reordered, kNow)->target_configuration_sha256);
}

TEST(OfflineInventoryRead, OnlyTheConfigurationEntersTheFingerprint) {
  using Edit = std::function<void(std::string&)>;
  // Names, scan time and letter case can change without harm, while a different ID, model or build
  // no longer matches the stored digest. The size case appends spaces, which JSON would allow, so
  // the byte limit alone explains its refusal.
  const struct {
    const char* what;
    Edit edit;
    std::string_view refusal;  // empty: the document still reads
  } cases[] = {
      {"a device renamed", [](std::string& d) { replace_once(d, "\"Ethernet\"", "\"Wired\""); }, ""},
      {"another scan time", [](std::string& d) { replace_once(d, "1699999970", "1600000000"); }, ""},
      {"the model in lower case", [](std::string& d) { replace_once(d, "MS-7E26", "ms-7e26"); }, ""},
      {"a hardware ID in lower case", [](std::string& d) { replace_once(d, "VEN_10EC", "ven_10ec"); }, ""},
      {"a hardware ID changed", [](std::string& d) { replace_once(d, "VEN_10EC", "VEN_10ED"); }, kFingerprintText},
      {"the model changed", [](std::string& d) { replace_once(d, "MS-7E26", "MS-7E27"); }, kFingerprintText},
      {"the build changed", [](std::string& d) { replace_once(d, "22631", "22632"); }, kFingerprintText},
      {"the digest in capitals",
       [](std::string& d) {
         // The search text is 30 characters long, so this lands on the first of the 64 digest
         // characters. The digest itself is compared exactly, unlike the values it covers.
         const auto at = d.find("\"targetConfigurationSha256\": \"") + 30;
         for (std::size_t i = at; i < at + 64; ++i) d[i] = static_cast<char>(std::toupper(d[i]));
       },
       kFingerprintText},
      {"the kind in other letter case",
       [](std::string& d) { replace_once(d, "\"harnelOfflineInventory\"", "\"HarnelOfflineInventory\""); },
       kSchemaValuesText},
      {"export time 0", [](std::string& d) { replace_once(d, "\"exportedAt\": 1700000000", "\"exportedAt\": 0"); },
       kSchemaValuesText},
      {"schema 2", [](std::string& d) { replace_once(d, "\"schemaVersion\": 1", "\"schemaVersion\": 2"); },
       kSchemaValuesText},
      {"an extra key", [](std::string& d) { replace_once(d, "\"kind\"", "\"extra\": 1,\n  \"kind\""); },
       kInvalidSchemaText},
      {"no devices",
       [](std::string& d) {
         // Cuts from the comma before the devices key to the end and closes the object again. The
         // text stays valid JSON, so the refusal is about the missing key.
         d.erase(d.find(",\n  \"devices\""), std::string::npos);
         d += "\n}";
       },
       kInvalidSchemaText},
      {"scan time 0", [](std::string& d) { replace_once(d, "1699999970", "0"); }, kScanTimeOrDeviceLimitText},
      {"a name with a control character", [](std::string& d) { replace_once(d, "\"Audio\"", "\"Au\\u0007dio\""); },
       candidates::kUnsupportedInventoryFieldText},
      {"over 2 MiB", [](std::string& d) { d.append(kMaxOfflineInventoryBytes, ' '); }, kImportLimitText},
  };
  for (const auto& each : cases) {
    std::string document = exported(sample_inventory());
    each.edit(document);
    const auto read = read_offline_inventory(document);
    if (each.refusal.empty()) {
      EXPECT_TRUE(read) << each.what << ": " << (read ? "" : read.error().text);
    } else {
      ASSERT_FALSE(read) << each.what;
      EXPECT_EQ(read.error().text, each.refusal) << each.what;
    }
  }
}

TEST(OfflineInventoryRead, MoreThan4096DevicesAreRefusedBeforeAnyIsExamined) {
  std::string document = exported(sample_inventory());
  // The name is a tab, which the field rules would refuse with another sentence. Getting
  // kSchemaValuesText instead proves that the number of devices was checked first.
  const std::string broken =
      "{\"name\": \"\\t\", \"class\": \"\", \"manufacturer\": \"\", \"hardwareIds\": [], "
      "\"problemCode\": 0}";
  std::string devices = "[";
  for (int index = 0; index < 4'097; ++index) devices += (index ? "," : "") + broken;
  // The key with its quotes, colon and space is 11 characters long, so everything after it is
  // removed. The next line supplies a new array and closes both it and the document.
  document.erase(document.find("\"devices\": ") + 11);
  document += devices + "]}";

  const auto read = read_offline_inventory(document);

  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, kSchemaValuesText);
}

}  // namespace
}  // namespace quillet::offline
