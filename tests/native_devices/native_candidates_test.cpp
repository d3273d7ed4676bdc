/*
 * Runs the native compatibility check against a simulated device tree and driver store, with an
 * INF file on disk. The fixture sets up four descriptions that agree: the reviewed device, its
 * node in the tree, the INF and the summary read from it. Most tests then disturb one of them, or
 * make a simulated Windows call fail or change something midway, and expect a particular refusal
 * or an empty answer. Changes to the tree or the store are followed by save() before the check
 * runs.
 */
#include "native_devices/native_candidates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "native_devices/native_machine.h"
#include "trust/native_review.h"

namespace quillet::native_devices {
namespace {

using testing_support::utf16_hex;

constexpr const char* kAdapter = "PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086&REV_03\\4&1C3A2B&0&00E4";
constexpr const char* kTarget = "PCI\\VEN_8086&DEV_15F3";
// Also among the device's compatible IDs, so an INF that names both targets matches the device
// twice.
constexpr const char* kRevisionTarget = "PCI\\VEN_8086&DEV_15F3&REV_03";

// Builds an INF whose defaults agree with the fixture; a test passes just the part it wants to be
// wrong. The provider goes into the Vendor string, which both the Provider line and the
// manufacturer section refer to, so the two change together. The models text holds the install
// lines for 64-bit Windows.
std::string adapter_inf(const std::string& version = "2.0.0.0", const std::string& provider = "Intel",
                        const std::string& models = "%Desc% = Vel.Install, PCI\\VEN_8086&DEV_15F3\n") {
  return "[Version]\nSignature = \"$WINDOWS NT$\"\nClass = Net\nClassGuid = {4d36e972-e325-11ce-bfc1-08002be10318}\n"
         "Provider = %Vendor%\nDriverVer = 07/04/2023," +
         version + "\nCatalogFile = netvel.cat\n\n[Manufacturer]\n%Vendor% = Vendor, NTamd64\n\n[Vendor.NTamd64]\n" +
         models + "\n[Strings]\nVendor = \"" + provider + "\"\nDesc = \"Velmora Ethernet\"\n";
}

// Holds one network adapter that qualifies for the newer driver. The constructor leaves device,
// tree, INF and summary in agreement, so a refusal in a test comes from what that test changed.
class NativeCandidateTest : public testing_support::NativeMachine {
 protected:
  NativeCandidateTest() {
    reviewed_.id = kAdapter;
    reviewed_.name = "Velmora Ethernet";
    reviewed_.device_class = "Net";
    reviewed_.manufacturer = "Intel";
    reviewed_.hardware_ids = {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086&REV_03", "PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086",
                              "PCI\\VEN_8086&DEV_15F3&CC_020000", "PCI\\VEN_8086&DEV_15F3&CC_0200"};
    reviewed_.compatible_ids = {kRevisionTarget,         kTarget,         "PCI\\VEN_8086&CC_020000",
                                "PCI\\VEN_8086&CC_0200", "PCI\\VEN_8086", "PCI\\CC_020000",
                                "PCI\\CC_0200"};
    reviewed_.driver_version = "1.0.0.0";
    reviewed_.provider = "Intel";
    reviewed_.inf = "oem3.inf";
    reviewed_.present = true;

    // The node takes its IDs, driver version, provider and INF name from the same values as the
    // reviewed record, because the check compares the two and refuses a device that has changed
    // since.
    platform::DeviceNode adapter;
    adapter.id = kAdapter;
    adapter.device_class = "Net";
    adapter.class_guid = std::string(testing_support::kNetClassGuid);
    adapter.hardware_ids = reviewed_.hardware_ids;
    adapter.compatible_ids = reviewed_.compatible_ids;
    adapter.present = true;
    adapter.driver = platform::DriverNode{.version = "1.0.0.0", .provider = "Intel", .inf = "oem3.inf"};
    tree_.devices.push_back(adapter);
    save();

    reading_.driver_version = "2.0.0.0";
    reading_.provider = "Intel";
    reading_.setup_class = "Net";
    reading_.model_ids = {kTarget};
    std::filesystem::create_directories(staging_);
    write_inf(adapter_inf());
  }

  void write_inf(const std::string& text) const { test::write_file(inf_, text); }

  Result<std::vector<std::string>> inspect() {
    return inspect_native_compatibility(inf_, reviewed_, reading_, cancel_);
  }

  // The assertion leaves only this helper when it fails, not the calling test. The failure message
  // tests for an empty list first, since front() on one would be undefined.
  void expect_refusal(const std::string& text) {
    auto result = inspect();
    ASSERT_FALSE(result) << "answered " << (result->empty() ? "nothing" : result->front());
    EXPECT_EQ(result.error().text, text);
  }

  // The order of these members matters: the INF path is built from the staging path, which is
  // built from the base class's folder, and all are ready before the constructor writes the file.
  std::filesystem::path staging_ = folder_.path() / "quillet-driver-metadata-staging";
  std::filesystem::path inf_ = staging_ / "netvel.inf";
  model::Device reviewed_;
  catalog_readers::InfSummary reading_;
  // Hooks set this flag while a check is running.
  std::atomic<bool> cancel_{false};
};

TEST_F(NativeCandidateTest, ConfirmsTheNodeWindowsAgreesWith) {
  auto result = inspect();
  ASSERT_TRUE(result) << result.error().text;
  // The answer names the INF target that matched, not the device's instance identity.
  EXPECT_EQ(*result, std::vector<std::string>{kTarget});
}

TEST_F(NativeCandidateTest, CatalogReviewAsksWindowsForEachInventoryDevice) {
  model::Inventory inventory;
  inventory.devices = {reviewed_};
  const trust::NativeInspection inspection = trust::native_device_inspection(inventory, reading_, cancel_);
  // The first function decides from the inventory whether a device is worth asking about; the
  // second one then asks Windows.
  EXPECT_EQ(inspection.needs_inspection(kAdapter), true);
  EXPECT_EQ(inspection.has_compatible_candidate(inf_, kAdapter), true);
  // A device that the inventory does not hold needs no inspection.
  EXPECT_EQ(inspection.needs_inspection("PCI\\VEN_8086&DEV_1533\\1"), false);

  // The store changes after the inspection object has already answered true. The same object must
  // now refuse, so its earlier answer is not kept.
  store_.node_flags = {{"netvel.inf", kTarget, platform::kDnfBadDriver}};
  save();
  auto refused = inspection.has_compatible_candidate(inf_, kAdapter);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kNodeDisagreesText);
}

TEST_F(NativeCandidateTest, PairsThatDoNotQualifyAnswerNothingWithoutANativeCall) {
  struct Case {
    const char* name;
    std::function<void(model::Device&, catalog_readers::InfSummary&)> change;
  };
  const std::vector<Case> cases{
      {"not present", [](auto& device, auto&) { device.present = false; }},
      {"problem code", [](auto& device, auto&) { device.problem_code = 28; }},
      {"other class", [](auto& device, auto&) { device.device_class = "Display"; }},
      {"other provider", [](auto& device, auto&) { device.provider = "Realtek"; }},
      {"no installed version", [](auto& device, auto&) { device.driver_version.reset(); }},
      {"same version", [](auto& device, auto&) { device.driver_version = "2.0.0.0"; }},
      {"first part older",
       [](auto& device, auto& inf) {
         device.driver_version = "2.0.0.0";
         inf.driver_version = "1.9.9.9";
       }},
      {"review-only class",
       [](auto& device, auto& inf) {
         // Both sides change, since a new class on one side alone would already drop the pair as a
         // class mismatch.
         device.device_class = "softwareComponent";
         inf.setup_class = "SoftwareComponent";
       }},
      {"no target of the device", [](auto&, auto& inf) { inf.model_ids = {"PCI\\VEN_8086&DEV_1533"}; }},
  };
  int calls = 0;
  // The hook sees each simulated device call by name. Returning 0 lets the call go on; another
  // value makes it fail.
  platform::test_seam::DeviceCallHook hook([&](std::string_view) {
    ++calls;
    return 0u;
  });
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Fresh copies for each round keep one case's change from leaking into the next.
    model::Device device = reviewed_;
    catalog_readers::InfSummary reading = reading_;
    each.change(device, reading);
    auto result = inspect_native_compatibility(inf_, device, reading, cancel_);
    // Not qualifying is a normal answer, an empty list, and not an error.
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(result->empty());
  }
  // The records alone rule these pairs out, so Windows is not asked at all.
  EXPECT_EQ(calls, 0);
}

TEST_F(NativeCandidateTest, RefusesReviewedIdentitiesOutsideTheirRules) {
  struct Case {
    const char* name;
    std::function<void(model::Device&)> change;
    std::string text;
  };
  const std::vector<Case> cases{
      {"65 hardware IDs",
       [](auto& device) {
         // The list starts with 4 IDs, so the loop adds 61, numbered 4 to 64, and ends at 65. They
         // all differ, which keeps the duplicate rule out of this case.
         for (int at = device.hardware_ids.size(); at < 65; ++at)
           device.hardware_ids.push_back("PCI\\X" + std::to_string(at));
       },
       "Invalid reviewed device identity list"},
      {"IDs differing only in case",
       [](auto& device) { device.hardware_ids.push_back("pci\\ven_8086&dev_15f3&cc_0200"); },
       "Duplicate device identity"},
      {"ID with a space", [](auto& device) { device.compatible_ids.push_back("PCI\\CC 02"); },
       "Invalid reviewed device identity list"},
      {"instance identity without a backslash", [](auto& device) { device.id = "PCI"; },
       "Invalid reviewed native compatibility identity"},
  };
  // Unlike the pairs above, these devices give an error: a malformed identity is refused, not
  // passed over. The duplicate case repeats the fourth hardware ID in small letters, which shows
  // that IDs are compared without regard to case.
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    model::Device device = reviewed_;
    each.change(device);
    auto result = inspect_native_compatibility(inf_, device, reading_, cancel_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, each.text);
  }
}

TEST_F(NativeCandidateTest, RefusesNodesWindowsDisagreesAbout) {
  struct Case {
    const char* name;
    std::string inf;
    std::vector<platform::DriverNodeFlags> flags;
    std::string text;
  };
  // The flags name an INF, a hardware ID and the flag that Windows would report for that node. One
  // case spells the file name in capitals and must still hit netvel.inf.
  const std::vector<Case> cases{
      {"other version", adapter_inf("2.0.0.1"), {}, std::string(kNodeDisagreesText)},
      {"other provider", adapter_inf("2.0.0.0", "Contoso"), {}, std::string(kNodeDisagreesText)},
      {"bad driver",
       adapter_inf(),
       {{"netvel.inf", kTarget, platform::kDnfBadDriver}},
       std::string(kNodeDisagreesText)},
      {"legacy INF",
       adapter_inf(),
       {{"NETVEL.INF", kTarget, platform::kDnfLegacyInf}},
       std::string(kNodeDisagreesText)},
      {"two agreeing nodes",
       adapter_inf(
           "2.0.0.0", "Intel",
           "%Desc% = Vel.Install, PCI\\VEN_8086&DEV_15F3\n%Desc% = Vel.Install, PCI\\VEN_8086&DEV_15F3&REV_03\n"),
       {},
       std::string(kAmbiguousNodesText)},
      {"33 nodes",
       adapter_inf("2.0.0.0", "Intel",
                   [] {
                     std::string lines;
                     // Identical lines still yield a node apiece, so 33 of them exceed the number
                     // of nodes the check will look at.
                     for (int at = 0; at < 33; ++at) lines += "%Desc% = Vel.Install, PCI\\VEN_8086&DEV_15F3\n";
                     return lines;
                   }()),
       {},
       std::string(kTooManyNodesText)},
      {"section with a space",
       adapter_inf("2.0.0.0", "Intel", "%Desc% = \"Vel Install\", PCI\\VEN_8086&DEV_15F3\n"),
       {},
       std::string(kUnsupportedSectionText)},
  };
  // Both targets are listed so that, in the case with two nodes, both agree with the summary. The
  // refusal then comes from the ambiguity and not from an unknown target.
  reading_.model_ids = {kTarget, kRevisionTarget};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    write_inf(each.inf);
    // Assigning replaces the flags of the previous round, so a case with an empty list runs
    // without any.
    store_.node_flags = each.flags;
    save();
    expect_refusal(each.text);
  }
}

TEST_F(NativeCandidateTest, SkipsNodesForOtherDevicesOfTheSameInf) {
  // Windows offers the node through the device's compatible ID, but its own
  // hardware ID names another model.
  write_inf(adapter_inf("2.0.0.0", "Intel", "%Desc% = Vel.Install, PCI\\VEN_8086&DEV_1533, PCI\\VEN_8086&DEV_15F3\n"));
  auto result = inspect();
  ASSERT_TRUE(result) << result.error().text;
  // Such a node is passed over rather than refused; with no other node left, the answer is an
  // empty list.
  EXPECT_TRUE(result->empty());
}

TEST_F(NativeCandidateTest, RefusesMalformedIdentityProperties) {
  struct Case {
    const char* name;
    const char* property;
    platform::RawDeviceProperty raw;
    std::string text;
  };
  std::string sixty_five;
  // Makes 65 different IDs from two letters: 0 gives AA, 27 gives BB and 64 gives MC. Each ends in
  // one zero unit, and a further one closes the list below.
  for (int at = 0; at < 65; ++at)
    sixty_five += utf16_hex(u"PCI\\A" + std::u16string(1, u'A' + at % 26) + std::u16string(1, u'A' + at / 26)) + "0000";
  // The raw values are hexadecimal UTF-16, four digits to a unit. A proper list ends in two zero
  // units, "00000000", so one "0000" leaves it open, and text after the pair is left over. The
  // odd-sized case has 14 digits, which make 7 bytes and so no whole number of units. The case
  // above the bound holds 65,538 bytes.
  const std::vector<Case> cases{
      {"single terminator",
       "HardwareIds",
       {platform::kPropertyTypeStringList, utf16_hex(u"PCI\\A") + "0000"},
       std::string(kUnterminatedIdentityListText)},
      {"units after the terminator",
       "CompatibleIds",
       {platform::kPropertyTypeStringList, utf16_hex(u"PCI\\A") + "00000000" + utf16_hex(u"B") + "00000000"},
       std::string(kMalformedIdentityListText)},
      {"text instead of a list",
       "HardwareIds",
       {platform::kPropertyTypeString, utf16_hex(u"PCI\\A") + "0000"},
       std::string(kNativePropertyChangedText)},
      {"odd size",
       "HardwareIds",
       {platform::kPropertyTypeStringList,
        "410000000000"
        "00"},
       std::string(kCannotBoundPropertyText)},
      {"above the bound",
       "CompatibleIds",
       {platform::kPropertyTypeStringList, std::string(65'538 * 2, 'a')},
       std::string(kCannotBoundPropertyText)},
      {"lone surrogate",
       "HardwareIds",
       {platform::kPropertyTypeStringList, utf16_hex(u"PCI\\\xD800") + "00000000"},
       std::string(kInvalidNativeUnicodeText)},
      {"65 entries",
       "HardwareIds",
       {platform::kPropertyTypeStringList, sixty_five + "0000"},
       std::string(kExcessiveIdentityListText)},
      {"instance ID not terminated",
       "InstanceId",
       {platform::kPropertyTypeString, utf16_hex(u"PCI\\X")},
       std::string(kUnterminatedNativeFieldText)},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Replaces the whole set, so just one property is malformed at a time and the others still
    // come from the node.
    device(kAdapter).raw_properties = {{each.property, each.raw}};
    save();
    expect_refusal(each.text);
  }
}

TEST_F(NativeCandidateTest, RefusesADeviceThatChangedSinceTheReview) {
  struct Case {
    const char* name;
    std::function<void(platform::DeviceNode&)> change;
    std::string text;
  };
  // Changes to IDs, class or presence are reported as a changed identity, changes to version or
  // problem code as a changed driver. With no compatible IDs left there is no property to measure,
  // which gives a third text.
  const std::vector<Case> cases{
      {"gained a compatible ID", [](auto& node) { node.compatible_ids.push_back("PCI\\CC_02"); },
       std::string(kReviewedIdentityChangedText)},
      {"other class", [](auto& node) { node.device_class = "Display"; }, std::string(kReviewedIdentityChangedText)},
      {"now a phantom", [](auto& node) { node.present = false; }, std::string(kReviewedIdentityChangedText)},
      {"other driver version", [](auto& node) { node.driver->version = "1.0.0.1"; },
       std::string(kReviewedDriverChangedText)},
      {"problem code", [](auto& node) { node.problem_code = 10; }, std::string(kReviewedDriverChangedText)},
      {"no compatible ID property", [](auto& node) { node.compatible_ids.clear(); },
       std::string(kCannotBoundPropertyText)},
  };
  // The changes are made in the shared tree and would pile up, so each round starts by putting
  // this copy back.
  const platform::DeviceNode original = device(kAdapter);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    device(kAdapter) = original;
    each.change(device(kAdapter));
    save();
    expect_refusal(each.text);
  }
}

TEST_F(NativeCandidateTest, RefusesADeviceThatVanishesWhileNodesAreRead) {
  platform::test_seam::DeviceCallHook hook([&](std::string_view call) {
    // The device was already opened by the time nodes are enumerated. Removing it here shows that
    // its identity is checked again after the opening, and not just once at the start.
    if (call == "SetupDiEnumDriverInfoW") {
      remove_device(kAdapter);
      save();
    }
    return 0u;
  });
  expect_refusal(std::string(kReviewedIdentityChangedText));
}

TEST_F(NativeCandidateTest, RefusesADetailThatGrowsBetweenTheTwoCalls) {
  int detail_calls = 0;
  platform::test_seam::DeviceCallHook hook([&](std::string_view call) {
    // The detail is fetched in two calls, one for the size and one for the data. The counter goes
    // up only for this call's name, so the INF gains its extra compatible ID just before the
    // second call, and the size learned from the first no longer fits.
    if (call == "SetupDiGetDriverInfoDetailW" && ++detail_calls == 2) {
      write_inf(adapter_inf("2.0.0.0", "Intel", "%Desc% = Vel.Install, PCI\\VEN_8086&DEV_15F3, PCI\\VEN_8086\n"));
    }
    return 0u;
  });
  expect_refusal(std::string(kDetailChangedText));
}

TEST_F(NativeCandidateTest, EachFailedCallAnswersItsText) {
  // Pairs each Windows call with the text shown when it fails. Two of them share a text, and a
  // device node that cannot be located is reported as a changed identity.
  const std::vector<std::pair<std::string, std::string_view>> cases{
      {"SetupDiCreateDeviceInfoList", kCannotCreateReadOnlySetText},
      {"SetupDiOpenDeviceInfoW", kCannotOpenReviewedDeviceText},
      {"CM_Locate_DevNodeW", kReviewedIdentityChangedText},
      {"SetupDiGetDeviceInstallParamsW", kCannotReadInspectionParametersText},
      {"SetupDiSetDeviceInstallParamsW", kCannotInspectNodesText},
      {"SetupDiBuildDriverInfoList", kCannotInspectNodesText},
      {"SetupDiEnumDriverInfoW", kCannotEnumerateNodesText},
      {"SetupDiGetDriverInfoDetailW", kCannotBoundDetailText},
      {"SetupDiGetDriverInstallParamsW", kCannotReadNodeFlagsText},
  };
  for (const auto& [failing, text] : cases) {
    SCOPED_TRACE(failing);
    // The hook lives for one round, so exactly one kind of call fails at a time.
    platform::test_seam::DeviceCallHook hook([&](std::string_view call) { return call == failing ? 5u : 0u; });
    expect_refusal(std::string(text));
  }
}

TEST_F(NativeCandidateTest, StopsAtTheNextCheckOnceCancelled) {
  platform::test_seam::DeviceCallHook hook([&](std::string_view call) {
    // The call itself is let through; the flag it sets is noticed at a later check.
    if (call == "SetupDiEnumDriverInfoW") cancel_ = true;
    return 0u;
  });
  auto result = inspect();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kNativeCancelledText);
  // The kind lets callers tell a cancelled check from a failed one without comparing texts.
  EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
}

TEST_F(NativeCandidateTest, RefusesADeviceWhoseClassWindowsChangesWhileBuildingTheList) {
  // The class name still matches the review, so the device passes the identity comparison and the
  // refusal comes from the later check on its class.
  device(kAdapter).class_guid.reset();
  save();
  expect_refusal(std::string(kClassChangedText));
}

TEST_F(NativeCandidateTest, BoundsTheInfPathByWindowsPathLimit) {
  // Units with the NUL: 259 characters fit, 260 do not.
  const auto path_of_length = [&](std::size_t length) {
    // Joining with an empty name leaves a trailing separator, which base.size() then counts. Four
    // characters go to ".inf": with a base of 60, 195 letters give 60 + 195 + 4 = 259. The staging
    // path must be short enough for the subtraction not to go below zero.
    const std::string base = (staging_ / "").string();
    const std::string name = std::string(length - base.size() - 4, 'n') + ".inf";
    return staging_ / name;
  };
  const auto fits = path_of_length(259);
  test::write_file(fits, adapter_inf());
  auto accepted = inspect_native_compatibility(fits, reviewed_, reading_, cancel_);
  ASSERT_TRUE(accepted) << accepted.error().text;
  // The file name has no part in the match, so the long name gives the same target as netvel.inf.
  EXPECT_EQ(*accepted, std::vector<std::string>{kTarget});

  const auto too_long = path_of_length(260);
  test::write_file(too_long, adapter_inf());
  auto refused = inspect_native_compatibility(too_long, reviewed_, reading_, cancel_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kInfPathNativeLimitText);

  // A bare file name does not say which folder it belongs to, so it is refused under a text of its
  // own.
  auto relative = inspect_native_compatibility("netvel.inf", reviewed_, reading_, cancel_);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().text, kInvalidAuthenticatedInfPathText);
}

TEST_F(NativeCandidateTest, AmdAudioRuleNeedsTheProviderToBeExactlyAmd) {
  model::Device device;
  device.hardware_ids = {"PCI\\VEN_1002&DEV_AB38&SUBSYS_AB381002&REV_00", "PCI\\VEN_1002&DEV_AB38&SUBSYS_AB381002"};
  device.compatible_ids = {"PCI\\VEN_1002&DEV_AB38&REV_00", "PCI\\VEN_1002&DEV_AB38", "PCI\\VEN_1002&CC_040300",
                           "PCI\\CC_040300"};
  // The matcher takes parsed identities, so both lists must first pass the same rules as those of
  // a reviewed device.
  auto hardware = parse_reviewed_device_identities(device.hardware_ids);
  auto compatible = parse_reviewed_device_identities(device.compatible_ids);
  ASSERT_TRUE(hardware && compatible);
  catalog_readers::InfSummary inf;
  inf.setup_class = "System";
  // This target names a vendor and a device class but no model, so it would fit many devices. It
  // is accepted only under the narrow conditions tried below.
  inf.model_ids = {"PCI\\VEN_1002&CC_040300"};
  inf.provider = "AMD";
  const bool amd = match_native_target_by_class("PCI\\VEN_1002&CC_040300", *hardware, *compatible, inf);
  // The longer name begins with the accepted one, which shows that the provider is compared as a
  // whole and not by its start.
  inf.provider = "AMD Inc";
  const bool longer = match_native_target_by_class("PCI\\VEN_1002&CC_040300", *hardware, *compatible, inf);
  // The provider goes back to the accepted value, so the class is the one thing that differs in
  // the last try.
  inf.provider = "AMD";
  inf.setup_class = "Net";
  const bool other_class = match_native_target_by_class("PCI\\VEN_1002&CC_040300", *hardware, *compatible, inf);
  EXPECT_TRUE(amd);
  EXPECT_FALSE(longer);
  EXPECT_FALSE(other_class);
}

}  // namespace
}  // namespace quillet::native_devices
