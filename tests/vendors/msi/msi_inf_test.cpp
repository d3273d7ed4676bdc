/*
 * Exercises check_msi_inf, which takes INF text and a Windows build number and answers with either
 * a summary or an error sentence. One well-formed Realtek INF is the base for almost all the
 * inputs: the first test reads it for two builds, and the second breaks it in one place at a time.
 * Both tests edit it through with(), so the base text and the fragments the cases search for have
 * to change together.
 */
#include "vendors/msi/msi_inf.h"

#include <gtest/gtest.h>

#include "catalog_readers/inf_models.h"
#include "catalog_readers/inf_reader.h"
#include "formats/inf/inf_lexer.h"
#include "support/inf_generator.h"

namespace quillet::vendors::msi {
namespace {

// The Manufacturer line names three decorations, but only the two amd64 ones have a models section
// here; NTarm64 is there to be passed over and to give cases a place to edit. The 22000 section
// repeats one ID, writes another in lower case and ends a line with a quoted comment, so a correct
// summary needs folding, de-duplication and comment stripping. Spacing and CRLF matter, because
// the cases search for exact fragments.
const std::string kRealtekInf =
    "[Version]\r\n"
    "Signature   = \"$Windows NT$\"\r\n"
    "Class       = Net\r\n"
    "Provider    = %Realtek%\r\n"
    "CatalogFile = rt640x64.cat\r\n"
    "DriverVer   = 5/7/2024,10.68.507.2024\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Realtek% = Realtek, NTamd64.10.0, NTamd64.10.0...22000, NTarm64\r\n"
    "\r\n"
    "[Realtek.NTamd64.10.0...22000]\r\n"
    "%RTL8125.DeviceDesc% = RTL8125.ndi, PCI\\VEN_10EC&DEV_8125 ; \"2.5GbE\"\r\n"
    "%RTL8125.DeviceDesc% = RTL8125.ndi, pci\\ven_10ec&dev_8125&subsys_7c561462, PCI\\VEN_10EC&DEV_8125\r\n"
    "\r\n"
    "[Realtek.NTamd64.10.0]\r\n"
    "%RTL8168.DeviceDesc% = RTL8168.ndi, PCI\\VEN_10EC&DEV_8168\r\n"
    "\r\n"
    "[RTL8125.ndi.NT]\r\n"
    "AddReg = RTL8125.reg\r\n"
    "Characteristics\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Realtek = \"Realtek\"\r\n"
    "RTL8125.DeviceDesc = \"Realtek Gaming 2.5GbE Family Controller\"\r\n";

// Replaces the first occurrence only, in a copy, so the shared INF stays intact between cases.
std::string with(std::string_view from, std::string_view to, std::string text = kRealtekInf) {
  const std::size_t at = text.find(from);
  // A fragment that no longer matches throws; otherwise the case would run on an unbroken INF and
  // its failure would mislead.
  if (at == std::string::npos) throw std::invalid_argument("the Realtek INF lacks " + std::string(from));
  return text.replace(at, from.size(), to);
}

TEST(MsiInf, ReadsTheModelsOfTheMostSpecificDecorationForTheBuild) {
  // Build 22631 is at least 22000, so the section decorated with 22000 wins over plain
  // NTamd64.10.0. This input is UTF-16 with a mark, while the next one is plain bytes, so both
  // encodings are read.
  const auto on_11 = check_msi_inf(test::utf16le_with_mark(kRealtekInf), 22631);
  ASSERT_TRUE(on_11) << on_11.error().text;
  // The date is month first, so 5/7/2024 becomes 2024-05-07. The three IDs in the chosen section
  // come out as two, in upper case.
  EXPECT_EQ(*on_11, (MsiInfSummary{"10.68.507.2024",
                                   "2024-05-07",
                                   "rt640x64.cat",
                                   "Net",
                                   {"PCI\\VEN_10EC&DEV_8125", "PCI\\VEN_10EC&DEV_8125&SUBSYS_7C561462"}}));
  // Build 19045 is below 22000, which leaves NTamd64.10.0 and its single 8168 device.
  const auto on_10 = check_msi_inf(kRealtekInf, 19045);
  ASSERT_TRUE(on_10) << on_10.error().text;
  EXPECT_EQ(on_10->hardware_ids, std::vector<std::string>{"PCI\\VEN_10EC&DEV_8168"});
  // A second spelling of the provider is accepted as well; the capitals case below shows that the
  // comparison minds letter case.
  const auto semiconductor =
      check_msi_inf(with("Realtek = \"Realtek\"", "Realtek = \"Realtek Semiconductor Corp.\""), 22631);
  EXPECT_TRUE(semiconductor) << semiconductor.error().text;
}

TEST(MsiInf, RefusesEachBreachWithItsOwnSentence) {
  // Each row makes one change and names the one sentence expected. The bytes 00 DC are the
  // little-endian unit DC00, a low surrogate with nothing before it, and need an explicit length
  // because of the NUL. [VERSION] collides with [Version], so section names ignore case. A
  // fragment ending in " ;" hits only the first model line. Renaming the 22000 section is refused
  // rather than falling back to NTamd64.10.0, since the Manufacturer line decides the choice.
  const std::vector<std::tuple<const char*, std::string, std::string_view>> cases{
      {"empty", "", formats::inf::kInfSizeText},
      {"odd UTF-16", test::utf16le_with_mark(kRealtekInf) + "x", formats::inf::kInfTruncatedUtf16Text},
      {"lone surrogate", test::utf16le_with_mark(kRealtekInf) + std::string("\x00\xDC", 2),
       formats::inf::kInfInvalidUtf16Text},
      {"Latin-1 comment", "; r\xE9seau\r\n" + kRealtekInf, formats::inf::kInfEncodingText},
      {"open quote", with("\"Realtek\"\r\n", "\"Realtek\r\n"), formats::inf::kInfQuotingText},
      {"header without bracket", with("[Strings]", "[Strings"), formats::inf::kInfSectionText},
      {"same section twice", kRealtekInf + "[VERSION]\r\n", formats::inf::kInfDuplicateSectionText},
      {"Chicago", with("$Windows NT$", "$Chicago$"), catalog_readers::kInfSignatureText},
      {"provider in capitals", with("Realtek = \"Realtek\"", "Realtek = \"REALTEK\""), kMsiInfProviderText},
      {"nested provider string", with("Realtek = \"Realtek\"", "Realtek = \"%Other%\""),
       formats::inf::kInfNestedStringText},
      {"no provider", with("Provider    = %Realtek%\r\n", ""), formats::inf::kInfMissingFieldText},
      {"display class", with("Class       = Net", "Class = Display"), kMsiInfClassText},
      {"catalog with a space", with("rt640x64.cat", "rt640 x64.cat"), kMsiInfCatalogText},
      {"three-part version", with("10.68.507.2024", "10.68.507"), catalog_readers::kInfDriverVersionText},
      {"month thirteen", with("5/7/2024", "13/7/2024"), catalog_readers::kInfDriverVerDateText},
      {"year 1999", with("5/7/2024", "5/7/1999"), catalog_readers::kInfDriverVerDateText},
      {"no Manufacturer", with("[Manufacturer]", "[Makers]"), catalog_readers::kInfMissingManufacturerText},
      {"base name alone", with("Realtek, NTamd64.10.0, NTamd64.10.0...22000, NTarm64", "Realtek"),
       catalog_readers::kInfUndecoratedText},
      {"bare NTamd64", with("NTarm64\r\n", "NTarm64, NTamd64\r\n"), kMsiInfOsDecorationText},
      {"product type", with("NTarm64\r\n", "NTamd64.10.0.1\r\n"), catalog_readers::kInfModelsSuiteBuildText},
      {"build before the first", with("NTarm64\r\n", "NTamd64.10.0...14309\r\n"),
       catalog_readers::kInfModelsMinimumBuildText},
      {"same build twice", with("NTarm64\r\n", "NTamd64.10.0...22000\r\n"), catalog_readers::kInfAmbiguousModelsText},
      {"nothing applies", with("NTamd64.10.0, NTamd64.10.0...22000, NTarm64", "NTarm64"),
       catalog_readers::kInfMissingModelsText},
      {"two entries for one section",
       with("[Manufacturer]\r\n", "[Manufacturer]\r\nOther = Realtek, NTamd64.10.0...22000\r\n"),
       catalog_readers::kInfRepeatedSelectionText},
      {"four model fields", with("PCI\\VEN_10EC&DEV_8125 ;", "PCI\\VEN_10EC&DEV_8125, A, B ;"),
       catalog_readers::kInfModelFieldsText},
      {"USB device", with("PCI\\VEN_10EC&DEV_8125 ;", "USB\\VID_0BDA&PID_8153 ;"), kMsiInfHardwareIdText},
      {"empty models", with("[Realtek.NTamd64.10.0...22000]", "[Other]"), catalog_readers::kInfNoModelsText},
  };
  for (const auto& [name, text, expected] : cases) {
    const auto result = check_msi_inf(text, 22631);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().text, expected) << name;
  }
  // The added headers have distinct names, so the duplicate rule cannot answer first. They alone
  // reach the limit, and the sections already in the INF carry the total past it.
  std::string headers = kRealtekInf;
  for (std::size_t i = 0; i < formats::inf::kMaxInfSections; ++i) headers += "[s" + std::to_string(i) + "]\n";
  EXPECT_EQ(check_msi_inf(headers, 22631).error().text, kMsiInfSectionLimitText);
}

}  // namespace
}  // namespace quillet::vendors::msi
