#include "vendors/msi/lan_preflight.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vendors/msi/msi_board_source.h"

namespace quillet::vendors::msi {
namespace {

using Json = nlohmann::json;

const std::string kDeviceId = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\4&1A2B3C4D&0&00E8";

Json observation(Json kind, Json value) { return {{"present", true}, {"kind", kind}, {"value", value}}; }

const Json kAbsent = {{"present", false}};

// Evidence of the supported board as the preflight script prints it.
Json good_evidence() {
  const Json none = {
      {"upperFilters", kAbsent}, {"lowerFilters", kAbsent}, {"coInstallers32", kAbsent}, {"installer32", kAbsent}};
  Json classes = none;
  classes["installer32"] = observation("String", "NetCfgx.dll,NetClassInstaller");
  return {{"schema", 1},
          {"observed", true},
          {"mutationAuthorized", false},
          {"includesNonPresent", true},
          {"consumers", Json::array({{{"deviceId", kDeviceId}, {"present", true}}})},
          {"selected",
           {{"deviceId", kDeviceId},
            {"present", true},
            {"problemCode", 0},
            {"service", "rt640x64"},
            {"classGuid", "{4d36e972-e325-11ce-bfc1-08002be10318}"},
            {"inf", "oem42.inf"},
            {"version", "10.68.507.2024"},
            {"provider", "Realtek"}}},
          {"extensions", {{"device", none}, {"driver", none}, {"class", classes}, {"globalCoInstallers", kAbsent}}},
          {"service",
           {{"imagePath", observation("ExpandString", "\\SystemRoot\\System32\\drivers\\rt640x64.sys")},
            {"start", observation("DWord", 3)},
            {"type", observation("DWord", 1)},
            {"group", observation("String", "NDIS")},
            {"parameters", {{"dmaRemappingCompatible", observation("DWord", 0)}}}}},
          {"hardwareParameters", {{"dmaRemappingSupported", observation("DWord", 0)}, {"dmaRemappingFlags", kAbsent}}},
          {"restore", {{"state", "notBlockedByObservedPolicy"}}}};
}

const model::DriverState kTarget{
    .device_id = kDeviceId, .inf = "oem42.inf", .version = "10.68.507.2024", .provider = "Realtek", .problem_code = 0};

std::string evidence_with(const std::string& pointer, Json value) {
  Json evidence = good_evidence();
  evidence[Json::json_pointer(pointer)] = std::move(value);
  return evidence.dump();
}

constexpr std::string_view kDmaText =
    "This LAN profile opts out of DMA remapping. An enabled, custom or unknown current DMA policy must not be "
    "silently reduced.";

TEST(LanPreflight, AcceptsTheEvidenceOfTheReviewedDevice) {
  const auto checked = check_lan_preflight_evidence(good_evidence().dump(), kTarget);
  EXPECT_TRUE(checked) << checked.error().text;
  EXPECT_TRUE(msi_lan_preflight_blockers(good_evidence().dump(), kTarget).empty());
  // The device ID is the same device whatever its letter case.
  model::DriverState lower = kTarget;
  lower.device_id = "pci\\ven_10ec&dev_8125&subsys_7e281462&rev_05\\4&1a2b3c4d&0&00e8";
  EXPECT_TRUE(check_lan_preflight_evidence(good_evidence().dump(), lower));
}

TEST(LanPreflight, AnswersTheFirstWayTheEvidenceDiffersFromTheReviewedProfile) {
  const struct {
    std::string evidence;
    std::string_view expected;
  } cases[] = {
      {evidence_with("/schema", 2), "Unrecognized LAN preflight authority"},
      {evidence_with("/schema", 1.0), "Unrecognized LAN preflight authority"},
      {evidence_with("/mutationAuthorized", true), "Unrecognized LAN preflight authority"},
      {evidence_with("/observed", false),
       "Live service, device, registry and restore protection could not be fully inspected."},
      {evidence_with("/consumers/1", {{"deviceId", kDeviceId}, {"present", true}}),
       "The rt640x64 service has additional or unknown consumers, including disconnected devices."},
      {evidence_with("/selected/version", "10.79.50.1003"),
       "The native MSI driver identity differs from the reviewed inventory."},
      {evidence_with("/selected/provider", nullptr),
       "The native MSI driver identity differs from the reviewed inventory."},
      {[] {
         Json evidence = good_evidence();
         evidence["consumers"][0]["present"] = false;
         evidence["selected"]["present"] = false;
         return evidence.dump();
       }(),
       "The rt640x64 service has additional or unknown consumers, including disconnected devices. The native MSI "
       "driver identity differs from the reviewed inventory."},
      {evidence_with("/includesNonPresent", false), "Native LAN all-device census is incomplete"},
      {evidence_with("/selected/classGuid", "{4d36e972-e325-11ce-bfc1-08002be1031}"),
       "Native LAN all-device census is incomplete"},
      {evidence_with("/extensions/driver/lowerFilters", observation("MultiString", Json::array({"filter"}))),
       "The live LAN device/class has unsupported filters or custom installers"},
      {evidence_with("/extensions/class/upperFilters/present", true),
       "The live LAN device/class has unsupported filters or custom installers"},
      {evidence_with("/extensions/class/installer32", observation("ExpandString", "NetCfgx.dll,NetClassInstaller")),
       "The LAN class installer is not absent or the reviewed Windows class installer"},
      {evidence_with("/extensions/globalCoInstallers", Json::object()),
       "The LAN class has a global co-installer or its absence is unknown"},
      {evidence_with("/service/parameters/dmaRemappingCompatible/value", 1), kDmaText},
      {evidence_with("/service/start/value", 2), "The LAN shared service configuration is unsupported"},
      {evidence_with("/service/type/kind", "QWord"), "The LAN shared service configuration is unsupported"},
      {evidence_with("/service/group/value", "NDIS Wrapper"), "The LAN service group changed"},
      {evidence_with("/service/imagePath/kind", "MultiString"), "The LAN service binary identity is incomplete"},
      {evidence_with("/hardwareParameters/dmaRemappingFlags", observation("DWord", 0)), kDmaText},
      {evidence_with("/service/imagePath/value", nullptr), "Missing LAN service binary"},
      {evidence_with("/service/imagePath/value", "C:\\Windows\\System32\\drivers\\rt640x64.sys"),
       "The LAN service binary is outside the reviewed system path"},
  };
  for (const auto& test_case : cases) {
    const auto checked = check_lan_preflight_evidence(test_case.evidence, kTarget);
    ASSERT_FALSE(checked) << test_case.expected;
    EXPECT_EQ(checked.error().text, test_case.expected);
  }
}

TEST(LanPreflight, AcceptsTheWindowsClassInstallerAndTheReviewedBinaryPathsInAnyCase) {
  for (const std::string& accepted :
       {evidence_with("/extensions/class/installer32/value", "NETCFGX.DLL,NETCLASSINSTALLER"),
        evidence_with("/extensions/class/installer32", kAbsent),
        evidence_with("/service/imagePath/value", "%SystemRoot%/System32/drivers/RT640X64.SYS"),
        evidence_with("/service/imagePath", observation("String", "system32\\drivers\\rt640x64.sys"))}) {
    const auto checked = check_lan_preflight_evidence(accepted, kTarget);
    EXPECT_TRUE(checked) << checked.error().text;
  }
}

TEST(LanPreflight, AddsTheRestorePolicyAndEvidenceBlockersAfterTheStandingOnes) {
  EXPECT_EQ(msi_lan_preflight_blockers(evidence_with("/observed", false), kTarget),
            (std::vector<std::string>{
                "Live service, device, registry and restore protection could not be fully inspected."}));
  EXPECT_EQ(msi_lan_preflight_blockers(evidence_with("/restore/state", "blockedByFrequency"), kTarget),
            (std::vector<std::string>{"A new restore point is unavailable or limited by the current Windows creation "
                                      "policy. No policy override is applied."}));
}

TEST(LanPreflight, TakesInOnlyBoundedEvidenceThatAuthorizesNoChange) {
  const auto evidence = read_msi_preflight_evidence(R"({"schema":1,"observed":false,"mutationAuthorized":false})");
  ASSERT_TRUE(evidence) << evidence.error().text;
  EXPECT_EQ(evidence->text(), R"({"mutationAuthorized":false,"observed":false,"schema":1})");
  const struct {
    std::string output;
    std::string_view expected;
  } cases[] = {
      {std::string(kMaxMsiPreflightOutputBytes + 1, ' '), "MSI native preflight exceeds its bound"},
      {"{\"schema\":1", "Invalid MSI native preflight response"},
      {R"({"schema":1,"observed":true,"mutationAuthorized":true})", "Unexpected MSI preflight authority"},
      {R"({"schema":1,"observed":true})", "Unexpected MSI preflight authority"},
      {R"({"schema":1,"observed":"yes","mutationAuthorized":false})", "Unexpected MSI preflight authority"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(read_msi_preflight_evidence(test_case.output).error().text, test_case.expected);
  }
}

TEST(LanPreflight, AsksOnlyAboutTheOnboardDevice) {
  EXPECT_EQ(*msi_preflight_request(kDeviceId), Json({{"deviceId", kDeviceId}, {"schema", 1}}).dump());
  EXPECT_EQ(msi_preflight_request("PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05").error().text,
            "Unsupported MSI LAN preflight identity");
  EXPECT_EQ(msi_preflight_request(kDeviceId + std::string(kMaxMsiDeviceIdBytes, 'A')).error().text,
            "Unsupported MSI LAN preflight identity");
}

TEST(LanPreflight, ReadsVersionsOfExactlyFourSixteenBitParts) {
  EXPECT_EQ(parse_four_part_version("10.79.50.1003"), (FourPartVersion{10, 79, 50, 1003}));
  EXPECT_LT(*parse_four_part_version("10.79.50.1002"), *parse_four_part_version("10.79.50.1003"));
  for (std::string_view refused : {"10.79.50", "10.79.50.1003.1", "10.79.50.65536", "10..50.1003", "10.79.50.-1",
                                   "00000000010.79.50.00000001003"}) {
    EXPECT_FALSE(parse_four_part_version(refused)) << refused;
  }
}

TEST(LanPreflight, KnowsTheRevision05IdentityOnlyAsAWholeId) {
  const std::vector<std::string> lower{"pci\\ven_10ec&dev_8125&rev_05"};
  const std::vector<std::string> longer{"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05"};
  EXPECT_TRUE(any_id_is_rtl8125_rev05({}, lower));
  EXPECT_TRUE(any_id_is_rtl8125_rev05(lower, longer));
  EXPECT_FALSE(any_id_is_rtl8125_rev05(longer, longer));
}

}  // namespace
}  // namespace quillet::vendors::msi
