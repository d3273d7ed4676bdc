/*
 * Checks how a display device is turned into a GeForce product name and which machines and
 * adapters qualify for it. Most tests start from the sound GPU or inventory of the fixtures,
 * change one property and compare the answer, so a failure points at that property. Identification
 * needs the device ID and the reported name to agree, except where Windows' own driver or a
 * missing driver leaves no NVIDIA name to compare. The later tests add the Windows build, the
 * adapter's class and the narrower set of reviewed models.
 */
#include "vendors/nvidia/geforce_identity.h"

#include <gtest/gtest.h>

#include "support/result_text.h"
#include "vendors/nvidia/nvidia_metadata_fixtures.h"

namespace quillet::vendors::nvidia {
namespace {

using testing_support::make_gpu;
using testing_support::make_inventory;

// Windows' own display driver: no NVIDIA name, Microsoft's provider.
model::Device on_basic_display(model::Device device) {
  // All three fields change together, because the name, provider and version of a device come from
  // the driver that runs it.
  device.name = "Microsoft Basic Display Adapter";
  device.provider = "Microsoft";
  device.driver_version = "10.0.22621.1";
  return device;
}

TEST(GeForceIdentityTest, IdentifiesOnlyAnExactDeviceIdAndName) {
  struct Case {
    const char* label;
    model::Device device;
    std::optional<std::string_view> product;
  };
  // The second ID has a different device number, so the hardware IDs no longer point to one
  // product, although the first still matches the name.
  model::Device two_ids = make_gpu();
  two_ids.hardware_ids.push_back("PCI\\VEN_10DE&DEV_2704");
  model::Device short_id = make_gpu();
  short_id.hardware_ids.push_back("PCI\\VEN_10DE&DEV_26");
  model::Device no_driver = make_gpu();
  // Problem code 28 is what Windows reports for a device without an installed driver. It does not
  // stop identification here, while code 43 below does.
  no_driver.device_class = "Unknown";
  no_driver.problem_code = 28;
  no_driver.provider.reset();
  model::Device broken = make_gpu();
  broken.problem_code = 43;
  model::Device absent = make_gpu();
  absent.present = false;
  const std::vector<Case> cases{
      {"exact name", make_gpu(), "GeForce RTX 4090"},
      {"name of another product", make_gpu("x", "2684", "NVIDIA GeForce RTX 4080"), std::nullopt},
      {"name in another case, surrounded by blanks", make_gpu("x", "2684", "  nvidia geforce rtx 4090 "), std::nullopt},
      {"alias row", make_gpu("x", "1C03", "NVIDIA GeForce GTX 1060 6GB"), "GeForce GTX 1060"},
      {"alias of another device ID", make_gpu("x", "1C02", "NVIDIA GeForce GTX 1060 6GB"), std::nullopt},
      {"two device IDs", two_ids, std::nullopt},
      {"a truncated device ID", short_id, std::nullopt},
      {"unknown device ID", make_gpu("x", "ABCD", "NVIDIA GeForce RTX 4090"), std::nullopt},
      {"desktop GPU on Windows' driver", on_basic_display(make_gpu()), "GeForce RTX 4090"},
      {"notebook GPU on Windows' driver", on_basic_display(make_gpu("x", "2717")), std::nullopt},
      {"no driver and no provider, any class", no_driver, "GeForce RTX 4090"},
      {"a device with a problem", broken, std::nullopt},
      {"a device not present", absent, std::nullopt},
  };
  for (const Case& c : cases) {
    // A refusal becomes nullopt, so accepted and refused cases share one comparison.
    const auto gpu = geforce_name_for_device(c.device);
    EXPECT_EQ(gpu ? std::optional(gpu->product_name) : std::nullopt, c.product) << c.label;
  }
  EXPECT_EQ(geforce_name_for_device(make_gpu())->series_name, "GeForce RTX 40 Series");
}

// Surrounding blanks go first, then a single "NVIDIA " in exactly this case. The result is not
// trimmed again: of the two blanks in "NVIDIA  GeForce", one goes with the word and the other
// stays.
TEST(GeForceIdentityTest, NormalizesOnlyOneLeadingNvidiaWord) {
  EXPECT_EQ(normalize_nvidia_name("  NVIDIA GeForce RTX 4070 \t"), "GeForce RTX 4070");
  EXPECT_EQ(normalize_nvidia_name("NVIDIA  GeForce"), " GeForce");
  EXPECT_EQ(normalize_nvidia_name("nvidia GeForce"), "nvidia GeForce");
}

// The cases sit on the edges of the covered builds: 19045 and 26399 are answered, 19046 and 26400
// are not. The system name counts as well, since a server with build 22621 is refused, and the
// architecture is compared without regard to case.
TEST(GeForceIdentityTest, MapsOnlyCoveredClientBuilds) {
  struct Case {
    std::uint32_t build;
    std::string os;
    std::string architecture;
    std::string answer;
  };
  const std::vector<Case> cases{
      {22631, "Microsoft Windows 11 Pro", "x64", "Windows 11"},
      {19045, "Microsoft Windows 10 Home", "X64", "Windows 10 64-bit"},
      {26399, "Microsoft Windows 11 Pro", "x64", "Windows 11"},
      {22621, "Microsoft Windows Server 2022", "x64", std::string(kUnrecognizedWindowsText)},
      {22631, "Microsoft Windows 11 Pro", "arm64", std::string(kUnrecognizedWindowsText)},
      {19046, "Microsoft Windows 10 Pro", "x64", std::string(kUncoveredBuildText)},
      {26400, "Microsoft Windows 11 Pro", "x64", std::string(kUncoveredBuildText)},
  };
  for (const Case& c : cases) {
    model::Inventory inventory = make_inventory({}, c.build);
    inventory.machine.os = c.os;
    inventory.machine.architecture = c.architecture;
    const auto name = nvidia_os_name_for_build(inventory);
    // The name and the error text share one column, so each refusal is also checked for its
    // reason.
    EXPECT_EQ(name ? std::string(*name) : name.error().text, c.answer) << c.build << " " << c.os;
  }
}

TEST(GeForceIdentityTest, SelectsPresentNvidiaDisplayAdaptersOnly) {
  model::Device no_driver = make_gpu();
  no_driver.device_class = "Unknown";
  no_driver.problem_code = 28;
  no_driver.provider.reset();
  no_driver.hardware_ids.push_back("PCI\\VEN_10DE&DEV_2684&CC_030000");
  // Copied after the class code was added and then stripped of that last ID, so it differs from
  // no_driver in the class code alone.
  model::Device no_class_code = no_driver;
  no_class_code.hardware_ids.pop_back();
  model::Device other_vendor = make_gpu();
  other_vendor.hardware_ids = {"PCI\\VEN_1002&DEV_744C"};
  model::Device absent = make_gpu();
  absent.present = false;
  EXPECT_TRUE(check_gpu_identity(make_gpu()));
  // Without a driver the display class code stands in for the class.
  EXPECT_TRUE(check_gpu_identity(no_driver));
  EXPECT_FALSE(check_gpu_identity(no_class_code));
  EXPECT_FALSE(check_gpu_identity(other_vendor));
  EXPECT_FALSE(check_gpu_identity(absent));
}

TEST(GeForceIdentityTest, ReviewedModelsNeedADesktopGeForceOnACoveredRelease) {
  // Each refusal below breaks one condition: a notebook GPU on a covered build, then a desktop GPU
  // on build 19046, which is not covered.
  EXPECT_TRUE(reviewed_geforce_models(make_inventory({make_gpu("x", "2685", "NVIDIA GeForce RTX 4090 D")})));
  EXPECT_FALSE(reviewed_geforce_models(make_inventory({make_gpu("x", "2717", "NVIDIA GeForce RTX 4090 Laptop GPU")})));
  EXPECT_FALSE(reviewed_geforce_models(make_inventory({make_gpu()}, 19046)));
  // GeForce GTX 1060 is identified but is not a reviewed model.
  EXPECT_FALSE(reviewed_geforce_models(make_inventory({make_gpu("x", "1C03", "NVIDIA GeForce GTX 1060")})));
}

}  // namespace
}  // namespace quillet::vendors::nvidia
