/*
 * Runs tables of inputs through the small parsers for hardware IDs, Models decorations, driver
 * versions, DriverVer, catalogs and install sections. A row gives the parsed value or the exact
 * refusal text, and an empty error means success, so rewording a refusal in a parser also means
 * changing its row. The string parsers are called directly. Catalog and install-section selection
 * work on sectioned text, so their rows first pass through sections_of.
 */
#include "vendors/nvidia/nvidia_inf_directives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "support/result_text.h"

namespace quillet::vendors::nvidia {
namespace {

using test::error_of;

NvidiaInfSections sections_of(std::string_view text) {
  // The clock stands still, so the deadline is not reached, and the null argument leaves the
  // budget without a cancel flag. Because value() is taken at once, a row's text has to be well
  // formed at section level; a refusal from sectioning could not be compared with the row's error.
  base::ManualClock clock;
  return split_nvidia_inf_sections(text, InfInspectionBudget::start(clock, nullptr)).value();
}

// A valid ID has the vendor, a four-digit device and then optional SUBSYS and REV parts in either
// order, in upper or lower case. A stray & that leaves an empty part, a repeated SUBSYS, a short
// value such as DEV_268 or REV_A, or a class-code part such as CC_030000 makes the whole ID
// invalid.
TEST(NvidiaPciIdTest, OnlyNvidiaIdsWithKnownComponentsAreValid) {
  struct Case {
    std::string id;
    bool valid;
  };
  const std::vector<Case> cases{
      {"PCI\\VEN_10DE&DEV_2684", true},
      {"PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1", true},
      {"PCI\\VEN_10DE&DEV_2684&REV_A1&SUBSYS_16F110DE", true},
      {"pci\\ven_10de&dev_2684&rev_a1", true},
      {"PCI\\VEN_10DE&DEV_2684&CC_030000", false},
      {"PCI\\VEN_1002&DEV_744C", false},
      {"PCI\\VEN_10DE&DEV_268&SUBSYS_16F110DE", false},
      {"PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&SUBSYS_16F110DE", false},
      {"PCI\\VEN_10DE&DEV_2684&", false},
      {"PCI\\VEN_10DE&DEV_2684&&REV_A1", false},
      {"PCI\\VEN_10DE&DEV_2684&REVA1", false},
      {"PCI\\VEN_10DE&DEV_2684&REV_A", false},
      {"PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110D", false},
      {"PCI\\VEN_10DE&DEV_", false},
  };
  for (const Case& each : cases) EXPECT_EQ(is_valid_pci_hardware_id(each.id), each.valid) << each.id;

  // One fitting ID is enough, wherever it stands in the list: the first entry has no SUBSYS part,
  // and the lower-case second one decides.
  EXPECT_TRUE(has_subsystem_specific_nvidia_id(
      std::vector<std::string>{"PCI\\VEN_10DE&DEV_2684", "pci\\ven_10de&dev_2684&subsys_16f110de"}));
  // A SUBSYS part does not count when the ID around it is refused. CC_0300 spoils the second entry
  // here, so the list has no subsystem-specific ID left.
  EXPECT_FALSE(has_subsystem_specific_nvidia_id(
      std::vector<std::string>{"PCI\\VEN_10DE&DEV_2684", "PCI\\VEN_10DE&DEV_2684&CC_0300&SUBSYS_16F110DE"}));
  // The search steps over REV_A1 to reach the SUBSYS part, and an ID without one gives nullopt
  // rather than an empty string.
  EXPECT_EQ(next_subsys_component("PCI\\VEN_10DE&DEV_2684&REV_A1&SUBSYS_16F110DE"), "SUBSYS_16F110DE");
  EXPECT_EQ(next_subsys_component("PCI\\VEN_10DE&DEV_2684&REV_A1"), std::nullopt);
}

// A decoration applies when the client's build reaches its minimum and its OS version is not above
// 10.0. With minimum 22000, build 22000 applies and 21999 does not; 9.0 applies even to build 0,
// while 10.1 and 11.0 never apply, however high the build.
TEST(NvidiaModelsDecorationTest, OnlyX64DecorationsForThisClientApply) {
  struct Case {
    std::string decoration;
    std::uint32_t build;
    ModelsDecoration expected;
    std::string error;
  };
  // Entries for x86 and ARM64 are passed over without reading the rest, which is why
  // "ntarm64.bogus" is not an error. For x64 the rest must parse: a minimum build is refused after
  // 6.1 and when it is 10240, while 14310 is accepted.
  const std::vector<Case> cases{
      {"NTamd64.10.0...22000", 22631, {true, 10, 0, 22000}, ""},
      {"NTAMD64.10.0...26100", 22631, {false, 10, 0, 26100}, ""},
      {"ntamd64.10.0...22000", 22000, {true, 10, 0, 22000}, ""},
      {"ntamd64.10.0...22000", 21999, {false, 10, 0, 22000}, ""},
      {"NTamd64.6.1", 22631, {true, 6, 1, 0}, ""},
      {"ntamd64.9.0", 0, {true, 9, 0, 0}, ""},
      {"ntamd64.11.0", 4'000'000'000, {false, 11, 0, 0}, ""},
      {"ntamd64.10.1", 22631, {false, 10, 1, 0}, ""},
      {"ntamd64", 22631, {true, 0, 0, 0}, ""},
      {"NTx86.10.0...99999.9", 22631, {}, ""},
      {"ntarm64.bogus", 22631, {}, ""},
      {"nt", 22631, {}, "Unsupported NVIDIA Models architecture"},
      {"ntamd64x", 22631, {}, "Unsupported NVIDIA Models architecture"},
      {"NTamd64.10.0.1..22000", 22631, {}, "Unsupported NVIDIA Models product or suite decoration"},
      {"NTamd64.6.1...22000", 22631, {}, "Unsupported NVIDIA Models product or suite decoration"},
      {"NTamd64.10.0...10240", 22631, {}, "Unsupported NVIDIA Models minimum build"},
      {"NTamd64.10.0...14310", 22631, {true, 10, 0, 14310}, ""},
      {"NTamd64.10", 22631, {}, "Unsupported NVIDIA Models OS decoration"},
      {"ntamd64.10.0...22000.1", 22631, {}, "Unsupported NVIDIA Models OS decoration"},
      {"NTamd64.10.0...", 22631, {}, "Invalid NVIDIA Models OS number"},
      {"NTamd64.10.0...4294967296", 22631, {}, "NVIDIA Models OS number overflow"},
      {"NTamd64.10.0...12345678901", 22631, {}, "Invalid NVIDIA Models OS number"},
      {"NTamd64.+1.0", 22631, {}, "Invalid NVIDIA Models OS number"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.decoration);
    const auto decoration = parse_models_decoration(each.decoration, each.build);
    EXPECT_EQ(error_of(decoration), each.error);
    // The numbers are compared just for rows expected to apply. For the others the flag alone
    // matters, so the 26100 in a row marked false describes the input and is not checked.
    if (decoration && each.expected.applicable) {
      EXPECT_EQ(*decoration, each.expected);
    }
    if (decoration) {
      EXPECT_EQ(decoration->applicable, each.expected.applicable);
    }
  }
  // The largest 32-bit value still fits. One more, 4294967296, is reported as overflow in the
  // table above, while the eleven digits of 12345678901 are already refused as an invalid number.
  EXPECT_EQ(parse_models_os_number("4294967295").value(), 4'294'967'295u);
}

TEST(NvidiaDriverVersionTest, NvidiaFormAndReleaseText) {
  EXPECT_EQ(parse_dotted_version4("32.0.15.8157"), (DriverVersion4{32, 0, 15, 8157}));
  // A component may have leading zeros up to five digits in total, and 65535 is the highest value.
  // So 00001 reads as 1, while 65536 and the six-digit 123456 below are refused.
  EXPECT_EQ(parse_dotted_version4("65535.0.0.00001"), (DriverVersion4{65535, 0, 0, 1}));
  for (const char* bad : {"32.0.15.65536", "32.0.15.8157.1", "32.0.15", "+32.0.15.1", "32..15.1", "32.0.15.123456"}) {
    EXPECT_EQ(parse_dotted_version4(bad), std::nullopt) << bad;
  }
  // The release is the last digit of the third component followed by the four digits of the
  // fourth, with a point before the final two: 15 and 8157 give 58157, hence 581.57. Leading zeros
  // count, so 16 and 0095 give 600.95.
  EXPECT_EQ(nvidia_display_version("32.0.15.8157"), "581.57");
  EXPECT_EQ(nvidia_display_version("32.0.16.0095"), "600.95");
  EXPECT_EQ(nvidia_display_version("31.0.15.1000"), "510.00");
  // Outside the known pattern there is no release text at all: a first component of 30, a second
  // of 1, a third of 14 or a five-digit fourth gives nullopt.
  for (const char* other : {"30.0.15.8157", "32.1.15.8157", "32.0.14.8157", "32.0.15.10000"}) {
    EXPECT_EQ(nvidia_display_version(other), std::nullopt) << other;
  }
}

// DriverVer takes exactly two fields, a date and a four-part version. The date is month first and
// comes back as year-month-day, so 10/03/2025 becomes 2025-10-03.
TEST(NvidiaDriverVerTest, DateAndVersionAreBothChecked) {
  struct Case {
    std::string value;
    NvidiaDriverVer expected;
    std::string error;
  };
  // Form and calendar are refused with different texts. Single digits, mixed separators or a
  // leading year break the form; 02/30, month 13 and day 00 fit the form but are no real dates.
  // The year 2000 is a leap year because 400 divides it, 2100 is not, and 1999 is refused although
  // it is a real year.
  const std::vector<Case> cases{
      {"10/03/2025, 32.0.15.8157", {"2025-10-03", "32.0.15.8157"}, ""},
      {"10-03-2025,32.0.15.8157", {"2025-10-03", "32.0.15.8157"}, ""},
      {"\"02/29/2000\", \"32.0.15.8157\"", {"2000-02-29", "32.0.15.8157"}, ""},
      {"10/03/2025", {}, "Invalid NVIDIA INF DriverVer"},
      {"10/03/2025, 32.0.15.65536", {}, "Invalid NVIDIA INF DriverVer"},
      {"10/03/2025, 32.0.15.8157.1", {}, "Invalid NVIDIA INF DriverVer"},
      {"10/03/2025, 32.0.15.8157, x", {}, "Invalid NVIDIA INF DriverVer"},
      {"1/3/2025, 32.0.15.8157", {}, "Invalid NVIDIA INF DriverVer date"},
      {"10/03-2025, 32.0.15.8157", {}, "Invalid NVIDIA INF DriverVer date"},
      {"2025/10/03, 32.0.15.8157", {}, "Invalid NVIDIA INF DriverVer date"},
      {"02/29/2100, 32.0.15.8157", {}, "Invalid NVIDIA driver calendar date"},
      {"02/30/2024, 32.0.15.8157", {}, "Invalid NVIDIA driver calendar date"},
      {"13/01/2024, 32.0.15.8157", {}, "Invalid NVIDIA driver calendar date"},
      {"01/00/2024, 32.0.15.8157", {}, "Invalid NVIDIA driver calendar date"},
      {"01/01/1999, 32.0.15.8157", {}, "Invalid NVIDIA driver calendar date"},
      {"\"10/03/2025, 32.0.15.8157", {}, "Unbalanced NVIDIA INF fields"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.value);
    const auto driver_ver = parse_nvidia_driver_ver(each.value);
    EXPECT_EQ(error_of(driver_ver), each.error);
    if (driver_ver) {
      EXPECT_EQ(*driver_ver, each.expected);
    }
  }
}

// The .NTamd64 entry and the .NT entry each win over a plain CatalogFile, whatever their order in
// the section. The choice also reports the lower-cased key it came from, while the file name keeps
// its spelling.
TEST(NvidiaCatalogFileTest, TheX64CatalogIsChosenAndItsNameJudged) {
  struct Case {
    std::string version;
    InfCatalogChoice expected;
    std::string error;
  };
  // Names that Windows reserves for devices are refused even with an extension, as in com1.cat and
  // NUL.x.cat, but com10.cat is an ordinary name. Spaces, path parts, an empty stem and a last
  // extension other than .cat are refused too.
  const std::vector<Case> cases{
      {"CatalogFile = nv_dispi.cat", {"nv_dispi.cat", "catalogfile"}, ""},
      {"CatalogFile.NTamd64 = NV_DISPI.CAT\nCatalogFile = other.cat", {"NV_DISPI.CAT", "catalogfile.ntamd64"}, ""},
      {"CatalogFile.NT = \"nv.cat\"\nCatalogFile = other.cat", {"nv.cat", "catalogfile.nt"}, ""},
      {"CatalogFile.NTx86 = nv.cat", {}, "NVIDIA INF has no catalog for this architecture"},
      {"CatalogFile.NTarm64 = nv.cat", {}, "NVIDIA INF has no catalog for this architecture"},
      {"CatalogFile.NTamd64.10.0 = x.cat", {}, "Unknown NVIDIA INF catalog decoration"},
      {"CatalogFile.NTamd64 = a.cat\nCatalogFile.NTamd64 = b.cat", {}, "NVIDIA INF field is duplicated"},
      {"DriverPackageType\nCatalogFile = nv.cat", {}, "NVIDIA INF metadata contains a non-assignment"},
      {"CatalogFile = nv disp.cat", {}, "Unsafe NVIDIA INF catalog filename"},
      {"CatalogFile = ..\\nv.cat", {}, "Unsafe NVIDIA INF catalog filename"},
      {"CatalogFile = nv.cat.txt", {}, "Unsafe NVIDIA INF catalog filename"},
      {"CatalogFile = com1.cat", {}, "Unsafe NVIDIA INF catalog filename"},
      {"CatalogFile = NUL.x.cat", {}, "Unsafe NVIDIA INF catalog filename"},
      {"CatalogFile = com10.cat", {"com10.cat", "catalogfile"}, ""},
      {"CatalogFile = .cat", {}, "Unsafe NVIDIA INF catalog filename"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.version);
    // The heading is added here, so a row holds just the lines of the Version section.
    const auto choice = select_inf_catalog(sections_of("[Version]\n" + each.version));
    EXPECT_EQ(error_of(choice), each.error);
    if (choice) {
      EXPECT_EQ(*choice, each.expected);
    }
  }
  // A missing Version section has its own refusal, distinct from a Version section that names no
  // catalog for x64.
  EXPECT_EQ(error_of(select_inf_catalog(sections_of("[Strings]"))), "Missing NVIDIA INF Version");
}

// The reference from a Models row is matched against section names in the order .NTamd64, .NT,
// then plain. The result is the lower-cased section name, because that is how sections are stored.
TEST(NvidiaDdinstallTest, TheX64SectionIsPreferredAndOsDecorationsRefused) {
  struct Case {
    std::string sections;
    std::string reference;
    std::string section_or_error;
  };
  // Suffixes such as .HW mark companion sections and are not candidates, so Section012.HW alone
  // leaves the reference unresolved. An OS version after .NTamd64, or even a bare trailing dot, is
  // refused although a plain section is present. Section0120 shows that a shared prefix is no
  // match.
  const std::vector<Case> cases{
      {"[Section012.NTamd64]\n[Section012]\n[Section012.nt]", "Section012", "section012.ntamd64"},
      {"[Section012.NT]\n[Section012]\n[Section012.NTamd64.HW]", "Section012", "section012.nt"},
      {"[Section012]\n[Section012.HW]\n[Section012.NTx86]", "Section012", "section012"},
      {"[Section012.NTamd64.10.0]\n[Section012]", "Section012", "OS-decorated NVIDIA DDInstall is unsupported"},
      {"[Section012.NTamd64.]\n[Section012]", "Section012", "OS-decorated NVIDIA DDInstall is unsupported"},
      {"[Section012.nthw]\n[Section012]", "Section012", "Unsupported NVIDIA DDInstall decoration"},
      {"[Section012.HW]", "Section012", "NVIDIA selected DDInstall section is missing"},
      {"[Section0120]", "Section012", "NVIDIA selected DDInstall section is missing"},
      {"[a]", "Section 012", "Invalid NVIDIA DDInstall reference"},
      {"[a]", "", "Invalid NVIDIA DDInstall reference"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.sections);
    const auto section = resolve_ddinstall_section(sections_of(each.sections), each.reference);
    // The last column holds the section name for a row that resolves and the refusal text for one
    // that does not.
    EXPECT_EQ(section ? *section : section.error().text, each.section_or_error);
  }
}

}  // namespace
}  // namespace quillet::vendors::nvidia
