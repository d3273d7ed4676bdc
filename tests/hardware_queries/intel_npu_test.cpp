/*
 * Checks how a PCI ID is recognised as an Intel NPU and when a catalog product list applies to a
 * machine. The model checks see only the ID, the client check sees the OS text, build and
 * architecture, and the product list check needs both the list and the machine. One helper builds
 * a machine that passes the client check by default, and the cases spoil it through its arguments.
 */
#include "hardware_queries/intel_npu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::hardware_queries {
namespace {

model::Machine windows11(std::string os = "Microsoft Windows 11 Pro", std::uint32_t build = 22631,
                         std::string architecture = "AMD64") {
  model::Machine machine;
  machine.os = std::move(os);
  machine.build = build;
  machine.architecture = std::move(architecture);
  return machine;
}

TEST(IntelNpuTest, ModelIdentityIsWholeOrCutBeforeSecondAmpersand) {
  // The whole-ID check folds case but takes no suffix. The base check first cuts at the second
  // '&', so "PCI\VEN_8086&DEV_AD1D&REV_04" is compared as "PCI\VEN_8086&DEV_AD1D".
  EXPECT_TRUE(is_intel_npu_pci_id("pci\\ven_8086&dev_ad1d"));
  EXPECT_FALSE(is_intel_npu_pci_id("PCI\\VEN_8086&DEV_AD1D&REV_04"));
  EXPECT_TRUE(intel_npu::base_id_matches("PCI\\VEN_8086&DEV_AD1D&REV_04"));
  EXPECT_TRUE(intel_npu::base_id_matches("PCI\\VEN_8086&DEV_7D1D&SUBSYS_00000000&REV_04"));
  EXPECT_FALSE(is_intel_npu_pci_id("PCI\\VEN_8086&DEV_AD1E"));
  EXPECT_FALSE(intel_npu::base_id_matches("PCI\\VEN_8086&DEV_AD1E"));
  EXPECT_FALSE(intel_npu::base_id_matches("PCI\\VEN_8086"));
}

TEST(IntelNpuTest, Windows11X64ClientNeedsClientOsSupportedBuildAndX64) {
  struct Case {
    model::Machine machine;
    bool client;
  };
  // The build rule is no plain minimum: 22631, 26350 and 28000 pass, but 22630 and 26400 do not.
  // "Windows 11 Server" fails although it names Windows 11, and " x64" fails because the
  // architecture is not trimmed.
  const std::vector<Case> cases{
      {windows11(), true},
      {windows11("Microsoft Windows 11 Pro", 26350), true},
      {windows11("Microsoft Windows 11 Pro", 28000, "x86_64"), true},
      {windows11("Microsoft Windows Server 2025"), false},
      {windows11("Microsoft Windows 11 Server"), false},
      {windows11("Microsoft Windows 10 Pro"), false},
      {windows11("Microsoft Windows 11 Pro", 22630), false},
      {windows11("Microsoft Windows 11 Pro", 26400), false},
      {windows11("Microsoft Windows 11 Pro", 22631, "ARM64"), false},
      {windows11("Microsoft Windows 11 Pro", 22631, " x64"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_windows11_x64_client(c.machine), c.client)
        << c.machine.os << " " << c.machine.build << " " << c.machine.architecture;
  }
}

TEST(IntelNpuTest, ProductListIsReadInTriplesAgainstTheBuild) {
  const std::string v24 = "Windows 11 Client, version 24H2 and later, Servicing Drivers";
  const std::string two =
      "Windows 11 Client, version 22H2 and later, Upgrade & Servicing Drivers,"
      "Windows 11 Client, version 24H2 and later, Servicing Drivers";
  struct Case {
    std::uint32_t build;
    std::string list;
    bool applies;
  };
  // The list is split at commas, the pieces are trimmed and then read three at a time. Build 22631
  // fails the 24H2 triple but passes the 22H2 one in the longer list, so one fitting triple is
  // enough.
  const std::vector<Case> cases{
      {26100, v24, true},
      {22631, v24, false},
      {22631, two, true},
      {26100, "Windows 11 Client ,  version 24H2 and later ,Servicing Drivers", true},
      {26100, "windows 11 Client, version 24H2 and later, Servicing Drivers", false},
      {26100, "Windows 11 Client, version 24H2 and later", false},
      {26100, "Windows 11 Client, version 26H2 and later, Servicing Drivers", false},
      {26100, "Windows 10, version 1903 and later, Servicing Drivers," + v24, true},
      // A two-piece entry shifts every later triple out of line.
      {26100, "Windows 10 and later drivers, Servicing Drivers, " + v24, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows11_product_list_applies(windows11("Microsoft Windows 11 Pro", c.build), c.list), c.applies)
        << c.build << " " << c.list;
  }
  // The list fits build 26100, so the architecture alone causes this refusal.
  EXPECT_FALSE(windows11_product_list_applies(windows11("Microsoft Windows 11 Pro", 26100, "ARM64"), v24));
}

}  // namespace
}  // namespace quillet::hardware_queries
