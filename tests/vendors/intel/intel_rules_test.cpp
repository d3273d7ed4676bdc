/*
 * Checks the Intel rules that need no network: reading and comparing versions, matching ID
 * patterns, turning an offer into an update, looking up the Ethernet table, matching a device to a
 * row and reviewing that match into an offer. The later steps rest on the earlier ones, so a
 * broken version parser also shows up in the review tests. Many tests are tables of cases that
 * start from the valid I225-V and change one aspect. The check time and the kit's facts are passed
 * in as arguments, which keeps the expected IDs reproducible.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "json/record.h"
#include "support/result_text.h"
#include "vendors/intel/intel_ethernet.h"
#include "vendors/intel/intel_fixtures.h"
#include "vendors/intel/intel_offers.h"

namespace quillet::vendors::intel {
namespace {

using test::intel::i225_adapter;
using test::intel::inventory_of;

TEST(IntelVersionTest, ReadsOnlyFourShortDecimalParts) {
  struct Case {
    std::string text;
    std::optional<IntelVersion> version;
  };
  const std::vector<Case> cases = {
      {"31.0.101.5590", IntelVersion{31, 0, 101, 5590}},
      {"1.02.3.4", IntelVersion{1, 2, 3, 4}},
      {"99999.0.0.00000", IntelVersion{99999, 0, 0, 0}},
      {"31.0.101", std::nullopt},
      {"31.0.101.5590.1", std::nullopt},
      {"123456.0.0.0", std::nullopt},
      {"1.2.3.a", std::nullopt},
      {"1. 2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_intel_version(c.text), c.version) << c.text;
  EXPECT_EQ(intel_version_text(IntelVersion{23, 40, 0, 4}), "23.40.0.4");
  // Parts compare as numbers, so 64 is above 7 although the text "64" sorts first. The answer
  // describes the first argument relative to the second; swapping them would turn "newer" into
  // "older".
  EXPECT_EQ(compare_intel_versions(*parse_intel_version("12.19.2.64"), *parse_intel_version("12.19.2.7")), "newer");
  EXPECT_EQ(compare_intel_versions(*parse_intel_version("23.40.0.04"), *parse_intel_version("23.40.0.4")), "same");
}

// A star stands for zero or more hexadecimal digits. It cannot cross an "&", so DEV_27* does not
// reach into a following SUBSYS token, and a pattern without a star does not accept an ID that
// goes on with &REV_1A. Letter case is ignored.
TEST(IntelIdPatternTest, StarsStandForHexadecimalRunsAndTheWholeIdMustMatch) {
  struct Case {
    std::string pattern;
    std::string id;
    bool matches;
  };
  // The last two cases fix the length limit of an ID: the prefix has 17 characters, so 495 more
  // make 512, which passes, and 496 make 513, which does not.
  const std::vector<Case> cases = {
      {"PCI\\VEN_8086&DEV_27*", "PCI\\VEN_8086&DEV_2725", true},
      {"PCI\\VEN_8086&DEV_27*", "PCI\\VEN_8086&DEV_27", true},
      {"PCI\\VEN_8086&DEV_27*", "PCI\\VEN_8086&DEV_2725&SUBSYS_00248086", false},
      {"PCI\\VEN_8086&DEV_2725&SUBSYS_*8086", "PCI\\VEN_8086&DEV_2725&SUBSYS_00248086", true},
      {"PCI\\VEN_8086&DEV_2725", "PCI\\VEN_8086&DEV_2725&REV_1A", false},
      {"PCI\\VEN_8086&DEV_2725", "pci\\ven_8086&dev_2725", true},
      {"PCI\\VEN_8086&DEV_*", "PCI\\VEN_8086&DEV_" + std::string(495, 'A'), true},
      {"PCI\\VEN_8086&DEV_*", "PCI\\VEN_8086&DEV_" + std::string(496, 'A'), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_intel_id_patterns(c.pattern, c.id), c.matches) << c.pattern << " " << c.id;
}

TEST(IntelIdPatternTest, ManyStarsAreMatchedWithoutBacktracking) {
  // A backtracking matcher tries every split of the digits among the stars and
  // would not finish on these; the answers themselves are plain.
  const std::string stars(10'000, '*');
  // "G" is no hexadecimal digit and the ID holds zeros alone, so no split of the digits can
  // succeed.
  EXPECT_FALSE(match_intel_id_patterns(stars + "G", std::string(500, '0')));
  EXPECT_TRUE(match_intel_id_patterns(stars, std::string(500, 'f')));
  // The ID has 4 + 505 + 1 = 510 characters, within the 512 limit, so the refusal comes from "&"
  // meeting "X" and not from the length.
  EXPECT_FALSE(match_intel_id_patterns("PCI\\" + stars + "&", "PCI\\" + std::string(505, '0') + "X"));
}

TEST(IntelCandidateTest, EthernetAndCatalogOffersBecomeDownloadOnlyUpdates) {
  // can_install is set here so that the check below proves the conversion clears it instead of
  // copying it.
  model::VendorUpdateOffer offer{.id = "vendor:intel:abc",
                                 .vendor = "Intel",
                                 .device_ids = {"PCI\\X"},
                                 .title = "Intel Wireless Wi-Fi Drivers 23.90.0.7",
                                 .available_version = "23.90.0.7",
                                 .channel = "intelDsa",
                                 .can_download = true,
                                 .can_install = true,
                                 .caveats = {"One.", "Two.", "Three."}};
  const model::Update catalog = intel_offer_to_candidate(offer);
  // A catalog offer carries no byte count in its record, so the update reports 0 and leaves the
  // driver class open. The caveats are joined with blanks into one note.
  EXPECT_EQ(catalog.size_bytes, 0u);
  EXPECT_EQ(catalog.driver_class, std::nullopt);
  EXPECT_EQ(catalog.note, "One. Two. Three.");
  EXPECT_EQ(catalog.source, "intel-official");
  EXPECT_EQ(catalog.provider, "Intel");
  EXPECT_EQ(catalog.version, "23.90.0.7");
  EXPECT_TRUE(catalog.can_download);
  EXPECT_FALSE(catalog.can_install);
  EXPECT_EQ(catalog.hardware_id, std::nullopt);

  // With nothing but the channel changed, the size and the class "Net" must come from the channel,
  // not from the title or the device IDs.
  offer.channel = "intelEthernet";
  const model::Update ethernet = intel_offer_to_candidate(offer);
  EXPECT_EQ(ethernet.size_bytes, 40'693'420u);
  EXPECT_EQ(ethernet.driver_class, "Net");
}

// The lookup wants the exact key and returns null on a miss. A lower-case spelling of an existing
// key finds nothing, so a caller has to fold the case first; match_intel_ethernet_adapters does
// accept lower-case device IDs.
TEST(IntelEthernetTableTest, HoldsTheReviewedRowsInByteOrder) {
  const auto table = intel_ethernet_adapters();
  ASSERT_EQ(table.size(), kIntelEthernetAdapterCount);
  const IntelEthernetAdapter* e610 = intel_ethernet_adapter_table("PCI\\VEN_8086&DEV_57B1");
  ASSERT_NE(e610, nullptr);
  EXPECT_EQ(e610->adapter_name, "Intel Ethernet Controller E610 for 2.5GBASE-T");
  EXPECT_EQ(e610->inf_path, "PROXGB/Winx64/W11/ixw.inf");
  EXPECT_EQ(e610->cat_path, "PROXGB/Winx64/W11/ixw.cat");
  EXPECT_EQ(e610->driver_version, "1.9.74.0");
  EXPECT_EQ(e610->driver_date, "2026-09-17");
  const IntelEthernetAdapter* i210 = intel_ethernet_adapter_table("PCI\\VEN_8086&DEV_1533&SUBSYS_0003103C");
  ASSERT_NE(i210, nullptr);
  EXPECT_EQ(i210->adapter_name, "Intel Ethernet I210-T1 GbE NIC");
  EXPECT_EQ(i210->driver_version, "14.1.28.0");
  EXPECT_EQ(intel_ethernet_adapter_table("pci\\ven_8086&dev_57b1"), nullptr);
  EXPECT_EQ(intel_ethernet_adapter_table("PCI\\VEN_8086&DEV_57B2"), nullptr);
}

// An Ethernet class code is CC_0200, alone or followed by exactly two hexadecimal digits in either
// case. One or four extra digits fail.
TEST(IntelEthernetTableTest, RecognisesOnlyEthernetClassCodes) {
  for (const char* token : {"CC_0200", "CC_020000", "CC_0200FF", "CC_0200ab"})
    EXPECT_TRUE(is_ethernet_class_code(token));
  for (const char* token : {"CC_0280", "CC_02000", "CC_02000000", "CC_020", "0200", "CC_0200G0"}) {
    EXPECT_FALSE(is_ethernet_class_code(token)) << token;
  }
}

// Turns a null row into an empty name, so the case table below can write "no match" as "".
std::string matched_name(const model::Inventory& inventory, const model::Device& device) {
  const IntelEthernetAdapter* row = match_intel_ethernet_adapters(inventory, device);
  return row ? std::string(row->adapter_name) : std::string();
}

// One contradicting ID is enough to refuse the device: a foreign bus, another subclass, another
// device number or a differing subsystem is not skipped in favour of the IDs that fit. The case of
// 65 hardware IDs is refused although each ID is well formed.
TEST(IntelEthernetMatchTest, AcceptsOnlyWellFormedIntelEthernetIdentities) {
  struct Case {
    const char* what;
    void (*change)(model::Device&);
    std::string adapter;
  };
  const std::vector<Case> cases = {
      {"the I225-V takes its revision row", [](model::Device&) {}, "Intel Ethernet Controller (3) I225-V"},
      {"a compatible subsystem that differs",
       [](model::Device& d) { d.compatible_ids.push_back("PCI\\VEN_8086&DEV_15F3&SUBSYS_12345678"); }, ""},
      {"an ID of another bus", [](model::Device& d) { d.compatible_ids.push_back("USB\\VID_8087&PID_0033"); }, ""},
      {"another subclass", [](model::Device& d) { d.compatible_ids.push_back("PCI\\CC_0280"); }, ""},
      {"another device number", [](model::Device& d) { d.compatible_ids.push_back("PCI\\VEN_8086&DEV_15F2"); }, ""},
      {"no device number in any hardware ID", [](model::Device& d) { d.hardware_ids = {"PCI\\VEN_8086"}; }, ""},
      {"an empty token", [](model::Device& d) { d.hardware_ids.push_back("PCI\\VEN_8086&&DEV_15F3"); }, ""},
      {"lower-case IDs",
       [](model::Device& d) {
         d.hardware_ids = {"pci\\ven_8086&dev_15bc"};
         // The I225-V's compatible IDs name DEV_15F3 and would contradict DEV_15BC, so they have
         // to go.
         d.compatible_ids.clear();
       },
       "Intel Ethernet Connection (7) I219-V"},
      {"a subsystem row wins over the device row",
       [](model::Device& d) {
         // The subsystem decides the result here: DEV_125B with SUBSYS_00018086 is named I226-T1.
         d.hardware_ids = {"PCI\\VEN_8086&DEV_125B&SUBSYS_00018086&REV_04", "PCI\\VEN_8086&DEV_125B"};
         d.compatible_ids = {"PCI\\VEN_8086&DEV_125B&SUBSYS_00018086"};
       },
       "Intel Ethernet Network Adapter I226-T1"},
      {"a compatible subsystem without one in the hardware IDs",
       [](model::Device& d) {
         // The compatible ID is the same as in the case before, but no hardware ID confirms its
         // subsystem. The result is no match, not a fall back to a row for the device number.
         d.hardware_ids = {"PCI\\VEN_8086&DEV_125B"};
         d.compatible_ids = {"PCI\\VEN_8086&DEV_125B&SUBSYS_00018086"};
       },
       ""},
      {"no driver and class Other",
       [](model::Device& d) {
         // Code 28 is Windows' code for a device without an installed driver. It makes class
         // "Other" acceptable; the next case keeps the class without the code and is refused. The
         // version and provider stay set, so the match goes by the code.
         d.problem_code = 28;
         d.device_class = "Other";
       },
       "Intel Ethernet Controller (3) I225-V"},
      {"class Other with a driver", [](model::Device& d) { d.device_class = "Other"; }, ""},
      {"problem code 22", [](model::Device& d) { d.problem_code = 22; }, ""},
      {"not present", [](model::Device& d) { d.present = false; }, ""},
      {"65 hardware IDs", [](model::Device& d) { d.hardware_ids.resize(65, "PCI\\VEN_8086&DEV_15F3"); }, ""},
  };
  for (const Case& c : cases) {
    model::Device device = i225_adapter();
    c.change(device);
    // The inventory holds its own copy of the device, so a match cannot depend on both arguments
    // being the same object.
    EXPECT_EQ(matched_name(inventory_of({device}), device), c.adapter) << c.what;
  }
}

TEST(IntelEthernetMatchTest, RequiresAWindows11X64Client) {
  struct Case {
    std::string os;
    std::uint32_t build;
    std::string architecture;
    bool covered;
  };
  // The name may start with blanks or "Microsoft", but "Windows 11" must end there or be followed
  // by a blank, and "Server" rules it out. Build 22000 is the lowest accepted. Windows 10 fails by
  // its name even with a Windows 11 build number, and the architecture is compared without regard
  // to case.
  const std::vector<Case> cases = {
      {"Windows 11 Pro", 22631, "X64", true},  {"Microsoft Windows 11 Enterprise", 22631, "x64", true},
      {"  Windows 11", 22000, "x64", true},    {"Windows 10 Pro", 22631, "x64", false},
      {"Windows 11Pro", 22631, "x64", false},  {"Windows 11 Server Datacenter", 22631, "x64", false},
      {"Windows 11 Pro", 21999, "x64", false}, {"Windows 11 Pro", 22631, "arm64", false},
  };
  for (const Case& c : cases) {
    model::Inventory inventory = inventory_of({i225_adapter()});
    inventory.machine.os = c.os;
    inventory.machine.build = c.build;
    inventory.machine.architecture = c.architecture;
    EXPECT_EQ(match_intel_ethernet_adapters(inventory, inventory.devices[0]) != nullptr, c.covered) << c.os;
  }
}

// A SHA-512 has 128 hexadecimal digits. The binding test below repeats this text to compute the
// expected offer ID, so both must change together.
IntelEthernetKitFacts test_facts() {
  return IntelEthernetKitFacts{.archive_url = "https://downloadmirror.intel.com/931390/Wired_driver_31.3_x64.zip",
                               .size_bytes = kIntelEthernetArchiveBytes,
                               .sha512 = std::string(128, 'a')};
}

TEST(IntelEthernetReviewTest, TheDriverStateDecidesTheStatus) {
  struct Case {
    const char* what;
    std::optional<std::string> provider;
    std::optional<std::string> version;
    std::uint32_t problem_code;
    std::optional<std::string> status;
  };
  // The I225-V row carries 2.1.5.12.
  const std::vector<Case> cases = {
      {"an older Intel driver", "Intel", "2.1.4.3", 0, "newer"},
      {"the reviewed Intel driver", "Intel Corporation", "2.1.5.12", 0, "same"},
      {"a newer Intel driver", "intel", "2.1.5.99", 0, "older"},
      {"three version parts", "Intel", "2.1.5", 0, "unknown"},
      {"a six-digit part", "Intel", "2.1.5.123456", 0, "unknown"},
      {"Windows' own driver", "microsoft", "1.0.0.0", 0, "unknown"},
      {"no driver", std::nullopt, std::nullopt, 28, "missing"},
      {"no driver, empty provider", "", "", 28, "missing"},
      {"no driver but a version", std::nullopt, "1.0.0.0", 28, std::nullopt},
      {"another provider", "Realtek", "2.1.4.3", 0, std::nullopt},
      {"no provider with a driver", std::nullopt, "2.1.4.3", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    model::Device device = i225_adapter();
    device.provider = c.provider;
    device.driver_version = c.version;
    device.problem_code = c.problem_code;
    auto offer = review_intel_ethernet_kit(inventory_of({device}), device, 1'800'000'000, test_facts());
    // The result has two levels: the outer one tells a failed review from a finished one, the
    // inner one whether there is an offer. A device with a foreign driver is a finished review
    // without an offer.
    ASSERT_TRUE(offer) << c.what;
    ASSERT_EQ(offer->has_value(), c.status.has_value()) << c.what;
    if (!c.status) continue;
    EXPECT_EQ((*offer)->version_status, *c.status) << c.what;
    EXPECT_EQ((*offer)->can_download, *c.status == "newer" || *c.status == "missing") << c.what;
  }
}

TEST(IntelEthernetReviewTest, TheOfferIsBoundToTheArchiveMachineAndDevice) {
  const model::Device device = i225_adapter();
  const model::Inventory inventory = inventory_of({device});
  auto offer = review_intel_ethernet_kit(inventory, device, 1'800'000'000, test_facts());
  ASSERT_TRUE(offer && *offer);
  const model::VendorUpdateOffer& o = **offer;
  // The ID hashes a JSON array of the archive's SHA-512, the row's hardware ID, the row's version,
  // the machine and the device, in this order. The doubled backslash is JSON's escape for one, so
  // a change in how json::write orders or escapes fields changes the IDs.
  const std::string binding = "[\"" + std::string(128, 'a') + "\",\"PCI\\\\VEN_8086&DEV_15F3&REV_03\",\"2.1.5.12\"," +
                              json::write(inventory.machine) + "," + json::write(device) + "]";
  EXPECT_EQ(o.id, "vendor:intel-ethernet:" + base::sha256_hex(binding));
  // The prefix has 22 characters and a SHA-256 in hexadecimal has 64, together 86.
  EXPECT_EQ(o.id.size(), 86u);
  EXPECT_EQ(o.title, "Intel Ethernet Controller (3) I225-V");
  EXPECT_EQ(o.channel, "intelEthernet");
  EXPECT_EQ(o.release_date, "2026-03-24");
  EXPECT_EQ(o.size_display, "40693420 bytes");
  EXPECT_EQ(o.hardware_match, "The signed base INF PRO2500/Winx64/W11/e2fn.inf lists PCI\\VEN_8086&DEV_15F3&REV_03.");
  EXPECT_EQ(o.metadata_url,
            "https://www.intel.com/content/www/us/en/download/727998/"
            "intel-network-adapter-driver-for-microsoft-windows-11.html");
  EXPECT_EQ(o.license_url, o.metadata_url);
  EXPECT_EQ(o.package_url, test_facts().archive_url);
  EXPECT_EQ(o.installed_version, "2.1.4.3");
  EXPECT_EQ(o.checked_at, 1'800'000'000u);
  ASSERT_EQ(o.caveats.size(), 3u);
  EXPECT_EQ(o.caveats[0], "Driver 2.1.5.12 from Intel Ethernet bundle 31.3. The INF DriverVer date is 2026-03-24.");
  EXPECT_FALSE(o.can_install);

  // A new installed driver changes the device record and with it the identity.
  model::Device updated = device;
  updated.driver_version = "2.1.4.4";
  auto again = review_intel_ethernet_kit(inventory_of({updated}), updated, 1'800'000'000, test_facts());
  ASSERT_TRUE(again && *again);
  EXPECT_NE((*again)->id, o.id);

  // A text that is not UTF-8 cannot be written into the binding: a failure, not "no offer".
  model::Inventory broken = inventory;
  // The byte 0xFF occurs in no UTF-8 text. The device is untouched and still matches, so the
  // failure comes from the machine's part of the binding.
  broken.machine.model = "\xFF";
  EXPECT_FALSE(review_intel_ethernet_kit(broken, device, 1, test_facts()));
}

}  // namespace
}  // namespace quillet::vendors::intel
