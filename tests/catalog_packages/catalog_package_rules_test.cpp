/*
 * Checks three pure rules through tables of inputs and expected answers: whether a device may be
 * offered a package, whether a driver class may be handled here, and whether two inventories count
 * as the same. rules_device builds the device or inventory entries, so a row states just the facts
 * that matter to it. The tests share no state and can run in any order.
 */
#include "catalog_packages/catalog_package_rules.h"
#include "catalog_packages/catalog_package_review.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillet::catalog_packages {
namespace {

// A nullopt version stands for a device with no driver version recorded. The defaults describe a
// present device with a known provider, which lets a row change one fact at a time.
model::Device rules_device(std::optional<std::string> version, std::uint32_t problem, bool present = true,
                           std::optional<std::string> provider = "Contoso Ltd.") {
  model::Device device{.id = "PCI\\VEN_8086&DEV_1234\\1", .name = "Contoso Ethernet", .device_class = "Net"};
  device.driver_version = std::move(version);
  device.problem_code = problem;
  device.present = present;
  device.provider = std::move(provider);
  return device;
}

TEST(CatalogPackageRulesTest, AReviewableDeviceIsMissingItsDriverOrOlderOrFromAnotherProvider) {
  const auto package_version = candidates::parse_driver_version("2.0.0.0");
  ASSERT_TRUE(package_version);
  struct Case {
    const char* what;
    model::Device device;
    std::string_view provider;
    bool reviewable;
  };
  const Case cases[] = {
      {"missing driver", rules_device(std::nullopt, 28), "Contoso Ltd.", true},
      {"same device with problem 10", rules_device(std::nullopt, 10), "Contoso Ltd.", false},
      {"missing driver but not present", rules_device(std::nullopt, 28, false), "Contoso Ltd.", false},
      {"older, same provider", rules_device("1.9.9.9", 0), "Contoso Ltd.", true},
      {"equal, provider differing in case and spaces", rules_device("2.0.0.0", 0), "  contoso   LTD. ", false},
      {"equal, another provider", rules_device("2.0.0.0", 0), "Fabrikam", true},
      {"newer installed, same provider", rules_device("2.0.0.1", 0), "Contoso Ltd.", false},
      {"unparsable installed version", rules_device("two", 0), "Contoso Ltd.", false},
      {"no installed provider", rules_device("1.0.0.0", 0, true, std::nullopt), "Contoso Ltd.", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_reviewable_device(c.device, *package_version, c.provider), c.reviewable) << c.what;
  }
}

TEST(CatalogPackageRulesTest, DriverClassesNeedingTheirOwnWorkflowAreRefused) {
  struct Case {
    std::string_view driver_class;
    std::vector<std::string> hardware_ids;
    bool reviewable;
  };
  // The last two SoftwareComponent rows share their first hardware ID, so it is the second ID that
  // turns the answer to false: one refused ID outweighs an acceptable one. Class names match
  // regardless of case and surrounding spaces.
  const Case cases[] = {
      {"", {}, true},
      {"Net", {"PCI\\VEN_8086&DEV_1234"}, true},
      {"Firmware", {"UEFI\\RES_{00000000-0000-0000-0000-000000000000}"}, false},
      {" extension ", {"PCI\\VEN_8086&DEV_1234"}, false},
      {"SoftwareComponent", {}, false},
      {"SoftwareComponent", {"SWC\\VID_1234&PID_5678"}, true},
      {"softwarecomponent", {"SWC\\VID_1234&PID_5678", "SWC\\VEN_MSFT&AUDIO_EFFECTPACK_VOICECLARITY"}, false},
      {"AudioProcessingObject", {"SWC\\VEN_10EC&AID_0012"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_reviewable_driver_class(c.driver_class, c.hardware_ids), c.reviewable) << c.driver_class;
  }
}

TEST(CatalogPackageRulesTest, InventoriesDifferingOnlyInScanTimeAndOrderAreTheSame) {
  model::Device first = rules_device("1.0.0.0", 0);
  model::Device second = rules_device("3.0.0.0", 0);
  second.id = "usb\\VID_0001&PID_0002\\2";
  const model::Inventory scanned{.machine = {.architecture = "x64"}, .devices = {first, second}, .scanned_at = 10};
  model::Inventory later{.machine = {.architecture = "x64"}, .devices = {second, first}, .scanned_at = 99};
  EXPECT_TRUE(same_inventory(scanned, later));

  later.devices[0].driver_version = "3.0.0.1";
  EXPECT_FALSE(same_inventory(scanned, later));
  // Copying `scanned` back undoes the version change, which leaves the machine build as the sole
  // difference.
  later = scanned;
  later.machine.build = 22631;
  EXPECT_FALSE(same_inventory(scanned, later));
}

}  // namespace
}  // namespace quillet::catalog_packages
