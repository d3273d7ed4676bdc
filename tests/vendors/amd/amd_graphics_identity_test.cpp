/*
 * Pins down which AMD products are recognised in a machine inventory. The main table rebuilds the
 * fixture desktop for each case, applies one change and compares the product names in order, so a
 * case shows both what is dropped and what stays. The two later tests look at the identified
 * records themselves, at the name lookups behind them, and at the grammar of the text that follows
 * the vendor and device part of a PCI hardware ID.
 */
#include "vendors/amd/amd_graphics_identity.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vendors/amd/amd_graphics_fixtures.h"

namespace quillet::vendors::amd {
namespace {

using test_fixtures::desktop_inventory;
using test_fixtures::ryzen_processor;

// The order of the result is kept, so comparing it with an expected vector also checks that
// integrated graphics come before the card. The names are copied into owned strings because the
// identification result ends with the loop.
std::vector<std::string> product_names(const model::Inventory& inventory) {
  std::vector<std::string> names;
  for (const AmdGraphicsProduct& product : identify_amd_graphics_products(inventory))
    names.emplace_back(product.product_name);
  return names;
}

// A Ryzen 9000 desktop with its integrated graphics and an RX 7600 on the
// basic display driver identifies both, integrated graphics first; each change
// below removes exactly the product it names.
TEST(AmdGraphicsIdentity, RecognisesOnlyExactlyReviewedProducts) {
  using Change = std::function<void(model::Inventory&)>;
  // The change runs on a fresh fixture desktop, and expected holds the names that must remain
  // afterwards, in order.
  struct Case {
    const char* label;
    Change change;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> both{"AMD Ryzen 7 9800X3D", "AMD Radeon RX 7600"};
  const std::vector<std::string> card{"AMD Radeon RX 7600"};
  const std::vector<std::string> integrated{"AMD Ryzen 7 9800X3D"};
  const std::vector<std::string> none{};
  // Returns a reference into the devices vector, which a later push_back may invalidate; the cases
  // that add a device therefore copy the record first. The identifier must match exactly, and a
  // missing one throws, so a case can't pass by changing nothing.
  auto device = [](model::Inventory& inventory, std::string_view id) -> model::Device& {
    for (model::Device& candidate : inventory.devices) {
      if (candidate.id == id) return candidate;
    }
    throw std::logic_error("no such fixture device");
  };
  // The change lambdas capture these strings and the device helper by reference, so they have to
  // be declared in the same scope as the table and before it.
  const std::string gpu(test_fixtures::kRadeonId);
  const std::string igpu(test_fixtures::kIntegratedId);
  // The build cases fix the range from both ends: 26100 and 26399 pass, while 19045 and 26400
  // leave nothing. Machine-wide faults such as a server edition or arm64 remove both products,
  // whereas device faults remove just one.
  const std::vector<Case> cases{
      {"as built", [](model::Inventory&) {}, both},
      {"a battery (a laptop) leaves the card out",
       [](model::Inventory& inv) {
         // PNP0C0A is the ACPI identifier of a battery. Its presence drops the card but not the
         // integrated graphics, so the two products have separate machine rules.
         inv.devices.push_back({.id = "ACPI\\PNP0C0A\\1", .name = "Battery", .hardware_ids = {"ACPI\\PNP0C0A"}});
       },
       integrated},
      {"build 26100", [](model::Inventory& inv) { inv.machine.build = 26100; }, both},
      {"preview build 26399", [](model::Inventory& inv) { inv.machine.build = 26399; }, both},
      {"build 26400", [](model::Inventory& inv) { inv.machine.build = 26400; }, none},
      {"build 19045", [](model::Inventory& inv) { inv.machine.build = 19045; }, none},
      {"a server edition", [](model::Inventory& inv) { inv.machine.os = "Windows 11 Server Datacenter"; }, none},
      {"Windows 10", [](model::Inventory& inv) { inv.machine.os = "Microsoft Windows 10 Pro"; }, none},
      {"an Apple machine", [](model::Inventory& inv) { inv.machine.manufacturer = "Apple Inc."; }, none},
      {"arm64", [](model::Inventory& inv) { inv.machine.architecture = "arm64"; }, none},
      {"architecture in upper case", [](model::Inventory& inv) { inv.machine.architecture = "X64"; }, both},
      {"a second RX 7600",
       [&](model::Inventory& inv) {
         // The twin gets its own identifier, so the case tests two present cards and not a
         // repeated record. With two candidates neither is chosen.
         model::Device twin = device(inv, gpu);
         twin.id += "2";
         inv.devices.push_back(twin);
       },
       integrated},
      {"an RX 9070 XT beside the RX 7600",
       [&](model::Inventory& inv) {
         // The copy keeps the RX 7600 name and driver data and changes just the identifier and
         // hardware ID, so a second AMD display device of another model is enough to drop the
         // card.
         model::Device other = device(inv, gpu);
         other.id = "PCI\\VEN_1002&DEV_7550\\1";
         other.hardware_ids = {"PCI\\VEN_1002&DEV_7550&CC_0300"};
         inv.devices.push_back(other);
       },
       integrated},
      {"a second card that is not present is passed over",
       [&](model::Inventory& inv) {
         model::Device twin = device(inv, gpu);
         twin.id += "2";
         // Absence is the one difference from the twin case above that drops the card, so
         // candidates are counted among present devices.
         twin.present = false;
         inv.devices.push_back(twin);
       },
       both},
      {"card unsigned with an AMD provider",
       [&](model::Inventory& inv) {
         // An AMD provider counts only together with a signed driver; the next case repeats this
         // provider with the signature set and keeps the card.
         device(inv, gpu).provider = "Advanced Micro Devices, Inc.";
         device(inv, gpu).is_signed = false;
       },
       integrated},
      {"card signed with an AMD provider",
       [&](model::Inventory& inv) {
         device(inv, gpu).provider = "Advanced Micro Devices, Inc.";
         device(inv, gpu).is_signed = true;
       },
       both},
      {"a workstation card",
       [&](model::Inventory& inv) {
         // A signed AMD driver is set first so that the device name is the remaining reason for
         // refusal.
         device(inv, gpu).provider = "AMD";
         device(inv, gpu).is_signed = true;
         device(inv, gpu).name = "AMD Radeon PRO W7600";
       },
       integrated},
      {"a provider named in lower case is no AMD provider",
       [&](model::Inventory& inv) { device(inv, gpu).provider = "amd"; }, integrated},
      {"no driver with problem code 28",
       [&](model::Inventory& inv) {
         // Problem code 28 is Windows' code for a device without an installed driver, so it agrees
         // with the empty provider and the card stays. The next case has the same empty provider
         // with code 0, which doesn't explain it, and is refused.
         device(inv, gpu).provider.reset();
         device(inv, gpu).problem_code = 28;
       },
       both},
      {"no driver with problem code 0",
       [&](model::Inventory& inv) {
         device(inv, gpu).provider.reset();
         device(inv, gpu).problem_code = 0;
       },
       integrated},
      {"subsystem and revision suffixes",
       [&](model::Inventory& inv) {
         // The class code may come from a different hardware ID than the subsystem and revision,
         // and may have four or six digits.
         device(inv, gpu).hardware_ids = {"PCI\\VEN_1002&DEV_7480&SUBSYS_12345678&REV_C0",
                                          "PCI\\VEN_1002&DEV_7480&CC_030000"};
       },
       both},
      {"a repeated key",
       [&](model::Inventory& inv) { device(inv, gpu).hardware_ids.push_back("PCI\\VEN_1002&DEV_7480&REV_C0&REV_C1"); },
       integrated},
      {"another class code",
       [&](model::Inventory& inv) { device(inv, gpu).hardware_ids.push_back("PCI\\VEN_1002&DEV_7480&CC_0380"); },
       integrated},
      {"no class-code ID",
       [&](model::Inventory& inv) { device(inv, gpu).hardware_ids = {"PCI\\VEN_1002&DEV_7480&REV_C0"}; }, integrated},
      {"a device with the card's identifier in other case",
       [&](model::Inventory& inv) {
         // The added record sets just an identifier and a name. The clash alone drops the card, so
         // identifiers are compared without regard to case when looking for duplicates.
         inv.devices.push_back({.id = "pci\\ven_1002&dev_7480\\4&2b4e9e2f&0&0008", .name = "Other"});
       },
       integrated},
      {"processor name with a trailing space",
       [](model::Inventory& inv) { inv.devices[0].name = "AMD Ryzen 7 9800X3D 8-Core Processor "; }, both},
      {"processor name with Radeon Graphics",
       [](model::Inventory& inv) { inv.devices[0].name = "AMD Ryzen 7 9800X3D 8-Core Processor with Radeon Graphics"; },
       card},
      {"processor with the other series' hardware ID",
       [](model::Inventory& inv) { inv.devices[0].hardware_ids = {"ACPI\\AuthenticAMD_-_AMD64_Family_25_Model_97"}; },
       card},
      {"129 identical processors",
       [](model::Inventory& inv) {
         // The fixture already holds one processor, so adding 128 makes 129, one over the limit.
         // Integrated graphics depend on the processor and are lost; the card doesn't and stays.
         for (int i = 0; i < 128; ++i) inv.devices.push_back(ryzen_processor("ACPI\\CPU\\" + std::to_string(i + 1)));
       },
       card},
      {"128 identical processors",
       [](model::Inventory& inv) {
         // 127 added to the fixture's one gives 128, the largest accepted number.
         for (int i = 0; i < 127; ++i) inv.devices.push_back(ryzen_processor("ACPI\\CPU\\" + std::to_string(i + 1)));
       },
       both},
      {"integrated graphics with another name",
       [&](model::Inventory& inv) { device(inv, igpu).name = "AMD Radeon Graphics"; }, card},
      {"integrated graphics with a problem", [&](model::Inventory& inv) { device(inv, igpu).problem_code = 43; }, card},
      {"integrated graphics from Microsoft", [&](model::Inventory& inv) { device(inv, igpu).provider = "Microsoft"; },
       card},
      {"two integrated graphics candidates",
       [&](model::Inventory& inv) {
         model::Device twin = device(inv, igpu);
         twin.id += "2";
         inv.devices.push_back(twin);
       },
       card},
      {"an integrated graphics ID with an unknown part",
       [&](model::Inventory& inv) { device(inv, igpu).hardware_ids.push_back("PCI\\VEN_1002&DEV_13C0&FUNC_01"); },
       card},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no change carries over into the next.
    model::Inventory inventory = desktop_inventory();
    c.change(inventory);
    EXPECT_EQ(product_names(inventory), c.expected) << c.label;
  }
}

TEST(AmdGraphicsIdentity, KeepsTheCardRowAndTheDevice) {
  const auto products = identify_amd_graphics_products(desktop_inventory());
  // Stops the test before the indexing below if either product is missing.
  ASSERT_EQ(products.size(), 2u);
  EXPECT_FALSE(products[0].radeon);
  EXPECT_EQ(products[0].device.id, test_fixtures::kIntegratedId);
  // The card row is set for the card and empty for integrated graphics, so it has to be tested
  // before it is dereferenced.
  ASSERT_TRUE(products[1].radeon);
  EXPECT_EQ(products[1].radeon->model, "7600");
  EXPECT_EQ(products[1].device.id, test_fixtures::kRadeonId);
  // The RX 6650 XT is listed under the 6600 model in the notes.
  EXPECT_EQ(find_radeon_product("AMD Radeon RX 6650 XT")->model, "6600");
  // The name lookup is case-sensitive; the same name in AMD's own spelling is found just above.
  EXPECT_FALSE(find_radeon_product("amd radeon rx 6650 xt"));
  EXPECT_EQ(ryzen_graphics_identity("AMD Ryzen 5 7600X3D")->graphics_prefix, "PCI\\VEN_1002&DEV_164E");
  EXPECT_FALSE(ryzen_graphics_identity("AMD Ryzen 5 8600G"));
}

// The accepted forms are parts joined by ampersands, each key used at most once: CC with 0300 or
// 030000, REV with two hexadecimal digits, SUBSYS with eight. Digits may be in either case, but an
// empty text, an empty last part or an unknown key is refused.
TEST(AmdGraphicsIdentity, ReadsPciIdSuffixes) {
  struct Case {
    std::string_view text;
    bool accepted;
  };
  const Case cases[] = {
      {"CC_0300", true},
      {"CC_030000", true},
      {"REV_c1", true},
      {"SUBSYS_0123abCD", true},
      {"SUBSYS_1234&REV_C0", false},
      {"", false},
      {"CC_0300&", false},
      {"REV_C0&REV_C1", false},
      {"CC_0380", false},
      {"REV_C", false},
      {"REV_GG", false},
      {"DEV_7480", false},
      {"REV", false},
      {"SUBSYS_12345678&REV_C0&CC_0300", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_amd_pci_id_suffix(c.text), c.accepted) << c.text;
}

}  // namespace
}  // namespace quillet::vendors::amd
