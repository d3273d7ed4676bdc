/*
 * Pins down which machines OEM discovery accepts and what its lookups return: manufacturer names
 * per vendor, Windows releases by build number, and a catalog address with a size limit per
 * vendor. The acceptance table starts each case from a fresh client_machine, which is itself
 * accepted, and changes one field, so the expected error belongs to that field. The last test ties
 * an offer id to its vendor and the SHA-256 of the package address.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "support/result_text.h"
#include "vendors/oem/oem_machine.h"

namespace quillet::vendors::oem {
namespace {

using test::error_of;

// The blanks around the model are deliberate: the acceptance test expects it back trimmed as
// "Latitude 7490".
model::Machine client_machine() {
  model::Machine machine;
  machine.manufacturer = "Dell Inc.";
  machine.model = "  Latitude 7490 ";
  machine.os = "Microsoft Windows 11 Pro";
  machine.build = 22631;
  machine.architecture = "x64";
  return machine;
}

// The manufacturer is matched as a whole name, trimmed and without regard to case, so "
// hewlett-PACKARD\t" counts as HP but "HP Development" does not. The vendor key is case-sensitive:
// "dell" is refused even beside "Dell Inc.".
TEST(OemMachineTest, RecognizesOnlyTheVendorsOwnManufacturerNames) {
  struct Case {
    std::string manufacturer;
    std::string vendor;
    bool recognized;
  };
  const std::vector<Case> cases = {
      {"Dell Inc.", "Dell", true},
      {"  DELL TECHNOLOGIES INC. ", "Dell", true},
      {"Dell Computer Corporation", "Dell", true},
      {"Dell", "Dell", false},
      {"Dell Inc.", "dell", false},
      {"LENOVO", "Lenovo", true},
      {"Lenovo Group", "Lenovo", false},
      {" hewlett-PACKARD\t", "HP", true},
      {"HP Inc.", "HP", true},
      {"hp", "HP", true},
      {"HP Development", "HP", false},
      {"", "Lenovo", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_vendor_manufacturer(c.manufacturer, c.vendor), c.recognized) << c.manufacturer << " / " << c.vendor;
  }
}

TEST(OemMachineTest, AcceptsOnlyKnownX64ClientReleasesWithAModel) {
  const std::string unsupported(kUnsupportedMachineText);
  const std::string no_model(kUnusableModelText);
  struct Case {
    std::string name;
    void (*change)(model::Machine&);
    std::string error;
  };
  // Builds are looked up exactly, not as a range: 22631 passes and 22635 does not. The long model
  // is 254 letters and 3 blanks, 257 bytes, so the 256-byte limit counts blanks that trimming
  // would remove.
  const std::vector<Case> cases = {
      {"arm64", [](model::Machine& m) { m.architecture = "arm64"; }, unsupported},
      {"X64 in capitals", [](model::Machine& m) { m.architecture = "X64"; }, unsupported},
      {"build 19046", [](model::Machine& m) { m.build = 19046; }, unsupported},
      {"build 22635", [](model::Machine& m) { m.build = 22635; }, unsupported},
      {"server", [](model::Machine& m) { m.os = "Microsoft Windows SERVER 2022"; }, unsupported},
      {"not Windows", [](model::Machine& m) { m.os = "Linux"; }, unsupported},
      {"blank model", [](model::Machine& m) { m.model = " \t "; }, no_model},
      {"model over 256 bytes", [](model::Machine& m) { m.model = std::string(254, 'M') + "   "; }, no_model},
      {"the oldest release", [](model::Machine& m) { m.build = 14393; }, ""},
      {"the newest release", [](model::Machine& m) { m.build = 26200; }, ""},
  };
  for (const Case& c : cases) {
    model::Machine machine = client_machine();
    c.change(machine);
    EXPECT_EQ(error_of(check_oem_discovery_machine(machine)), c.error) << c.name;
  }
  EXPECT_EQ(*check_oem_discovery_machine(client_machine()), "Latitude 7490");
}

TEST(OemMachineTest, NamesEachReleaseAndEndpoint) {
  // Stops the test here if the lookup is empty, because the next lines dereference it.
  ASSERT_TRUE(windows_release(19045));
  EXPECT_EQ(windows_release(19045)->generation, "win10");
  EXPECT_EQ(windows_release(19045)->release, "22H2");
  EXPECT_EQ(windows_release(26100)->generation, "win11");
  EXPECT_EQ(windows_release(26100)->release, "24H2");
  EXPECT_FALSE(windows_release(0));

  EXPECT_EQ(catalog_endpoint("Dell")->url, "https://downloads.dell.com/catalog/DriverPackCatalog.cab");
  EXPECT_EQ(catalog_endpoint("Dell")->size_limit, 4'194'304U);
  EXPECT_FALSE(catalog_endpoint("Lenovo")->cabinet);
  EXPECT_EQ(catalog_endpoint("Lenovo")->size_limit, 8'388'608U);
  EXPECT_TRUE(catalog_endpoint("HP")->cabinet);
  EXPECT_FALSE(catalog_endpoint("hp"));
}

TEST(OemMachineTest, OfferIdentityIsTheVendorAndTheAddressDigest) {
  const std::string address = "https://dl.dell.com/FOLDER01/1/pack.cab";
  EXPECT_EQ(provider_offer_id("Dell", address), "provider:dell:" + base::sha256_hex(address));
  EXPECT_EQ(provider_offer_id("Dell", address), provider_offer_id("Dell", address));
  // The vendor is lower-cased in the id, and "provider:hp:" is 12 characters long.
  EXPECT_EQ(provider_offer_id("HP", address).substr(0, 12), "provider:hp:");
  EXPECT_NE(provider_offer_id("Dell", address), provider_offer_id("Dell", address + "x"));
}

}  // namespace
}  // namespace quillet::vendors::oem
