/*
 * Checks when check_restoration_support lets a device go back to an earlier driver package and
 * which sentence it gives when it refuses. The fixture starts from a supported monitor beside a
 * second monitor on an unrelated package and an unplugged USB device. Tests change the package
 * result, the device properties, the registry or the neighbours, save the machine and run the
 * check again. Hooks on the Windows calls also pin the order of the work: package rules come
 * before any device query, and services and filters come before the registry.
 */
#include "native_devices/restoration_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "native_devices/native_machine.h"

namespace quillet::native_devices {
namespace {

using testing_support::kMonitorClassGuid;
using testing_support::kUsbDeviceClassGuid;
using testing_support::utf16_hex;

constexpr const char* kSupportMonitor = "DISPLAY\\VEL2701\\5&2a1b3c4d&0&UID4352";
// Differs from the first monitor in the last digit. Tests give this device a package in conflict
// with the first one.
constexpr const char* kOtherMonitor = "DISPLAY\\VEL2701\\5&2a1b3c4d&0&UID4353";
// Class-wide registrations live directly under this key. Adding "\\0003" gives the key of the
// driver of kSupportMonitor.
constexpr const char* kClassKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96e-e325-11ce-bfc1-08002be10318}";

// Service and filters are left unset, so a node from here passes the property checks until a test
// adds one.
platform::DeviceNode monitor(std::string id, std::string inf, std::string driver_key) {
  platform::DeviceNode node;
  node.id = std::move(id);
  node.device_class = "Monitor";
  node.class_guid = std::string(kMonitorClassGuid);
  node.hardware_ids = {"MONITOR\\VEL2701"};
  node.present = true;
  node.driver = platform::DriverNode{
      .version = "2.1.0.0", .provider = "Velmora", .inf = std::move(inf), .driver_key = std::move(driver_key)};
  return node;
}

class RestorationSupportTest : public testing_support::NativeMachine {
 protected:
  RestorationSupportTest() {
    // The neighbour uses oem20.inf, which is neither the live oem12.inf nor the previous oem7.inf,
    // so no package counts as shared at the start.
    tree_.devices = {monitor(kSupportMonitor, "oem12.inf", std::string(kMonitorClassGuid) + "\\0003"),
                     monitor(kOtherMonitor, "oem20.inf", std::string(kMonitorClassGuid) + "\\0004")};
    // An absent device without a driver must not block the check, since the scan for shared
    // packages also meets devices like this one.
    platform::DeviceNode unplugged;
    unplugged.id = "USB\\VID_1234&PID_5678\\0001";
    unplugged.present = false;
    tree_.devices.push_back(unplugged);
    save();
    package_.authenticated = true;
    package_.effects.class_guid = std::string(kMonitorClassGuid);
    package_.effects.within_minimal_inf_subset = true;
    // The capitals in VEL2701.CAT are deliberate coverage: the rule on permitted file types has to
    // ignore letter case.
    package_.files = {{"vel2701.inf"}, {"VEL2701.CAT"}};
    live_ = {kSupportMonitor, "oem12.inf", "2.1.0.0", "Velmora", 0};
    previous_ = {kSupportMonitor, "oem7.inf", "2.0.0.0", "Velmora", 0};
  }

  // Opens a new device set for each call, so it sees whatever was saved last. This accounts for
  // two Windows calls of its own, which the tests that record calls have to expect.
  Result<void> check() {
    auto set = platform::DeviceInfoSet::create_empty();
    platform::DeviceInfoData data;
    EXPECT_EQ(set->open_device(kSupportMonitor, data), 0u);
    return check_restoration_support(*set, data, live_, previous_, package_);
  }

  void expect_refusal(const std::string& text) {
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, text);
  }

  catalog_readers::CatalogSignature package_;
  model::DriverState live_;
  model::DriverState previous_;
};

TEST_F(RestorationSupportTest, SupportsAnIndependentMonitorAndUsbDevice) {
  auto supported = check();
  EXPECT_TRUE(supported) << supported.error().text;

  // The class GUID and the driver key change together, because a driver key must begin with the
  // GUID of the device's own class.
  platform::DeviceNode& usb = device(kSupportMonitor);
  usb.device_class = "USBDevice";
  usb.class_guid = std::string(kUsbDeviceClassGuid);
  usb.driver->driver_key = std::string(kUsbDeviceClassGuid) + "\\0000";
  save();
  // The package has to name the device's new class as well, or the answer would be
  // kPackageClassDiffersText.
  package_.effects.class_guid = "{88BAE032-5A81-49F0-BC3D-A4FF138216D6}";
  supported = check();
  EXPECT_TRUE(supported) << supported.error().text;
}

TEST_F(RestorationSupportTest, RefusesPackagesOutsideTheMetadataSubsetBeforeAskingWindows) {
  struct Case {
    const char* name;
    std::function<void(catalog_readers::CatalogSignature&)> change;
    std::string text;
  };
  // The file cases add to a valid list, so one unwanted file is enough to refuse. The name "cat"
  // has three characters and no dot, which covers names shorter than an extension.
  const std::vector<Case> cases{
      {"unauthenticated", [](auto& package) { package.authenticated = false; },
       std::string(kUnsupportedPackageEffectsText)},
      {"effects outside the subset", [](auto& package) { package.effects.within_minimal_inf_subset = false; },
       std::string(kUnsupportedPackageEffectsText)},
      {"failed analysis", [](auto& package) { package.effects.analysis_error = "Unsupported directive"; },
       std::string(kUnsupportedPackageEffectsText)},
      {"no package class", [](auto& package) { package.effects.class_guid.reset(); },
       std::string(kPackageClassDiffersText)},
      {"other package class", [](auto& package) { package.effects.class_guid = std::string(kUsbDeviceClassGuid); },
       std::string(kPackageClassDiffersText)},
      {"payload DLL", [](auto& package) { package.files.push_back({"velcoinst.dll"}); },
       std::string(kPayloadFilesText)},
      {"short name", [](auto& package) { package.files.push_back({"cat"}); }, std::string(kPayloadFilesText)},
  };
  std::vector<std::string> calls;
  platform::test_seam::DeviceCallHook hook([&](std::string_view call) {
    calls.emplace_back(call);
    return 0u;
  });
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // The copy is put back after the check, so every case breaks one rule of an otherwise valid
    // package.
    const catalog_readers::CatalogSignature original = package_;
    each.change(package_);
    calls.clear();
    expect_refusal(each.text);
    package_ = original;
    // Both calls come from the fixture's check() while it opens the device. Nothing after them
    // means that the package was refused before Windows was asked about the device.
    EXPECT_EQ(calls, (std::vector<std::string>{"SetupDiCreateDeviceInfoList", "SetupDiOpenDeviceInfoW"}));
  }
}

TEST_F(RestorationSupportTest, RefusesOtherDeviceClasses) {
  device(kSupportMonitor).class_guid = std::string(testing_support::kNetClassGuid);
  save();
  // The package names the same class as the device, so the comparison between them passes and the
  // class itself is what gets refused.
  package_.effects.class_guid = std::string(testing_support::kNetClassGuid);
  expect_refusal(std::string(kUnsupportedClassText));
}

TEST_F(RestorationSupportTest, RefusesServicesAndFiltersBeforeReadingTheRegistry) {
  struct Case {
    const char* name;
    std::function<void(platform::DeviceNode&)> change;
    std::string text;
  };
  const std::vector<Case> cases{
      {"service", [](auto& node) { node.service = "velmon"; }, device_property_refusal("an associated service")},
      {"upper filter", [](auto& node) { node.upper_filters = {"velfilt"}; }, device_property_refusal("upper filters")},
      {"lower filter", [](auto& node) { node.lower_filters = {"velfilt"}; }, device_property_refusal("lower filters")},
      {"service of the wrong type",
       [](auto& node) {
         // The property exists but is a number instead of a string. It must count as a service,
         // not as a missing value.
         node.raw_properties = {{"Service", {platform::kPropertyTypeUint32, "01000000"}}};
       },
       device_property_refusal("an associated service")},
  };
  bool registry_read = false;
  platform::test_seam::DeviceCallHook hook([&](std::string_view call) {
    // Stays true once set, so one check after the loop covers all the cases.
    registry_read = registry_read || call == "RegGetValueW";
    return 0u;
  });
  const platform::DeviceNode original = device(kSupportMonitor);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    device(kSupportMonitor) = original;
    each.change(device(kSupportMonitor));
    save();
    expect_refusal(each.text);
  }
  EXPECT_FALSE(registry_read);

  // A property that Windows cannot be asked about is not proven absent.
  device(kSupportMonitor) = original;
  save();
  // The hook fails property reads with error 5, and the refusal names the service. An unanswered
  // question blocks in the same way as a service that was found.
  platform::test_seam::DeviceCallHook failing(
      [](std::string_view call) { return call == "SetupDiGetDevicePropertyW" ? 5u : 0u; });
  expect_refusal(device_property_refusal("an associated service"));
}

TEST_F(RestorationSupportTest, RefusesCustomInstallersAndFiltersInTheRegistry) {
  const std::string driver_key = std::string(kClassKey) + "\\0003";
  const std::string installers = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\CoDeviceInstallers";
  struct Case {
    const char* name;
    std::string key;
    std::string value;
    platform::RegistryValue stored;
    std::string text;
  };
  // The values sit in three places: the class key, the shared co-installer key, where the class
  // GUID is the value name, and the key of the driver itself. The refusal names the value, so the
  // co-installer case reports the GUID.
  const std::vector<Case> cases{
      {"class installer",
       kClassKey,
       "Installer32",
       {"String", "velinst.dll,ClassInstall"},
       registration_refusal("Installer32")},
      {"class upper filter",
       kClassKey,
       "UpperFilters",
       {"MultiString", "velfilt"},
       registration_refusal("UpperFilters")},
      {"class co-installer",
       installers,
       std::string(kMonitorClassGuid),
       {"MultiString", "velco.dll"},
       registration_refusal(kMonitorClassGuid)},
      {"driver co-installer",
       driver_key,
       "CoInstallers32",
       {"MultiString", "velco.dll"},
       registration_refusal("CoInstallers32")},
      {"driver property pages",
       driver_key,
       "EnumPropPages32",
       {"String", "velpages.dll"},
       registration_refusal("EnumPropPages32")},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Clearing the registry first leaves one registration per case, so a refusal cannot come from
    // the case before it.
    registry_ = {};
    registry_.keys[each.key][each.value] = each.stored;
    save();
    expect_refusal(each.text);
  }

  // A value of zero bytes holds nothing.
  registry_ = {};
  // The value exists but stores no data, and that is treated like a missing one. Both a class
  // filter and a driver installer are covered.
  registry_.keys[kClassKey]["UpperFilters"] = {"MultiString", std::nullopt, std::nullopt, ""};
  registry_.keys[driver_key]["Installer32"] = {"String", std::nullopt, std::nullopt, ""};
  save();
  auto empty = check();
  EXPECT_TRUE(empty) << empty.error().text;

  // Here the registry cannot be read at all. Unlike an empty value this must refuse, and the first
  // name reported is Installer32.
  platform::test_seam::DeviceCallHook failing([](std::string_view call) { return call == "RegGetValueW" ? 5u : 0u; });
  expect_refusal(registration_refusal("Installer32"));
}

TEST_F(RestorationSupportTest, RefusesDriverKeysOutsideTheClassAndFourDigits) {
  // The expected form is the class GUID, a backslash and four decimal digits. "03" is too short,
  // "00003" too long, "00a3" holds a letter, and the last entry belongs to another class. A bare
  // GUID gets its own text because the number is missing entirely.
  const std::vector<std::pair<std::string, std::string_view>> cases{
      {std::string(kMonitorClassGuid), kIncompleteDriverKeyText},
      {std::string(kMonitorClassGuid) + "\\03", kUnsupportedDriverKeyText},
      {std::string(kMonitorClassGuid) + "\\00003", kUnsupportedDriverKeyText},
      {std::string(kMonitorClassGuid) + "\\00a3", kUnsupportedDriverKeyText},
      {std::string(kUsbDeviceClassGuid) + "\\0003", kUnsupportedDriverKeyText},
  };
  for (const auto& [key, text] : cases) {
    SCOPED_TRACE(key);
    device(kSupportMonitor).driver->driver_key = key;
    save();
    expect_refusal(std::string(text));
  }
  // The same GUID in capitals is accepted, so the prefix is compared without regard to letter
  // case.
  device(kSupportMonitor).driver->driver_key = "{4D36E96E-E325-11CE-BFC1-08002BE10318}\\0003";
  save();
  auto upper = check();
  EXPECT_TRUE(upper) << upper.error().text;
}

TEST_F(RestorationSupportTest, RefusesPackagesThatAnotherDeviceUses) {
  // The first name is the live package in capitals and the second is the previous one. Sharing
  // either blocks the restoration, because the change would reach the other monitor too.
  for (const char* inf : {"OEM12.INF", "oem7.inf"}) {
    SCOPED_TRACE(inf);
    device(kOtherMonitor).driver->inf = inf;
    save();
    expect_refusal(std::string(kSharedPackageText));
  }
  device(kOtherMonitor).driver->inf = "oem20.inf";
  // The INF name of the neighbour cannot be established from this raw property. It might be one of
  // the two packages, so the check refuses instead of assuming that it is unrelated.
  device(kOtherMonitor).raw_properties = {{"DriverInfPath", {platform::kPropertyTypeString, "6f00"}}};
  save();
  expect_refusal(std::string(kOtherDeviceUnverifiedText));
}

TEST_F(RestorationSupportTest, ScanFailuresCarryTheWindowsError) {
  // The two failures have separate sentences: the first means the scan could not start, the second
  // that it stopped partway and its result cannot be used.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"SetupDiGetClassDevsW", "Cannot inspect shared driver-package use (Windows error 5)."},
      {"SetupDiEnumDeviceInfo", "Shared device enumeration is incomplete (Windows error 5)."},
  };
  for (const auto& [failing, text] : cases) {
    SCOPED_TRACE(failing);
    platform::test_seam::DeviceCallHook hook([&](std::string_view call) { return call == failing ? 5u : 0u; });
    expect_refusal(text);
  }
}

TEST_F(RestorationSupportTest, ScansAtMostTwentyThousandDevices) {
  // Keeps the two monitors and drops the unplugged device, so the loop from 2 brings the total to
  // exactly kMaxSharedScanDevices. The added devices are absent but still count.
  tree_.devices.resize(2);
  for (std::uint32_t at = 2; at < kMaxSharedScanDevices; ++at) {
    platform::DeviceNode phantom;
    phantom.id = "ROOT\\VELMORA\\" + std::to_string(at);
    phantom.present = false;
    tree_.devices.push_back(std::move(phantom));
  }
  save();
  auto at_limit = check();
  EXPECT_TRUE(at_limit) << at_limit.error().text;

  // One device past the limit turns the passing result into a refusal. A partial scan could miss a
  // device that shares the package.
  platform::DeviceNode one_more;
  one_more.id = "ROOT\\VELMORA\\LAST";
  tree_.devices.push_back(one_more);
  save();
  expect_refusal(std::string(kSharedEnumerationLimitText));
}

}  // namespace
}  // namespace quillet::native_devices
