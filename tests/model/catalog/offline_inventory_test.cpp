/*
 * Checks how an offline device inventory is hashed, written, read back and turned into devices.
 * The digest tests hold a sample target and its devices against one known SHA-256. The JSON tests
 * write requests built from the same samples and read them back whole or altered, and the last
 * test converts the sample devices without going through JSON. Because the samples are shared, a
 * new hardware ID or build number in them also calls for a new digest constant.
 */
#include "model/catalog/offline_inventory.h"
#include "json/record.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::model::offline_inventory {
namespace {

Target sample_target() {
  return {.manufacturer = "Contoso",
          .model = "Surface Lab 7",
          .os = "Microsoft Windows 11 Pro",
          .build = 22631,
          .architecture = "x64"};
}

// Two devices share an ID, so the digest input holds one array that is the beginning of another.
// The Webcam has a problem code but no driver fields, which covers the unset case.
std::vector<TargetDevice> sample_devices() {
  return {
      {.name = "Intel Ethernet",
       .device_class = "Net",
       .manufacturer = "Intel",
       .hardware_ids = {"PCI\\VEN_8086&DEV_15F3", "PCI\\VEN_8086"},
       .installed_version = "12.19.1.37",
       .installed_provider = "Intel",
       .problem_code = 0},
      {.name = "Webcam",
       .device_class = "Camera",
       .manufacturer = "Logitech",
       .hardware_ids = {"USB\\VID_046D"},
       .problem_code = 28},
      {.name = "Bridge", .device_class = "System", .manufacturer = "Intel", .hardware_ids = {"PCI\\VEN_8086"}},
  };
}

// printf '%s' '["harnelOfflineInventory:targetConfiguration:v1","CONTOSO","SURFACE LAB 7",
//   "MICROSOFT WINDOWS 11 PRO",22631,"x64",[["PCI\\VEN_8086"],["PCI\\VEN_8086","PCI\\VEN_8086&DEV_15F3"],
//   ["USB\\VID_046D"]]]' | sha256sum   (one line, no spaces between tokens)
// The device arrays compare element by element, so ["PCI\\VEN_8086"] comes before
// the longer array it begins. Ordering the arrays' JSON texts instead puts it
// after (`,` sorts before `]`) and gives a2ee164f05d308048e2086dfd7763bbc3e12e603e04100a4c4137b75e551799a.
constexpr std::string_view kSampleDigest = "35e833e2d8beac7b53e7f58bf8b4f6ffeff744d613ef8a662d2086f3e4dc48bd";

Request sample_request() {
  return {.schema_version = kSchemaVersion,
          .kind = std::string(kKind),
          .application_version = "2.0.4",
          .exported_at = 1'735'689'700,
          .inventory_scanned_at = 1'735'689'600,
          .purpose = std::string(kPurpose),
          .authority = std::string(kAuthority),
          .privacy_notice = std::string(kPrivacyNotice),
          .target_configuration_sha256 = std::string(kSampleDigest),
          .target = sample_target(),
          .devices = sample_devices()};
}

TEST(OfflineInventoryDigest, SortsDeviceArraysElementByElement) {
  EXPECT_EQ(target_configuration_sha256(sample_target(), sample_devices()), kSampleDigest);
}

TEST(OfflineInventoryDigest, FollowsTheConfigurationOnly) {
  std::vector<TargetDevice> reordered = sample_devices();
  // The order is now Bridge, Webcam, Intel Ethernet, so index 2 below is the device with two IDs.
  // The digest holds because IDs are sorted within a device, devices are sorted by their IDs, and
  // names are not hashed.
  std::reverse(reordered.begin(), reordered.end());
  std::reverse(reordered[2].hardware_ids.begin(), reordered[2].hardware_ids.end());
  reordered[0].name = "Renamed";
  reordered[1].installed_version.reset();
  EXPECT_EQ(target_configuration_sha256(sample_target(), reordered), kSampleDigest);

  // Manufacturer and OS are upper-cased before hashing, so a change of case alone gives the same
  // digest.
  Target lower_case = sample_target();
  lower_case.manufacturer = "CONTOSO";
  lower_case.os = "microsoft windows 11 pro";
  EXPECT_EQ(target_configuration_sha256(lower_case, sample_devices()), kSampleDigest);

  Target other_build = sample_target();
  other_build.build = 22621;
  EXPECT_NE(target_configuration_sha256(other_build, sample_devices()), kSampleDigest);
  std::vector<TargetDevice> other_id = sample_devices();
  other_id[1].hardware_ids[0] = "USB\\VID_046E";
  EXPECT_NE(target_configuration_sha256(sample_target(), other_id), kSampleDigest);
}

TEST(OfflineInventory, WritesIndentedWithATrailingNewline) {
  Request request = sample_request();
  // A device without IDs or driver fields shows that an empty list is written as [] and unset
  // values as null, with their keys kept.
  request.devices = {{.name = "Webcam", .device_class = "Camera", .manufacturer = "Logitech", .problem_code = 28}};
  const std::string written = write_request(request);
  const std::string expected_tail =
      "  \"target\": {\n"
      "    \"manufacturer\": \"Contoso\",\n"
      "    \"model\": \"Surface Lab 7\",\n"
      "    \"os\": \"Microsoft Windows 11 Pro\",\n"
      "    \"build\": 22631,\n"
      "    \"architecture\": \"x64\"\n"
      "  },\n"
      "  \"devices\": [\n"
      "    {\n"
      "      \"name\": \"Webcam\",\n"
      "      \"class\": \"Camera\",\n"
      "      \"manufacturer\": \"Logitech\",\n"
      "      \"hardwareIds\": [],\n"
      "      \"installedVersion\": null,\n"
      "      \"installedProvider\": null,\n"
      "      \"problemCode\": 28\n"
      "    }\n"
      "  ]\n"
      "}\n";
  // Only the head and the tail are compared; the fields between them, such as purpose and digest,
  // are not checked here.
  EXPECT_TRUE(written.starts_with("{\n  \"schemaVersion\": 1,\n  \"kind\": \"harnelOfflineInventory\",\n"));
  EXPECT_TRUE(written.ends_with(expected_tail)) << written;
}

TEST(OfflineInventory, RoundTripKeepsRecordAndDigest) {
  auto read = json::read<Request>(write_request(sample_request()));
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, sample_request());
  // Hashing the parsed target and devices again ties them to the stored value, so a hardware ID
  // lost on the way would show up as a mismatch.
  EXPECT_EQ(target_configuration_sha256(read->target, read->devices), read->target_configuration_sha256);
}

TEST(OfflineInventory, DeviceWithoutDriverKeysReadsAbsent) {
  // Both driver keys are left out and reading still succeeds. The round trip above reaches the
  // same unset fields from explicit nulls.
  auto device = json::read<TargetDevice>(
      R"({"name":"Webcam","class":"Camera","manufacturer":"Logitech","hardwareIds":["USB\\VID_046D"],"problemCode":0})");
  ASSERT_TRUE(device) << device.error().text;
  EXPECT_FALSE(device->installed_version);
  EXPECT_FALSE(device->installed_provider);
}

TEST(OfflineInventory, RefusedDocuments) {
  const std::string request = json::write(sample_request());
  // Swaps the first match only. If the fragment is absent, find returns npos and replace throws
  // std::out_of_range, so a stale fragment fails the test instead of leaving the document
  // unchanged. The fragments contain no spaces, which is why they are applied to the compact text
  // and not to the indented one.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string changed = request;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  // In order: an unknown key in the request, an unknown key in a device, a negative build, a whole
  // number written with a fraction, a build one past the 32-bit maximum of 4294967295, a number
  // given as a string, and a required key left out.
  const std::string cases[] = {
      replaced(R"("schemaVersion":1,)", R"("schemaVersion":1,"note":"x",)"),
      replaced(R"({"name":"Webcam",)", R"({"id":"USB\\VID_046D\\1","name":"Webcam",)"),
      replaced(R"("build":22631)", R"("build":-1)"),
      replaced(R"("build":22631)", R"("build":22631.0)"),
      replaced(R"("build":22631)", R"("build":4294967296)"),
      replaced(R"("problemCode":28)", R"("problemCode":"28")"),
      replaced(R"("kind":"harnelOfflineInventory",)", ""),
  };
  for (const std::string& document : cases) {
    EXPECT_FALSE(json::read<Request>(document)) << document;
  }
  // Four values for five fields: the array is refused, and the message says how many elements were
  // expected.
  auto short_target = json::read<Target>(R"(["Contoso","Surface Lab 7","Windows",22631])");
  ASSERT_FALSE(short_target);
  EXPECT_NE(short_target.error().text.find("struct Target with 5 elements"), std::string::npos);
}

TEST(OfflineInventory, TurnsEachTargetDeviceIntoAPresentDeviceNamedByItsPosition) {
  const std::vector<Device> devices = read_offline_inventory(sample_devices());
  ASSERT_EQ(devices.size(), 3u);
  const std::string ids[] = {"offline:0", "offline:1", "offline:2"};
  for (std::size_t index = 0; index < devices.size(); ++index) {
    EXPECT_EQ(devices[index].id, ids[index]);
    EXPECT_TRUE(devices[index].present);
    EXPECT_TRUE(devices[index].compatible_ids.empty());
    // The inventory holds nothing for these fields, so they stay unset; for is_signed that means
    // unknown, which is not the same as false.
    EXPECT_EQ(devices[index].driver_date, std::nullopt);
    EXPECT_EQ(devices[index].inf, std::nullopt);
    EXPECT_EQ(devices[index].is_signed, std::nullopt);
  }
  EXPECT_EQ(devices[0].name, "Intel Ethernet");
  EXPECT_EQ(devices[0].device_class, "Net");
  EXPECT_EQ(devices[0].manufacturer, "Intel");
  EXPECT_EQ(devices[0].hardware_ids, (std::vector<std::string>{"PCI\\VEN_8086&DEV_15F3", "PCI\\VEN_8086"}));
  EXPECT_EQ(devices[0].driver_version, "12.19.1.37");
  EXPECT_EQ(devices[0].provider, "Intel");
  EXPECT_EQ(devices[1].problem_code, 28u);
  EXPECT_EQ(devices[1].driver_version, std::nullopt);
}

}  // namespace
}  // namespace quillet::model::offline_inventory
