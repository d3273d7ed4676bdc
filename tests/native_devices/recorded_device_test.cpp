/*
 * Checks how a recorded device is read back from the live machine: its driver state, its hardware
 * ids, and the links between published INFs and Driver Store packages. The fixture saves one
 * monitor with a complete driver, and tests then break one aspect at a time, save again and
 * compare the exact error text. Call hooks watch the device calls, change the machine between two
 * of them or make one fail. The last tests cover plain text helpers and need no machine.
 */
#include "native_devices/recorded_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_devices/native_machine.h"

namespace quillet::native_devices {
namespace {

using testing_support::utf16_hex;

constexpr const char* kMonitor = "DISPLAY\\VEL2701\\5&2a1b3c4d&0&UID4352";

class RecordedDeviceTest : public testing_support::NativeMachine {
 protected:
  // Saves at once, so a test that needs just the healthy monitor can query it directly; a test
  // that changes the tree must save again.
  RecordedDeviceTest() {
    platform::DeviceNode monitor;
    monitor.id = kMonitor;
    monitor.device_class = "Monitor";
    monitor.class_guid = std::string(testing_support::kMonitorClassGuid);
    monitor.hardware_ids = {"MONITOR\\VEL2701"};
    monitor.compatible_ids = {"*PNP09FF"};
    monitor.present = true;
    monitor.driver = platform::DriverNode{.version = "2.1.0.0",
                                          .provider = "Velmora",
                                          .inf = "oem12.inf",
                                          .section = "VEL2701.Install",
                                          .driver_key = std::string(testing_support::kMonitorClassGuid) + "\\0003"};
    tree_.devices.push_back(monitor);
    save();
  }

  // Opens the monitor in a fresh device set and reads its ids through that set, which must outlive
  // the read. The open is checked with EXPECT because a fatal assertion cannot be used in a
  // function that returns a value.
  Result<std::vector<std::string>> live_hardware_ids() {
    auto set = platform::DeviceInfoSet::create_empty();
    platform::DeviceInfoData data;
    EXPECT_EQ(set->open_device(kMonitor, data), 0u);
    return read_recorded_device_properties(*set, data);
  }
};

TEST_F(RecordedDeviceTest, ObservesTheLiveDriverOfAPresentDevice) {
  // The id is asked for in another letter case, and the result must carry the spelling stored in
  // the tree.
  auto state = observe_recorded_device("display\\vel2701\\5&2A1B3C4D&0&UID4352");
  ASSERT_TRUE(state) << state.error().text;
  EXPECT_EQ(state->device_id, kMonitor);
  EXPECT_EQ(state->inf, "oem12.inf");
  EXPECT_EQ(state->version, "2.1.0.0");
  EXPECT_EQ(state->provider, "Velmora");
  EXPECT_EQ(state->problem_code, 0u);
}

TEST_F(RecordedDeviceTest, RefusesADeviceThatIsGoneOrHasNoDriver) {
  std::vector<std::string> calls;
  // Returning 0 lets the real call go ahead, so this hook just records names.
  platform::test_seam::DeviceCallHook hook([&](std::string_view call) {
    calls.emplace_back(call);
    return 0u;
  });
  device(kMonitor).present = false;
  save();
  auto absent = observe_recorded_device(kMonitor);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().text, "The recorded device is not currently present.");
  // An absent device must be refused at the locate call, before any property is queried.
  EXPECT_EQ(calls, std::vector<std::string>{"CM_Locate_DevNodeW"});

  device(kMonitor).present = true;
  // The device is present again but has no driver, so the failure moves on to a property read;
  // 1168 is the Windows code for an element that was not found.
  device(kMonitor).driver.reset();
  save();
  auto driverless = observe_recorded_device(kMonitor);
  ASSERT_FALSE(driverless);
  EXPECT_EQ(driverless.error().text, "Windows could not read the recorded device property (Windows error 1168).");
}

TEST_F(RecordedDeviceTest, RefusesMalformedPropertyValues) {
  struct Case {
    const char* name;
    const char* property;
    platform::RawDeviceProperty raw;
    std::string text;
  };
  // Raw values are hexadecimal, two digits a byte: "000000" is three bytes where a 32-bit code
  // needs four, and "320000" is three bytes, which cannot be split into 16-bit units. The
  // surrogate case is properly terminated, so its text is what gets refused. The last value has
  // 65,538 bytes, an even number, so it fails for its size and not for an odd length.
  const std::vector<Case> cases{
      {"problem code of three bytes",
       "ProblemCode",
       {platform::kPropertyTypeUint32, "000000"},
       "Windows returned an invalid device problem code."},
      {"text of odd size",
       "DriverVersion",
       {platform::kPropertyTypeString, "320000"},
       "Windows returned invalid Unicode property data."},
      {"text without its NUL",
       "DriverVersion",
       {platform::kPropertyTypeString, utf16_hex(u"2.1.0.0")},
       "Windows returned an unterminated driver field."},
      {"text with a lone surrogate",
       "DriverProvider",
       {platform::kPropertyTypeString, utf16_hex(u"V\xD800x") + "0000"},
       "Windows returned invalid driver text."},
      {"text stored as a list",
       "DriverInfPath",
       {platform::kPropertyTypeStringList, utf16_hex(u"oem12.inf") + "00000000"},
       "Windows returned an unexpected device property format."},
      {"value above the bound",
       "DriverProvider",
       {platform::kPropertyTypeString, std::string(65'538 * 2, 'a')},
       "Windows could not read the recorded device property (Windows error 122)."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Replaces the whole raw set, so each round has one malformed property and the rest still come
    // from the healthy driver.
    device(kMonitor).raw_properties = {{each.property, each.raw}};
    save();
    auto state = observe_recorded_device(kMonitor);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text, each.text);
  }
}

TEST_F(RecordedDeviceTest, RefusesAValueThatGrowsBetweenTheTwoCalls) {
  int property_calls = 0;
  platform::test_seam::DeviceCallHook hook([&](std::string_view call) {
    // The fifth property call is the size query of the INF name; the value grows before its read.
    if (call == "SetupDiGetDevicePropertyW" && ++property_calls == 6) {
      // With its terminator the INF name grows from 10 units (20 bytes) to 12 units (24 bytes), so
      // a buffer sized by the earlier query is too small and the read ends with error 122.
      device(kMonitor).driver->inf = "oem1234.inf";
      save();
    }
    return 0u;
  });
  auto state = observe_recorded_device(kMonitor);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text, "The device property changed during inspection (Windows error 122).");
}

TEST_F(RecordedDeviceTest, ReadsAtMostTwoHundredFiftySixHardwareIds) {
  std::vector<std::string> ids;
  // The ids run from VEL1000 to VEL1255, all distinct, so the comparison below also proves that
  // order is kept and nothing is dropped.
  for (int at = 0; at < 256; ++at) ids.push_back("MONITOR\\VEL" + std::to_string(1000 + at));
  device(kMonitor).hardware_ids = ids;
  save();
  auto read = live_hardware_ids();
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, ids);

  // One more makes 257, and the whole list is refused instead of being cut to the first 256.
  device(kMonitor).hardware_ids.push_back("MONITOR\\VEL9999");
  save();
  read = live_hardware_ids();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "The hardware identity list exceeds its inspection limit.");
}

TEST_F(RecordedDeviceTest, RefusesMalformedHardwareIdLists) {
  struct Case {
    const char* name;
    std::string hex;
    std::string text;
  };
  // A string list ends with two zero units: one closes the last entry and one closes the list. The
  // first case has the entry's terminator alone, and the second is a single unit, too short to
  // hold the pair. The third is closed correctly, so the unpaired surrogate is what fails.
  const std::vector<Case> cases{
      {"single terminator", utf16_hex(u"MONITOR\\VEL2701") + "0000",
       "Windows returned an invalid hardware identity list."},
      {"one unit", "0000", "Windows returned an invalid hardware identity list."},
      {"lone surrogate", utf16_hex(u"MONITOR\\\xDC00") + "00000000",
       "Windows returned invalid hardware identity text."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    device(kMonitor).raw_properties = {{"HardwareIds", {platform::kPropertyTypeStringList, each.hex}}};
    save();
    auto read = live_hardware_ids();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, each.text);
  }
  // Units after the first empty entry are not read as entries.
  device(kMonitor).raw_properties = {
      {"HardwareIds",
       {platform::kPropertyTypeStringList, utf16_hex(u"A\\1") + "00000000" + utf16_hex(u"B") + "00000000"}}};
  save();
  auto read = live_hardware_ids();
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, std::vector<std::string>{"A\\1"});
}

TEST_F(RecordedDeviceTest, ResolvesPublishedInfsAndTheirDriverStorePackages) {
  // Staging creates both ends of the link: the INF inside the package folder, which is the
  // returned path, and its copy oem12.inf in the INF folder.
  const auto staged = stage_package("vel2701.inf_amd64_1a2b3c4d5e6f7a8b", "vel2701.inf", "oem12.inf", "[Version]\n");
  save();
  auto published = resolve_published_inf(staged);
  ASSERT_TRUE(published) << published.error().text;
  EXPECT_EQ(*published, published_path("oem12.inf"));
  // A path that is already the published INF resolves to itself.
  auto itself = resolve_published_inf(published_path("oem12.inf"));
  ASSERT_TRUE(itself);
  EXPECT_EQ(*itself, published_path("oem12.inf"));

  auto location = resolve_driver_store_location(published_path("oem12.inf"));
  ASSERT_TRUE(location) << location.error().text;
  EXPECT_EQ(*location, staged);
  // An INF that was not published is a successful answer with no value, so callers must check both
  // the result and the optional inside it.
  auto unknown = resolve_driver_store_location(published_path("oem99.inf"));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());

  // In this direction a missing link is an error: a path inside the Driver Store without a package
  // record fails just like one outside it, with error 2, file not found.
  auto unstaged = resolve_published_inf(root_.driver_store_directory() / "other_1234" / "other.inf");
  ASSERT_FALSE(unstaged);
  EXPECT_EQ(unstaged.error().text, "Windows could not resolve the candidate's published INF (Windows error 2).");
  auto outside = resolve_published_inf(folder_.path() / "downloads" / "vel2701.inf");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text, "Windows could not resolve the candidate's published INF (Windows error 2).");
  // The file name matches a published INF but the folder does not, so the name alone must not find
  // the package.
  auto outside_location = resolve_driver_store_location(folder_.path() / "oem12.inf");
  ASSERT_TRUE(outside_location);
  EXPECT_FALSE(outside_location->has_value());
  // The byte 0xFF never occurs in UTF-8, so the path is refused as text, with no Windows error in
  // the message.
  auto invalid = resolve_published_inf(std::string("/x/\xFF.inf"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text, "The driver candidate path is not valid Unicode.");
}

TEST_F(RecordedDeviceTest, FailedDriverStoreQueriesCarryTheWindowsError) {
  // A nonzero return makes the named call fail with that code, here 5, access denied. Unlike an
  // unknown INF, this must surface as an error and not as an empty location.
  platform::test_seam::DeviceCallHook hook(
      [](std::string_view call) { return call == "SetupGetInfDriverStoreLocationW" ? 5u : 0u; });
  auto location = resolve_driver_store_location(published_path("oem12.inf"));
  ASSERT_FALSE(location);
  EXPECT_EQ(location.error().text, "Windows could not resolve the prior Driver Store package (Windows error 5).");
}

TEST(RecordedPathTextTest, ComparesPathsByLengthIgnoringAsciiCase) {
  EXPECT_TRUE(same_path_text("C:\\WINDOWS\\INF\\oem12.inf", "c:\\windows\\inf\\OEM12.INF"));
  EXPECT_FALSE(same_path_text("C:\\Windows\\INF\\oem12.inf", "C:\\Windows\\INF\\oem12.inf "));
  // The two texts are identical but not valid UTF-8, so they do not count as the same path:
  // invalid text matches nothing, itself included.
  EXPECT_FALSE(same_path_text("C:\\Windows\\INF\\\xFF.inf", "C:\\Windows\\INF\\\xFF.inf"));
}

TEST(OemInfNameTest, AcceptsOnlyOemDigitsAndInf) {
  // 3 letters, 25 digits and 4 characters of extension make 32 characters, the longest name
  // accepted; the 26-digit name below has 33 and is refused.
  const std::string longest = "oem" + std::string(25, '7') + ".inf";
  for (const std::string& name : {std::string("oem0.inf"), std::string("OEM12.INF"), longest}) {
    EXPECT_TRUE(is_oem_inf_name(name)) << name;
  }
  for (const std::string& name : {std::string("oem.inf"), std::string("oemx.inf"), std::string("oem12.inf.bak"),
                                  std::string("vel2701.inf"), "oem" + std::string(26, '7') + ".inf"}) {
    EXPECT_FALSE(is_oem_inf_name(name)) << name;
  }
}

}  // namespace
}  // namespace quillet::native_devices
