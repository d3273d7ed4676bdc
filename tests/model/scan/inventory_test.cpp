/*
 * Checks the JSON form of devices, machines and whole inventories, the fingerprint taken over an
 * inventory, and the reading of the inventory script's output. Record tests compare the reader and
 * writer with fixed texts, including which absent values are written as null and which are left
 * out. Fingerprint tests start from stored inventories and a known digest, then vary the time, the
 * order or one field. The script output tests cover the byte order mark, the error prefix and the
 * device limit.
 */
#include "model/scan/inventory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scan_test_support.h"
#include "support/value_tree.h"

namespace quillet::model {
namespace {

using test::expect_refused;
using test::expect_round_trip;
using test::golden;

// This is the writer's own form, since tests compare its output with this text: absent driver
// details appear as null, while an empty compatibleIds has no key at all. Changing the key order
// or the spacing here would break them.
constexpr std::string_view kDevice =
    R"({"id":"PCI\\VEN_1","name":"Adapter","class":"Net","manufacturer":"Intel","hardwareIds":["PCI\\VEN_1"],)"
    R"("driverVersion":null,"driverDate":null,"provider":null,"inf":null,"signed":null,"present":true,"problemCode":0})";

TEST(InventoryRecords, DeviceWithoutCompatibleIdsRoundTripsWithoutTheKey) {
  expect_round_trip<Device>(kDevice);
  auto device = json::read<Device>(kDevice);
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->compatible_ids.empty());
  EXPECT_FALSE(device->is_signed.has_value());
}

TEST(InventoryRecords, EmptyCompatibleIdsReadLikeMissingOnesAndAreLeftOut) {
  // The driver keys and "signed" are missing on input as well. They read as absent values and come
  // back as null, so the written text equals kDevice.
  const std::string with_empty =
      R"({"id":"PCI\\VEN_1","name":"Adapter","class":"Net","manufacturer":"Intel","hardwareIds":["PCI\\VEN_1"],)"
      R"("compatibleIds":[],"present":true,"problemCode":0})";
  auto device = json::read<Device>(with_empty);
  ASSERT_TRUE(device) << device.error().text;
  EXPECT_EQ(json::write(*device), kDevice);
}

TEST(InventoryRecords, OneCompatibleIdIsWrittenBetweenHardwareIdsAndDriverVersion) {
  // The problem code 4294967295 is the largest unsigned 32-bit value; DeviceRefusals tries the
  // next one up.
  expect_round_trip<Device>(
      R"({"id":"a","name":"b","class":"c","manufacturer":"","hardwareIds":[],"compatibleIds":["PCI\\CC_0200"],)"
      R"("driverVersion":"1.0","driverDate":"2024-01-02","provider":"P","inf":"oem1.inf","signed":false,)"
      R"("present":false,"problemCode":4294967295})");
}

TEST(InventoryRecords, DeviceRefusals) {
  // The object is left open so that each case can append its own ending. The nullable keys may be
  // missing, so their absence does not cause the refusals below.
  const std::string base = R"({"id":"a","name":"b","class":"c","manufacturer":"","hardwareIds":[],)";
  // The key may be missing or hold an empty list, but null is not taken for either.
  expect_refused<Device>(base + R"("compatibleIds":null,"present":true,"problemCode":0})", "invalid type");
  expect_refused<Device>(base + R"("problemCode":0})", "missing field `present`");
  expect_refused<Device>(base + R"("present":true})", "missing field `problemCode`");
  for (const char* code : {"4294967296", "-1", "1.0"}) {
    expect_refused<Device>(base + R"("present":true,"problemCode":)" + code + "}");
  }
  expect_refused<Device>(base + R"("present":true,"problemCode":0,"location":"x"})", "unknown field `location`");
  // A repeated key is refused even when its first value is null, so the reader must track the keys
  // it has seen and not just whether a value was set.
  expect_refused<Device>(base + R"("present":true,"problemCode":0,"signed":null,"signed":true})", "duplicate field");
  expect_refused<Device>(R"(["a","b","c","",[]])", "struct Device with 13 elements");
}

TEST(InventoryRecords, SignedIsAlwaysWrittenAndTrueAndFalseSurvive) {
  for (std::string_view value : {"true", "false"}) {
    std::string document(kDevice);
    // The 13 replaced characters are exactly the length of "signed":null with its quotes. A
    // different length would damage the JSON around it.
    document.replace(document.find("\"signed\":null"), 13, "\"signed\":" + std::string(value));
    expect_round_trip<Device>(document);
  }
}

TEST(InventoryRecords, MachineBoardFieldsAreLeftOutWhenAbsent) {
  // A null board field reads like a missing one and is not written back, unlike a device's driver
  // fields, which are written as null.
  auto machine = json::read<Machine>(
      R"({"manufacturer":"M","model":"X","baseboardProduct":null,"os":"Windows","build":22631,"architecture":"x64"})");
  ASSERT_TRUE(machine) << machine.error().text;
  EXPECT_EQ(json::write(*machine),
            R"({"manufacturer":"M","model":"X","os":"Windows","build":22631,"architecture":"x64"})");
  expect_round_trip<Machine>(
      R"({"manufacturer":"M","model":"X","baseboardProduct":"B","baseboardManufacturer":"BM","os":"W","build":1,)"
      R"("architecture":"arm64"})");
  expect_refused<Machine>(R"(["M","X",null,null,"W",1])", "struct Machine with 7 elements");
  expect_refused<Machine>(R"({"manufacturer":"M","model":"X","os":"W","build":1,"architecture":"x64","cpu":1})",
                          "unknown field");
}

TEST(InventoryRecords, ArchitectureTextsAndFallbackNames) {
  EXPECT_EQ(architecture_text(9), "x64");
  EXPECT_EQ(architecture_text(12), "arm64");
  EXPECT_EQ(architecture_text(0), "x86");
  // Code 5 has no name of its own here and falls back to "unknown".
  EXPECT_EQ(architecture_text(5), "unknown");
  EXPECT_EQ(fallback_device_name("HTREE\\ROOT\\0"), "Windows device tree");
  EXPECT_EQ(fallback_device_name("PCI\\X"), "Unknown device");
}

TEST(InventoryRecords, InventoryReadsItsFormsAndRefusesExtras) {
  const std::string machine = R"({"manufacturer":"M","model":"X","os":"W","build":1,"architecture":"x64"})";
  expect_round_trip<Inventory>(R"({"machine":)" + machine + R"(,"devices":[],"scannedAt":5})");
  // The array form takes its values by position: machine, devices, then scan time.
  auto array_form = json::read<Inventory>(R"([)" + machine + R"(,[],5])");
  ASSERT_TRUE(array_form) << array_form.error().text;
  EXPECT_EQ(array_form->scanned_at, 5u);
  expect_refused<Inventory>(R"({"machine":)" + machine + R"(,"devices":[],"scannedAt":5,"schema":1})", "unknown field");
  // 1e3 and 5.0 are whole in value, yet the scan time must be written as a plain integer.
  expect_refused<Inventory>(R"({"machine":)" + machine + R"(,"devices":[],"scannedAt":1e3})");
  expect_refused<Inventory>(R"({"machine":)" + machine + R"(,"devices":[],"scannedAt":5.0})");
  expect_refused<Inventory>(R"([)" + machine + R"(,[]])", "struct Inventory with 3 elements");
}

TEST(InventoryRecords, ValueTreesListKeysInByteOrder) {
  auto device = json::read<Device>(
      R"({"id":"a","name":"b","class":"c","manufacturer":"m","hardwareIds":["h"],"compatibleIds":["x"],)"
      R"("present":true,"problemCode":0})");
  ASSERT_TRUE(device);
  // The value tree sorts its keys, so "class" comes first, whereas the text writer begins with
  // "id". Null fields are kept in both.
  EXPECT_EQ(
      json::to_value_tree(*device).dump(),
      R"({"class":"c","compatibleIds":["x"],"driverDate":null,"driverVersion":null,"hardwareIds":["h"],"id":"a",)"
      R"("inf":null,"manufacturer":"m","name":"b","present":true,"problemCode":0,"provider":null,"signed":null})");
  device->compatible_ids.clear();
  EXPECT_FALSE(json::to_value_tree(*device).contains("compatibleIds"));
  Machine machine{.manufacturer = "M",
                  .model = "X",
                  .baseboard_product = "B",
                  .baseboard_manufacturer = "BM",
                  .os = "W",
                  .build = 2,
                  .architecture = "x64"};
  EXPECT_EQ(json::to_value_tree(machine).dump(),
            R"({"architecture":"x64","baseboardManufacturer":"BM","baseboardProduct":"B","build":2,"manufacturer":"M",)"
            R"("model":"X","os":"W"})");
  // Clearing the optional board fields must remove their keys from the tree too, not leave nulls
  // behind.
  machine.baseboard_product.reset();
  machine.baseboard_manufacturer.reset();
  EXPECT_EQ(json::to_value_tree(machine).dump(),
            R"({"architecture":"x64","build":2,"manufacturer":"M","model":"X","os":"W"})");
}

// sha256sum tests/model/scan/golden/inventory_canonical.json
constexpr std::string_view kCanonicalInventoryDigest =
    "2b52ab84640befd8500507a1b24786840dbf714f62f0a4a24089c00db43ac856";

TEST(InventoryFingerprint, MatchesTheDigestOfTheCanonicalBytes) {
  const std::string canonical = golden("inventory_canonical.json");
  auto inventory = json::read<Inventory>(canonical);
  ASSERT_TRUE(inventory) << inventory.error().text;
  // The committed input is exactly the writer's form.
  EXPECT_EQ(json::write(*inventory), canonical);
  EXPECT_EQ(inventory_fingerprint(*inventory).value_or(""), kCanonicalInventoryDigest);
}

TEST(InventoryFingerprint, IgnoresScanTimeAndDeviceOrder) {
  auto shuffled = json::read<Inventory>(golden("inventory_shuffled.json"));
  ASSERT_TRUE(shuffled) << shuffled.error().text;
  // The stored file must carry a real scan time; with 0 the test would say little about the time
  // being ignored.
  EXPECT_NE(shuffled->scanned_at, 0u);
  EXPECT_EQ(inventory_fingerprint(*shuffled).value_or(""), kCanonicalInventoryDigest);
}

TEST(InventoryFingerprint, ChangesWithAnyOtherField) {
  auto inventory = json::read<Inventory>(golden("inventory_canonical.json"));
  ASSERT_TRUE(inventory);
  // Each change starts again from a fresh copy, so that no earlier difference can hide a field
  // that the fingerprint misses.
  Inventory changed = *inventory;
  changed.machine.build += 1;
  EXPECT_NE(inventory_fingerprint(changed).value_or(""), kCanonicalInventoryDigest);
  changed = *inventory;
  // This relies on the stored inventory having at least four devices, the fourth with a nonzero
  // problem code. Likewise, the first device must have compatible identifiers for clearing them to
  // change anything.
  changed.devices[3].problem_code = 0;
  EXPECT_NE(inventory_fingerprint(changed).value_or(""), kCanonicalInventoryDigest);
  changed = *inventory;
  changed.devices[0].compatible_ids.clear();
  EXPECT_NE(inventory_fingerprint(changed).value_or(""), kCanonicalInventoryDigest);
}

// The writer puts an empty text in place of one it refuses: digested anyway, two
// different inventories would share a fingerprint.
TEST(InventoryFingerprint, RefusesATextThatIsNotUtf8) {
  auto inventory = json::read<Inventory>(golden("inventory_canonical.json"));
  ASSERT_TRUE(inventory);
  Inventory invalid = *inventory;
  // The byte 0xFF never occurs in valid UTF-8. The blank copy has the empty name that the writer
  // would substitute, and it must still get a fingerprint, so the refusal is about the encoding
  // and not about empty names.
  invalid.devices[1].name = "\xFF";
  Inventory blank = *inventory;
  blank.devices[1].name.clear();
  auto refused = inventory_fingerprint(invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, json::kInvalidUtf8Text);
  EXPECT_TRUE(inventory_fingerprint(blank));
}

// Letters are folded to upper case before comparing. Folding to lower case would reverse the last
// check, because 'z' (0x7A) lies above '_' (0x5F) while 'Z' (0x5A) lies below it. Identifiers that
// differ only in case are equivalent, so neither is less than the other, as a sort requires.
TEST(InventoryFingerprint, OrdersIdentifiersIgnoringAsciiCaseWithPrefixesFirst) {
  EXPECT_TRUE(device_id_less("pci\\a", "PCI\\B"));
  EXPECT_FALSE(device_id_less("PCI\\b", "pci\\A"));
  EXPECT_TRUE(device_id_less("USB\\ROOT", "usb\\root_hub"));
  EXPECT_FALSE(device_id_less("abc", "ABC"));
  // '_' (0x5F) sorts after the upper-cased letters, as it does against 'Z'.
  EXPECT_TRUE(device_id_less("z", "_"));
}

TEST(InventoryScriptOutput, RemovesOneByteOrderMarkAndPrefixesErrors) {
  const std::string document =
      R"({"machine":{"manufacturer":"M","model":"X","os":"W","build":1,"architecture":"x64"},"devices":[],"scannedAt":1})";
  const std::string mark = "\xEF\xBB\xBF";
  // The plain JSON reader refuses the mark, so removing it is the work of the script output
  // reader. With two marks, the second reaches the JSON reader and the text is refused.
  EXPECT_TRUE(read_inventory_script_output(mark + document));
  EXPECT_FALSE(json::read<Inventory>(mark + document));
  auto doubled = read_inventory_script_output(mark + mark + document);
  ASSERT_FALSE(doubled);
  EXPECT_TRUE(doubled.error().text.starts_with("Invalid inventory response: ")) << doubled.error().text;
  auto refused = read_inventory_script_output(R"({"machine":1})");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("Invalid inventory response: ")) << refused.error().text;
}

TEST(InventoryScriptOutput, RefusesMoreThanTwentyThousandDevices) {
  std::string document =
      R"({"machine":{"manufacturer":"M","model":"X","os":"W","build":1,"architecture":"x64"},"devices":[)";
  const std::string device = R"(["i","n","c","m",[],[],null,null,null,null,null,true,0])";
  // The bound is inclusive, so the list gets one device more than kMaxInventoryDevices. Each
  // device uses the array form with all 13 values and is valid, which leaves the count as the only
  // reason to refuse.
  for (std::size_t i = 0; i <= kMaxInventoryDevices; ++i) {
    document += (i == 0 ? "" : ",") + device;
  }
  document += R"(],"scannedAt":1})";
  auto refused = read_inventory_script_output(document);
  ASSERT_FALSE(refused);
  // The limit message stands alone, without the "Invalid inventory response: " prefix that
  // malformed output gets.
  EXPECT_EQ(refused.error().text, "Device inventory exceeds the supported limit.");
}

}  // namespace
}  // namespace quillet::model
