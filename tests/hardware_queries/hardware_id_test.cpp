/*
 * Pins down how hardware IDs are sorted into invalid, unsupported, excluded and searchable, and
 * which rank and kind the searchable ones get. One parameterized test sends each row of the suites
 * through the full classifier and the rank-only one, then repeats searchable IDs in lower case.
 * Separate tests cover the parsers that take a whole ID, the setup-class check for software
 * components and the ASCII-only case folding. The tests share no mutable state, so rows can be
 * added without regard to order.
 */
#include "hardware_queries/hardware_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::hardware_queries {
namespace {

using Outcome = HardwareIdOutcome;
using Kind = IdentityKind;

// Rank and kind are compared only when the outcome is searchable, so other rows leave them out. A
// searchable row without a kind still asserts Kind::pci, which the PCI suite relies on.
struct ClassifyCase {
  std::string id;
  Outcome outcome;
  std::uint16_t rank = 0;
  Kind kind = Kind::pci;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClassifyCase; failures then show the ID instead of raw bytes.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << '"' << c.id << '"'; }

class ClassifyHardwareIdTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyHardwareIdTest, GivesTheOutcomeRankAndKindOfItsForm) {
  const ClassifyCase& c = GetParam();
  const HardwareIdClassification result = classify_hardware_id(c.id);
  // Stops here on a wrong outcome, since the rank, kind and text checks below make sense only for
  // the expected one.
  ASSERT_EQ(result.outcome, c.outcome);
  // The rank-only answer used on hot paths must agree with the full classification.
  const HardwareIdRank ranked = rank_hardware_id(c.id);
  EXPECT_EQ(ranked.outcome, c.outcome);
  // The lower-case pass below is therefore reached by searchable rows only; excluded IDs in lower
  // case need rows of their own, such as root\vid.
  if (c.outcome != Outcome::searchable) return;
  EXPECT_EQ(ranked.rank, c.rank);
  EXPECT_EQ(ranked.kind, c.kind);
  EXPECT_EQ(result.searchable.rank, c.rank);
  EXPECT_EQ(result.searchable.kind, c.kind);
  EXPECT_EQ(result.searchable.text, to_ascii_uppercase_string(c.id));
  // Folding is the only normalization: the same ID in lower case classifies alike.
  const HardwareIdClassification lower = classify_hardware_id([&] {
    std::string text = c.id;
    // The cast to unsigned char is needed because std::tolower has undefined behavior for negative
    // values other than EOF, which a signed char can hold.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  }());
  EXPECT_EQ(lower.outcome, Outcome::searchable);
  EXPECT_EQ(lower.searchable.text, result.searchable.text);
  EXPECT_EQ(lower.searchable.rank, c.rank);
}

const std::string kLongPciPrefix = "PCI\\VEN_8086&DEV_1234&SUBSYS_";

INSTANTIATE_TEST_SUITE_P(CharactersAndLength, ClassifyHardwareIdTest,
                         testing::Values(ClassifyCase{"", Outcome::invalid},
                                         ClassifyCase{"PCI\\VEN_8086 &DEV_1234", Outcome::invalid},
                                         ClassifyCase{"PCI\\VEN_8086\t&DEV_1234", Outcome::invalid},
                                         ClassifyCase{"PCI\\VEN_8086&DEV_1234\x01", Outcome::invalid},
                                         ClassifyCase{"PCI\\VEN_8086&DEV_\xC3\xA9"
                                                      "1234",
                                                      Outcome::invalid},
                                         ClassifyCase{"PCI\\VEN_8086&DEV_1234\x7F", Outcome::invalid},
                                         // 200 visible characters are classified; 201 are not.
                                         ClassifyCase{"XYZ\\" + std::string(196, 'A'), Outcome::unsupported},
                                         ClassifyCase{"XYZ\\" + std::string(197, 'A'), Outcome::invalid},
                                         ClassifyCase{std::string(2048, 'A'), Outcome::invalid},
                                         ClassifyCase{std::string(2049, 'A'), Outcome::invalid}));

INSTANTIATE_TEST_SUITE_P(
    ReservedAndStructure, ClassifyHardwareIdTest,
    testing::Values(
        ClassifyCase{"root\\vid", Outcome::excluded}, ClassifyCase{"ROOT\\VID2", Outcome::unsupported},
        ClassifyCase{"HID_DEVICE", Outcome::excluded}, ClassifyCase{"HID_DEVICE_SYSTEM_MOUSE2", Outcome::unsupported},
        ClassifyCase{"{8e7bd593-6e6c-4c52-86a6-77175494dd8e}\\msvhdhba", Outcome::excluded},
        ClassifyCase{"HID_DEVICE_UP:0001_U:0006", Outcome::excluded},
        ClassifyCase{"HID_DEVICE_UP:0001_U:00G6", Outcome::unsupported}, ClassifyCase{"*PNP0C0A", Outcome::excluded},
        ClassifyCase{"*PNP0C0AB", Outcome::unsupported}, ClassifyCase{"PCI\\", Outcome::invalid},
        ClassifyCase{"PCI\\VEN_8086&DEV_1234\\00", Outcome::invalid}, ClassifyCase{"XYZ\\ABC", Outcome::unsupported},
        ClassifyCase{"PCIX", Outcome::unsupported}, ClassifyCase{"\\ABC", Outcome::unsupported},
        ClassifyCase{"ROOT\\AMDLOG", Outcome::searchable, 300, Kind::amdLog},
        ClassifyCase{"SCSI\\DISKNVME____SAMSUNG_MZVL2512", Outcome::searchable, 400, Kind::storage},
        ClassifyCase{"USBSTOR\\DISKSAMSUNG_", Outcome::invalid}));

// More specific IDs rank higher: vendor and device give 300, REV alone raises that to 400, SUBSYS
// alone to 500 and both to 600. Class codes rank below the plain pair, 200 with six digits and 100
// with four. Vendor plus class without a device is accepted for 1002 but not for 8086. Parts must
// come in their fixed order, so REV before SUBSYS is invalid, and so are empty parts.
INSTANTIATE_TEST_SUITE_P(
    Pci, ClassifyHardwareIdTest,
    testing::Values(ClassifyCase{"PCI\\VEN_8086", Outcome::invalid},
                    ClassifyCase{"PCI\\VEN_0000&DEV_1234", Outcome::invalid},
                    ClassifyCase{"PCI\\VEN_FFFF&DEV_1234", Outcome::invalid},
                    ClassifyCase{"PCI\\VEN_8086&DEV_1234&SUBSYS_00000000&REV_01", Outcome::searchable, 600},
                    ClassifyCase{"PCI\\VEN_8086&DEV_1234&SUBSYS_00000000", Outcome::searchable, 500},
                    ClassifyCase{"PCI\\VEN_8086&DEV_1234&REV_01", Outcome::searchable, 400},
                    ClassifyCase{"PCI\\VEN_8086&DEV_1234", Outcome::searchable, 300},
                    ClassifyCase{"PCI\\VEN_8086&DEV_1234&CC_0C0330", Outcome::searchable, 200},
                    ClassifyCase{"PCI\\VEN_8086&DEV_1234&CC_0C03", Outcome::searchable, 100},
                    ClassifyCase{"PCI\\VEN_1002&CC_040300", Outcome::searchable, 50},
                    ClassifyCase{"PCI\\VEN_8086&CC_040300", Outcome::invalid},
                    ClassifyCase{"PCI\\VEN_8086&DEV_1234&REV_1", Outcome::invalid},
                    ClassifyCase{"PCI\\VEN_8086&&DEV_1234", Outcome::invalid},
                    ClassifyCase{"PCI\\VEN_8086&DEV_1234&", Outcome::invalid},
                    ClassifyCase{"PCI\\VEN_8086&DEV_1234&REV_01&SUBSYS_00000000", Outcome::invalid},
                    ClassifyCase{"PCI\\VEN_8086&DEV_1234&SUBSYS_00000000&REV_01&X&Y&Z", Outcome::invalid}));

// In the VID and PID rows the expected ranks add up: 300 for the pair, 20 for REV, 40 for MI and
// 80 for COL, so the HID row with all three gives 440. In the VEN and DEV rows REV is worth 100
// instead, which makes 480 with COL01. ROOT_HUB30 alone is excluded and becomes searchable once
// VID and PID follow; the ROOT_HUB20 form with the same parts is invalid.
INSTANTIATE_TEST_SUITE_P(
    UsbAndHid, ClassifyHardwareIdTest,
    testing::Values(ClassifyCase{"USB\\ROOT_HUB30", Outcome::excluded},
                    ClassifyCase{"USB\\COMPOSITE", Outcome::excluded},
                    ClassifyCase{"USB\\ROOT_HUB30&VID8086&PID7AE0&REV0011", Outcome::searchable, 320, Kind::usb},
                    ClassifyCase{"USB\\ROOT_HUB30&VID8086&PID7AE0", Outcome::searchable, 300, Kind::usb},
                    ClassifyCase{"USB\\ROOT_HUB20&VID8086&PID7AE0", Outcome::invalid},
                    ClassifyCase{"USB\\VID_046D&PID_C52B", Outcome::searchable, 300, Kind::usb},
                    ClassifyCase{"USB\\VID_046D&PID_C52B&MI_02", Outcome::searchable, 340, Kind::usb},
                    ClassifyCase{"USB\\VID_046D&PID_C52B&REV_1211&MI_02", Outcome::searchable, 360, Kind::usb},
                    ClassifyCase{"USB\\VID_046D&PID_C52B&MI_02&REV_1211", Outcome::invalid},
                    ClassifyCase{"HID\\VID_046D&PID_C52B&REV_1211&MI_02&COL01", Outcome::searchable, 440, Kind::hid},
                    ClassifyCase{"HID\\VID_046D&PID_C52B&COL01", Outcome::searchable, 380, Kind::hid},
                    ClassifyCase{"HID\\*ELAN0732&COL02", Outcome::searchable, 380, Kind::hid},
                    ClassifyCase{"HID\\*ELAN0732&COL04", Outcome::invalid},
                    ClassifyCase{"HID\\VEN_ELAN&DEV_0732&REV_0001&COL01", Outcome::searchable, 480, Kind::hid},
                    ClassifyCase{"HID\\VEN_ELAN&DEV_0732&COL01", Outcome::searchable, 380, Kind::hid},
                    ClassifyCase{"HID\\INT33D5&COL01", Outcome::searchable, 180, Kind::hid},
                    ClassifyCase{"HID\\PNP0C50&COL01", Outcome::invalid},
                    ClassifyCase{"HID\\VEN_ELAN&DEV_0732&SUBSYS_ELAN0001&COL01", Outcome::invalid}));

// Both spellings of a reserved ID are excluded, PNP0C0A as well as VEN_PNP&DEV_0C0A. The short
// form is accepted with three letters and four hex digits, as in INT33A1, or with four of each, as
// in ACPI000E; INT33A is one digit short. In the long form REV adds 100 to the base of 300 and
// SUBSYS adds 200.
INSTANTIATE_TEST_SUITE_P(
    Acpi, ClassifyHardwareIdTest,
    testing::Values(ClassifyCase{"ACPI\\PNP0C0A", Outcome::excluded},
                    ClassifyCase{"ACPI\\INT33A1", Outcome::searchable, 100, Kind::acpi},
                    ClassifyCase{"ACPI\\ACPI000E", Outcome::searchable, 100, Kind::acpi},
                    ClassifyCase{"ACPI\\VEN_INT&DEV_33A1", Outcome::searchable, 300, Kind::acpi},
                    ClassifyCase{"ACPI\\VEN_INT&DEV_33A1&REV_0002", Outcome::searchable, 400, Kind::acpi},
                    ClassifyCase{"ACPI\\VEN_INT&DEV_33A1&SUBSYS_ABCD1234", Outcome::searchable, 500, Kind::acpi},
                    ClassifyCase{"ACPI\\VEN_INT&DEV_33A1&SUBSYS_ABCD1234&REV_0002", Outcome::searchable, 600,
                                 Kind::acpi},
                    ClassifyCase{"ACPI\\VEN_PNP&DEV_0C0A", Outcome::excluded},
                    ClassifyCase{"ACPI\\VEN_PNP&DEV_0C0G", Outcome::invalid},
                    ClassifyCase{"ACPI\\VEN_INT", Outcome::invalid}, ClassifyCase{"ACPI\\VEN_", Outcome::invalid},
                    ClassifyCase{"ACPI\\FIXEDBUTTON", Outcome::excluded},
                    ClassifyCase{"ACPI\\INT33A", Outcome::invalid}));

// Whether SUBSYS may be missing depends on the form. HDAUDIO with FUNC_01 ranks 300 without it,
// while FUNC_02 and the INTELAUDIO FUNC_01 form are invalid without it. In the INTELAUDIO rows
// with CTLR_DEV, SUBSYS is worth 200: 400 against 600, and 500 against 700 when DIF and UIF lead
// the ID.
INSTANTIATE_TEST_SUITE_P(
    Audio, ClassifyHardwareIdTest,
    testing::Values(
        ClassifyCase{"HDAUDIO\\FUNC_02&VEN_10EC&DEV_0256", Outcome::invalid},
        ClassifyCase{"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256", Outcome::searchable, 300, Kind::audio},
        ClassifyCase{"HDAUDIO\\FUNC_02&VEN_10EC&DEV_0256&SUBSYS_10431234", Outcome::searchable, 500, Kind::audio},
        ClassifyCase{"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256&SUBSYS_10431234&REV_1000", Outcome::searchable, 600,
                     Kind::audio},
        ClassifyCase{"HDAUDIO\\FUNC_01&VEN_0000&DEV_0256", Outcome::invalid},
        ClassifyCase{"INTELAUDIO\\FUNC_01&VEN_8086&DEV_2812&SUBSYS_10431234", Outcome::searchable, 500, Kind::audio},
        ClassifyCase{"INTELAUDIO\\FUNC_01&VEN_8086&DEV_2812", Outcome::invalid},
        ClassifyCase{"INTELAUDIO\\LINKTYPE_03&DEVTYPE_04&VEN_8086&DEV_AE34&SUBSYS_00000001", Outcome::searchable, 600,
                     Kind::audio},
        ClassifyCase{"INTELAUDIO\\CTLR_DEV_A0C8&LINKTYPE_06&DEVTYPE_06&VEN_8086&DEV_AE50&SUBSYS_10431234",
                     Outcome::searchable, 600, Kind::audio},
        ClassifyCase{"INTELAUDIO\\CTLR_DEV_A0C8&LINKTYPE_02&DEVTYPE_01&VEN_8086&DEV_AE20", Outcome::searchable, 400,
                     Kind::audio},
        ClassifyCase{"INTELAUDIO\\DIF_0001&UIF_0000&CTLR_DEV_A0C8&LINKTYPE_03&DEVTYPE_03&VEN_8086&DEV_AE33"
                     "&SUBSYS_10431234",
                     Outcome::searchable, 700, Kind::audio},
        ClassifyCase{"INTELAUDIO\\DIF_0001&UIF_0000&CTLR_DEV_A0C8&LINKTYPE_03&DEVTYPE_03&VEN_8086&DEV_AE33",
                     Outcome::searchable, 500, Kind::audio},
        ClassifyCase{"INTELAUDIO\\CTLR_DEV_A0C8&LINKTYPE_06&DEVTYPE_03&VEN_8086&DEV_AE50", Outcome::invalid}));

// Several pairs differ in one detail that decides the outcome. The Bluetooth service GUID must end
// in 34FB, not 34FC; the digits after VID& in the BTHLEDEVICE form may start with 02 but not 03; a
// monitor ID needs a letter in third place, so DE141A8 fails; SD functions are accepted at FN_7
// and refused at FN_8. SWC accepts VID and PID both with or both without the underscore, but not a
// mixture.
INSTANTIATE_TEST_SUITE_P(
    OtherEnumerators, ClassifyHardwareIdTest,
    testing::Values(
        ClassifyCase{"BTHENUM\\{0000110B-0000-1000-8000-00805F9B34FB}_VID&0001004C_PID&2002", Outcome::searchable, 400,
                     Kind::bluetooth},
        ClassifyCase{"BTHENUM\\{0000110B-0000-1000-8000-00805F9B34FB}_LOCALMFG&000F", Outcome::searchable, 200,
                     Kind::bluetooth},
        ClassifyCase{"BTHENUM\\{0000110B-0000-1000-8000-00805F9B34FB}_LOCALMFG&000F&X", Outcome::invalid},
        ClassifyCase{"BTHENUM\\{0000110B-0000-1000-8000-00805F9B34FC}_LOCALMFG&000F", Outcome::invalid},
        ClassifyCase{"BTHLEDEVICE\\{00001812-0000-1000-8000-00805F9B34FB}_DEV_VID&02045E_PID&0B13", Outcome::searchable,
                     400, Kind::bluetooth},
        ClassifyCase{"BTHLEDEVICE\\{00001812-0000-1000-8000-00805F9B34FB}_DEV_VID&03045E_PID&0B13", Outcome::invalid},
        ClassifyCase{"MONITOR\\DEL41A8", Outcome::searchable, 300, Kind::monitor},
        ClassifyCase{"MONITOR\\DE141A8", Outcome::invalid}, ClassifyCase{"SD\\VID_02&PID_1234", Outcome::invalid},
        ClassifyCase{"SD\\VID_0002&PID_1234", Outcome::searchable, 300, Kind::sdio},
        ClassifyCase{"SD\\VID_0002&PID_1234&FN_7", Outcome::searchable, 400, Kind::sdio},
        ClassifyCase{"SD\\VID_0002&PID_1234&FN_8", Outcome::invalid},
        ClassifyCase{"FTDIBUS\\COMPORT&VID_0403&PID_6046", Outcome::unsupported},
        ClassifyCase{"FTDIBUS\\COMPORT&VID_0403&PID_6001", Outcome::searchable, 300, Kind::ftdiSerial},
        ClassifyCase{"FTDIBUS\\COMPORT&VID_0403&PID_604F", Outcome::searchable, 300, Kind::ftdiSerial},
        ClassifyCase{"LPTENUM\\HEWLETT-PACKARDHP_LA8C5D", Outcome::searchable, 500, Kind::printer},
        ClassifyCase{"USBPRINT\\1284_CID_HP_LASERJET", Outcome::invalid},
        ClassifyCase{"USBPRINT\\_HPLASER8C5D", Outcome::invalid}, ClassifyCase{"USBPRINT\\123458C5D", Outcome::invalid},
        ClassifyCase{"USBPRINT\\VID_03F0&PID_1234", Outcome::invalid},
        ClassifyCase{"WSDPRINT\\VID_03F0&PID_1234&REV_0100", Outcome::searchable, 400, Kind::printer},
        ClassifyCase{"WSDPRINT\\VID_03F0&PID_1234", Outcome::searchable, 300, Kind::printer},
        ClassifyCase{"SWC\\VEN_10EC&AID_0014", Outcome::invalid},
        ClassifyCase{"SWC\\VID_1234&PID_5678&SID_9ABC", Outcome::searchable, 400, Kind::softwareComponent},
        ClassifyCase{"SWC\\VID1234&PID5678", Outcome::searchable, 300, Kind::softwareComponent},
        ClassifyCase{"SWC\\VID_1234&PID5678", Outcome::invalid},
        ClassifyCase{"SWC\\AMDWIN-25.10", Outcome::searchable, 300, Kind::softwareComponent}));

TEST(HardwareIdParsersTest, WholeIdParsersApplyTheirOwnLengthBounds) {
  // The printer model form is judged on at most 80 characters.
  const std::string printer = "WSDPRINT\\VID_03F0&PID_1234&REV_0100";
  EXPECT_EQ(parse_vid_pid_rev(printer + std::string(80 - printer.size(), 'A')), std::nullopt);
  // Lower case is accepted directly, so callers need not fold the ID first; the rank is the one
  // the full classifier gives for this ID.
  EXPECT_EQ(parse_vid_pid_rev("lptenum\\hewlett-packardhp_la8c5d"), 500);
  // A software-component ID of 101 characters is refused.
  EXPECT_EQ(classify_software_component_id("swc\\vid_1234&pid_5678"), 0);
  EXPECT_EQ(classify_software_component_id("SWC\\VID_1234&PID_5678&" + std::string(78, 'A')), std::nullopt);
  EXPECT_EQ(rank_audio_hardware_id("hdaudio\\func_01&ven_10ec&dev_0256"), 300);
  // This parser is stricter than classify_hardware_id, which ranks the very same ID 500 in the
  // Audio suite.
  EXPECT_EQ(rank_audio_hardware_id("HDAUDIO\\FUNC_02&VEN_10EC&DEV_0256&SUBSYS_10431234"), std::nullopt);
  // The escaped literal holds two backslashes in a row, and the parser does not merge them.
  EXPECT_EQ(rank_audio_hardware_id("HDAUDIO\\\\FUNC_01&VEN_10EC&DEV_0256"), std::nullopt);
  // The collection number picks the class: COL01 gives Mouse and COL03 gives HIDClass. A trailing
  // blank is not trimmed and leaves no answer.
  EXPECT_EQ(classify_elan_hid_collection("hid\\*elan0732&col01"), "Mouse");
  EXPECT_EQ(classify_elan_hid_collection("HID\\*ELAN0732&COL03"), "HIDClass");
  EXPECT_EQ(classify_elan_hid_collection("HID\\*ELAN0732&COL01 "), std::nullopt);
}

TEST(HardwareIdParsersTest, SoftwareComponentsAreSupportedPerSetupClass) {
  struct Case {
    std::string id;
    std::string setup_class;
    bool supported;
  };
  const std::vector<Case> cases{
      {"SWC\\VID_1234&PID_5678", " SoftwareComponent ", true},
      // The class is trimmed of Unicode white space: no-break and ideographic spaces.
      {"SWC\\VID_1234&PID_5678", "\u00a0SoftwareComponent\u3000", true},
      {"SWC\\VID_1234&PID_5678", "\u2028audioprocessingobject\u00a0", true},
      {"SWC\\VID_1234&PID_5678", "Software\u00a0Component", false},
      {"SWC\\VID_1234&PID_5678", "AudioProcessingObject", true},
      {"SWC\\AMDWIN-25.10", "softwarecomponent", true},
      {"SWC\\AMDWIN-25.10", "audioprocessingobject", false},
      {"SWC\\VEN_MSFT&AUDIO_EFFECTPACK_VOICECLARITY", "softwarecomponent", false},
      {"SWC\\VEN_MSFT&AUDIO_EFFECTPACK_VOICECLARITY", "audioprocessingobject", true},
      {"SWC\\VEN_10EC&HID_0001", "audioprocessingobject", false},
      {"SWC\\VEN_10EC&AID_0012", "audioprocessingobject", true},
      {"SWC\\VID_1234&PID_5678", "extension", false},
      {"SWC\\VEN_10EC&AID_0014", "softwarecomponent", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_supported_software_component(c.id, c.setup_class), c.supported) << c.id << " " << c.setup_class;
  }
}

TEST(HardwareIdParsersTest, CaseInsensitiveEqualityFoldsOnlyAsciiLettersAndNeverTrims) {
  EXPECT_TRUE(ids_equal_ignore_case("pci\\ven_8086", "PCI\\VEN_8086"));
  EXPECT_FALSE(ids_equal_ignore_case("PCI\\VEN_8086 ", "PCI\\VEN_8086"));
  // These are the UTF-8 bytes of a small and a capital e with acute accent. They differ only in
  // bit 0x20, just as ASCII letter cases do, so folding by that bit without checking for a letter
  // would wrongly call them equal.
  EXPECT_FALSE(ids_equal_ignore_case("\xC3\xA9", "\xC3\x89"));
  EXPECT_EQ(to_ascii_uppercase_string("a\xC3\xA9z_"), "A\xC3\xA9Z_");
  // Longer IDs are compared eight bytes at a time: a difference, or a mere
  // difference of case, in a whole word or in the bytes after the last one.
  struct Case {
    std::string_view left;
    std::string_view right;
    bool equal;
  };
  // The common ID is 21 bytes long, two words of eight and a tail of five. The rows place a
  // difference in the first word (QCI), in the second (8087) and in the tail (1235). The last two
  // rows use pairs that are not letters but differ by 0x20, @ with the backtick and [ with {, so a
  // fold that flips this bit for any byte would fail there.
  const Case cases[] = {
      {"PCI\\VEN_8086&DEV_1234", "PCI\\VEN_8086&DEV_1234", true},
      {"pci\\ven_8086&dev_1234", "PCI\\VEN_8086&DEV_1234", true},
      {"PCI\\VEN_8086&dev_1234", "PCI\\VEN_8086&DEV_1234", true},
      {"PCI\\VEN_8086&DEV_123a", "PCI\\VEN_8086&DEV_123A", true},
      {"PCI\\VEN_8087&DEV_1234", "PCI\\VEN_8086&DEV_1234", false},
      {"PCI\\VEN_8086&DEV_1235", "PCI\\VEN_8086&DEV_1234", false},
      {"QCI\\VEN_8086&DEV_1234", "PCI\\VEN_8086&DEV_1234", false},
      {"PCI\\VEN_8086&DEV_\xC3\xA9", "PCI\\VEN_8086&DEV_\xC3\x89", false},
      {"PCI\\VEN_80\xC3\xA9&DEV_1234", "PCI\\VEN_80\xC3\x89&DEV_1234", false},
      {"PCI\\VEN_8086&DEV_1234@", "PCI\\VEN_8086&DEV_1234`", false},
      {"PCI\\VEN_[086&DEV_1234", "PCI\\VEN_{086&DEV_1234", false},
  };
  // Prints both sides with a failure, since many rows differ in a single byte.
  for (const Case& c : cases) EXPECT_EQ(ids_equal_ignore_case(c.left, c.right), c.equal) << c.left << " " << c.right;
}

}  // namespace
}  // namespace quillet::hardware_queries
