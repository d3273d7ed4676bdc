/*
 * Checks read_inf, which reads a Windows driver INF against an inventory of one machine and
 * returns a summary of the driver and of the devices it would serve, or a fixed phrase saying why
 * it refused. Nearly all tests start from one small valid INF, kBaseInf, change a piece of it
 * through with, and read it against target(), a Windows 11 x64 machine with one matching network
 * device. The tests go from the text layer through refusals, models decorations and hardware ID
 * rules to device coverage. Decoration matching, integer parsing and the search for DMA remapping
 * opt-outs are also called directly, and a large generated INF closes the set.
 */
#include "catalog_readers/inf_reader.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "catalog_readers/inf_models.h"
#include "catalog_readers/inf_models_texts.h"
#include "catalog_readers/inf_reader_texts.h"
#include "formats/inf/inf_lexer.h"
#include "support/inf_generator.h"

namespace quillet::catalog_readers {
namespace {

// The text layer's refusals and limits, which the whole reading passes on unchanged.
using formats::inf::kInfContinuedLineText;
using formats::inf::kInfDuplicateSectionText;
using formats::inf::kInfEncodingText;
using formats::inf::kInfEntryOutsideText;
using formats::inf::kInfInstallDriverVerText;
using formats::inf::kInfInvalidUtf16Text;
using formats::inf::kInfLineCountText;
using formats::inf::kInfLineLengthText;
using formats::inf::kInfMalformedEntryText;
using formats::inf::kInfMalformedMetadataText;
using formats::inf::kInfMissingFieldText;
using formats::inf::kInfMissingMetadataText;
using formats::inf::kInfNestedStringText;
using formats::inf::kInfNulText;
using formats::inf::kInfQuotingText;
using formats::inf::kInfSectionText;
using formats::inf::kInfSizeText;
using formats::inf::kInfTruncatedUtf16Text;
using formats::inf::kMaxInfBytes;
using formats::inf::kMaxInfLineBytes;
using formats::inf::kMaxInfLines;
using formats::inf::kMaxInfSectionNameBytes;
using formats::inf::kMaxInfSections;

// The edits below look for these exact strings, so rewording a line here breaks the tests that
// replace it. The text already holds some traps: a comment after a value, a semicolon inside a
// quoted string, and a second hardware ID on the model line that must not show up in the summary's
// model IDs.
const std::string kBaseInf =
    "; Contoso network adapter\r\n"
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Class=Net\r\n"
    "ClassGuid={4d36e972-e325-11ce-bfc1-08002be10318}\r\n"
    "Provider=%Mfg%\r\n"
    "CatalogFile=driver.cat\r\n"
    "DriverVer=07/04/2023,2.0.0.0\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Mfg%=Contoso,NTamd64.10.0...16299\r\n"
    "\r\n"
    "[Contoso.NTamd64.10.0...16299]\r\n"
    "%Dev%=Install, PCI\\VEN_8086&DEV_1234&SUBSYS_00000000, PCI\\VEN_8086&DEV_1234\r\n"
    "\r\n"
    "[Install.NT]\r\n"
    "CopyFiles=Copy ; the driver files\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Mfg=\"Contoso\"\r\n"
    "Dev=\"Contoso Ethernet; 2.5G\"\r\n";

// This is the first ID on the model line, and as the longer text it matches only there; replacing
// it leaves the second, shorter ID in place.
const std::string kModelId = "PCI\\VEN_8086&DEV_1234&SUBSYS_00000000";

// The base INF with one piece of text replaced; the piece must be there.
std::string with(std::string_view from, std::string_view to, std::string text = kBaseInf) {
  // Only the first occurrence changes. As the text comes last and defaults to the base INF, calls
  // can be nested, and the inner edit is made first.
  const std::size_t at = text.find(from);
  // Throwing ends the test at once, so an edit that no longer fits cannot quietly test the
  // unchanged INF.
  if (at == std::string::npos) throw std::invalid_argument("the base INF lacks " + std::string(from));
  return text.replace(at, from.size(), to);
}

model::Device device(std::string id, std::string device_class = "Net", std::optional<std::string> provider = "Contoso",
                     std::optional<std::string> version = "1.0.0.0", std::uint32_t problem = 0) {
  model::Device d;
  d.id = std::move(id);
  d.device_class = std::move(device_class);
  // The full ID is in lower case while the INF has it in upper case, so coverage depends on a
  // comparison that ignores case.
  d.hardware_ids = {"pci\\ven_8086&dev_1234&subsys_00000000", "PCI\\VEN_8086&DEV_1234"};
  d.provider = std::move(provider);
  d.driver_version = std::move(version);
  d.problem_code = problem;
  return d;
}

// Build 22631 lies above the 16299 that the base INF's models section asks for and below the 26100
// used later as a build that is too new. Both the architecture and the build decide which section
// is read.
model::Inventory target(std::vector<model::Device> devices = {device("PCI\\NIC\\1")}) {
  model::Inventory inventory;
  inventory.machine.os = "Microsoft Windows 11 Pro";
  inventory.machine.build = 22631;
  inventory.machine.architecture = "x64";
  inventory.devices = std::move(devices);
  return inventory;
}

// The result starts with the two-byte mark; a case below cuts those bytes off to get UTF-16 that
// cannot be recognised.
std::string utf16(const std::string& text) { return test::utf16le_with_mark(text); }

TEST(InfReader, ReadsTheSummaryOfAUtf8AndTheSameUtf16File) {
  const InfSummary expected{"2.0.0.0",  "2023-07-04",    "driver.cat",    "Contoso", "Net",
                            {kModelId}, {"PCI\\NIC\\1"}, {"PCI\\NIC\\1"}, {}};
  const auto from_utf8 = read_inf(kBaseInf, target());
  ASSERT_TRUE(from_utf8) << from_utf8.error().text;
  EXPECT_EQ(*from_utf8, expected);
  const auto from_utf16 = read_inf(utf16(kBaseInf), target());
  ASSERT_TRUE(from_utf16) << from_utf16.error().text;
  EXPECT_EQ(*from_utf16, expected);
  // A UTF-8 byte-order mark must vanish before the first line is looked at, and must not change
  // the result.
  const auto with_mark = read_inf("\xEF\xBB\xBF" + kBaseInf, target());
  ASSERT_TRUE(with_mark) << with_mark.error().text;
  EXPECT_EQ(*with_mark, expected);
}

TEST(InfReader, ToleratesOtherCodePagesOnlyInCommentLines) {
  const auto in_comment = read_inf(with("; Contoso network adapter", "; R\xE9seau Contoso"), target());
  ASSERT_TRUE(in_comment) << in_comment.error().text;
  // The byte E9 on its own is not valid UTF-8. It is let through only when the whole line is a
  // comment; in a comment that follows a value it is refused like one in the value.
  EXPECT_EQ(read_inf(with("CopyFiles=Copy ; the", "CopyFiles=Copy ; th\xE9"), target()).error().text, kInfEncodingText);
  EXPECT_EQ(read_inf(with("CopyFiles=Copy", "CopyFiles=C\xE9py"), target()).error().text, kInfEncodingText);
}

TEST(InfReader, LineAndSizeLimitsHoldExactlyAtTheirBounds) {
  std::string lines = kBaseInf;
  // Counting the line ends of the base INF lets the loop stop at exactly kMaxInfLines, so the next
  // line end is the first one over the limit.
  const std::size_t base_lines = static_cast<std::size_t>(std::ranges::count(kBaseInf, '\n'));
  for (std::size_t i = base_lines; i < kMaxInfLines; ++i) lines += "\n";
  EXPECT_TRUE(read_inf(lines, target()));
  EXPECT_EQ(read_inf(lines + "\n", target()).error().text, kInfLineCountText);

  // Outside UTF-8 every CR LF ends two lines, so half as many CR LF pairs reach the limit.
  std::string crlf = "; \xE9\r\n" + kBaseInf;
  // The E9 byte takes the file out of UTF-8, so the count starts at two per CR LF: the base INF's
  // 21 lines and the comment in front make 44. Each added pair counts two more, until the total is
  // at least one above the limit. Counted once per pair, the same text would stay far below it.
  for (std::size_t i = base_lines * 2 + 2; i < kMaxInfLines + 1; i += 2) crlf += "\r\n";
  EXPECT_EQ(read_inf(crlf, target()).error().text, kInfLineCountText);

  // The semicolon takes one byte, so the line is exactly kMaxInfLineBytes long without its line
  // end. The refusal table has the same line with one more x.
  const std::string longest = ";" + std::string(kMaxInfLineBytes - 1, 'x') + "\n";
  EXPECT_TRUE(read_inf(longest + kBaseInf, target()));

  // The file is filled up to the size limit with one comment, which would break the line limit if
  // left whole.
  std::string largest = kBaseInf + ";";
  largest += std::string(kMaxInfBytes - largest.size(), 'x');
  // A line end is written over the filler at every kMaxInfLineBytes bytes, followed by a semicolon
  // so that the next line is a comment too. The first comment line is exactly at the limit and the
  // following full ones are one byte shorter. Overwriting instead of inserting keeps the file size
  // unchanged.
  for (std::size_t at = kBaseInf.size() + kMaxInfLineBytes; at < largest.size(); at += kMaxInfLineBytes) {
    largest[at] = '\n';
    largest[at + 1] = ';';
  }
  ASSERT_EQ(largest.size(), kMaxInfBytes);
  EXPECT_TRUE(read_inf(largest, target()));
  EXPECT_EQ(read_inf(largest + "x", target()).error().text, kInfSizeText);
}

TEST(InfReader, TextLayerRules) {
  const auto read = [](const std::string& text) { return read_inf(text, target()); };
  // Strings tokens in any letter case, quotes trimmed; semicolons in quotes are no comments.
  EXPECT_EQ(read(with("Provider=%Mfg%", "Provider=%MFG%"))->provider, "Contoso");
  // Without respect for the quotes, the value would end at Contoso and leave an odd quote behind.
  EXPECT_EQ(read(with("Mfg=\"Contoso\"", "Mfg=\"Contoso; Ltd\""))->provider, "Contoso; Ltd");
  // Sections are named case-blind but untrimmed; .interfaces headers may carry a bar.
  EXPECT_TRUE(read(with("[Install.NT]", "[Install.NT.Interfaces] |")));
  // The bar after the bracket is accepted for the .Interfaces section above and refused for any
  // ordinary one, so it is not ignored in general.
  EXPECT_EQ(read(with("[Install.NT]", "[Install.NT] |")).error().text, kInfSectionText);
  // A DriverVer there would be an install-specific one, so the renamed section holds none.
  const std::string no_driver_ver = with("DriverVer=07/04/2023,2.0.0.0", "");
  EXPECT_EQ(read(with("[Version]", "[ Version ]", no_driver_ver)).error().text, kInfMissingMetadataText);
  // The one continued line Windows' network INFs write is read in a DelReg section only.
  EXPECT_TRUE(read(kBaseInf + "[DelReg_Ndi]\r\nHKR, Ndi\\\r\n"));
  // The same line is refused in an AddReg section, and the next check refuses it in the right
  // section when the space after the comma is missing: the exception covers one exact spelling.
  EXPECT_EQ(read(kBaseInf + "[Ndi.AddReg]\r\nHKR, Ndi\\\r\n").error().text, kInfContinuedLineText);
  EXPECT_EQ(read(kBaseInf + "[DelReg_Ndi]\r\nHKR,Ndi\\\r\n").error().text, kInfContinuedLineText);
  // Catalog choice by the target's architecture.
  const std::string both = with("CatalogFile=driver.cat", "CatalogFile=a.cat\r\nCatalogFile.NTamd64=b.cat");
  // On an x64 target the key with the matching architecture wins over the plain CatalogFile,
  // although it comes second in the file.
  EXPECT_EQ(read(both)->catalog_file, "b.cat");
  auto arm = target();
  arm.machine.architecture = "ARM64";
  // Both the Manufacturer entry and the section header must name NTarm64, or no models would
  // apply. The CatalogFile.NTamd64 key stays, to show that an ARM64 target passes it over and
  // takes the plain a.cat.
  const std::string arm_models = with("NTamd64.10.0...16299", "NTarm64.10.0...16299",
                                      with("[Contoso.NTamd64.10.0...16299]", "[Contoso.NTarm64.10.0...16299]", both));
  EXPECT_EQ(read_inf(arm_models, arm)->catalog_file, "a.cat");
  EXPECT_EQ(
      read_inf(with("CatalogFile=a.cat", "CatalogFile=a.cat\r\nCatalogFile.NT=c.cat", arm_models), arm)->catalog_file,
      "c.cat");
  // Dates: leading zeros or none, leap days.
  EXPECT_EQ(read(with("07/04/2023", "7/4/2023"))->driver_date, "2023-07-04");
  // 2024 is a leap year, so February 29 is read; the refusal table has the same day in 2023.
  EXPECT_EQ(read(with("07/04/2023", "02/29/2024"))->driver_date, "2024-02-29");
  EXPECT_TRUE(read(with("driver.cat", "Driver_Pkg-1.2.CAT")));
  // The signature is compared without regard to case, in the key as in the value, and needs no
  // quotes.
  EXPECT_TRUE(read(with("Signature=\"$Windows NT$\"", "signature=$WINDOWS NT$")));
}

// The reading is stored as a function and runs only in the loop, so that a failure is reported
// under the name of its case.
struct RefusalCase {
  const char* name;
  std::function<Result<InfSummary>()> read;
  std::string_view text;
};

std::function<Result<InfSummary>()> reading(std::string text, model::Inventory inventory = target()) {
  // Text and inventory are moved into the lambda, since the strings built inside the table are
  // temporaries that are gone when the loop calls it.
  return [text = std::move(text), inventory = std::move(inventory)] { return read_inf(text, inventory); };
}

model::Inventory machine(std::string os, std::uint32_t build, std::string architecture) {
  model::Inventory inventory = target();
  inventory.machine.os = std::move(os);
  inventory.machine.build = build;
  inventory.machine.architecture = std::move(architecture);
  return inventory;
}

std::string decorated(std::string_view decorations) {
  // Only the Manufacturer entry changes; the models section keeps its header NTamd64.10.0...16299.
  // A decoration that is valid and chosen but named differently therefore ends in the
  // missing-models phrase, as with NTamd64.10.0...22000.
  return with("%Mfg%=Contoso,NTamd64.10.0...16299", "%Mfg%=Contoso," + std::string(decorations));
}

std::string many_lines(std::string_view line, std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += line;
  return lines;
}

// Every line has its own ID, so a limit on the number of IDs is reached and not a check for
// repeats. The SUBSYS part is 10'000'000 plus the index, which keeps it at eight digits, and the
// DEV part moves on after every 16 models.
std::string many_models(std::size_t count) {
  std::string models;
  for (std::size_t i = 0; i < count; ++i) {
    models += "%Dev%=Install, PCI\\VEN_8086&DEV_" + test::generated_hex4(static_cast<unsigned>(i / 16)) + "&SUBSYS_" +
              std::to_string(10'000'000 + i) + "\r\n";
  }
  return models;
}

TEST(InfReader, RefusesEachBreachWithItsOwnPhrase) {
  // Each entry should break one rule only, because the first breach met decides the phrase. That
  // is why the case without a Version section also drops DriverVer: left in the renamed section,
  // it would be refused as install-specific. Several phrases stand for more than one breach, so
  // the name is what tells the cases apart. The ID limit case adds kMaxInfModelIds models to the
  // one already there, one more than allowed.
  const std::vector<RefusalCase> cases{
      {"two present devices differing in case",
       reading(kBaseInf, target({device("PCI\\NIC\\1"), device("pci\\nic\\1")})), kInfAmbiguousDeviceText},
      {"present device without identifier", reading(kBaseInf, target({device("")})), kInfAmbiguousDeviceText},
      {"server target", reading(kBaseInf, machine("Microsoft Windows Server 2022", 20348, "x64")), kInfTargetOsText},
      {"build before Windows 10", reading(kBaseInf, machine("Microsoft Windows 10 Pro", 10239, "x64")),
       kInfTargetOsText},
      {"unknown architecture", reading(kBaseInf, machine("Microsoft Windows 11 Pro", 22631, "mips")),
       kInfTargetArchitectureText},
      {"empty file", reading(""), kInfSizeText},
      {"odd UTF-16 byte count", reading(utf16(kBaseInf) + "x"), kInfTruncatedUtf16Text},
      {"unpaired surrogate", reading(utf16(kBaseInf) + std::string("\x00\xD8\x41\x00", 4)), kInfInvalidUtf16Text},
      {"UTF-16 without mark", reading(utf16(kBaseInf).substr(2)), kInfNulText},
      {"NUL character in UTF-16", reading(utf16(kBaseInf) + std::string(2, '\0')), kInfNulText},
      {"code page byte in a value", reading(with("Class=Net", "Class=N\xE9t")), kInfEncodingText},
      {"one line too many", reading(kBaseInf + many_lines("\n", kMaxInfLines)), kInfLineCountText},
      {"line one byte too long", reading(";" + std::string(kMaxInfLineBytes, 'x') + "\n" + kBaseInf),
       kInfLineLengthText},
      {"odd quotes", reading(with("Mfg=\"Contoso\"", "Mfg=\"Contoso")), kInfQuotingText},
      {"continued line", reading(with("CopyFiles=Copy", "CopyFiles=Copy,\\")), kInfContinuedLineText},
      {"header without bracket", reading(with("[Install.NT]", "[Install.NT")), kInfSectionText},
      {"same section twice", reading(kBaseInf + "[VERSION]\r\n"), kInfDuplicateSectionText},
      {"empty section name", reading(kBaseInf + "[]\r\n"), kInfDuplicateSectionText},
      {"section name too long", reading(kBaseInf + "[" + std::string(kMaxInfSectionNameBytes + 1, 's') + "]\r\n"),
       kInfDuplicateSectionText},
      {"too many sections",
       reading(kBaseInf +
               [] {
                 std::string headers;
                 // The names are all different, so no duplicate is involved although the phrase is
                 // the same; together with the base INF's five sections they pass the limit.
                 for (std::size_t i = 0; i < kMaxInfSections; ++i) headers += "[s" + std::to_string(i) + "]\n";
                 return headers;
               }()),
       kInfDuplicateSectionText},
      {"entry without key", reading(with("CopyFiles=Copy", " = Copy")), kInfMalformedEntryText},
      {"DriverVer in an install section", reading(with("CopyFiles=Copy", "DriverVer=07/04/2023,2.0.0.0")),
       kInfInstallDriverVerText},
      {"line before any section", reading("Stray line\r\n" + kBaseInf), kInfEntryOutsideText},
      {"no Version section", reading(with("[Version]", "[Versions]", with("DriverVer=07/04/2023,2.0.0.0", ""))),
       kInfMissingMetadataText},
      {"two providers", reading(with("Provider=%Mfg%", "Provider=%Mfg%\r\nProvider=Other")), kInfMissingFieldText},
      {"no DriverVer", reading(with("DriverVer=07/04/2023,2.0.0.0", "")), kInfMissingFieldText},
      {"keyless line in Version", reading(with("Class=Net", "Class=Net\r\nLooseWord")), kInfMalformedMetadataText},
      {"string naming another string", reading(with("Mfg=\"Contoso\"", "Mfg=%Dev%")), kInfNestedStringText},
      {"Chicago signature", reading(with("$Windows NT$", "$Chicago$")), kInfSignatureText},
      {"token after a word", reading(with("Provider=%Mfg%", "Provider=Contoso %Mfg%")), kInfProviderText},
      {"provider too long", reading(with("Provider=%Mfg%", "Provider=" + std::string(kMaxInfProviderBytes + 1, 'p'))),
       kInfProviderText},
      {"compute accelerator from another provider", reading(with("Class=Net", "Class=ComputeAccelerator")),
       kInfComputeAcceleratorText},
      {"firmware class", reading(with("Class=Net", "Class=Firmware")), kInfBaseClassText},
      {"decorated catalog key", reading(with("CatalogFile=", "CatalogFile.NTamd64.10.0=x.cat\r\nCatalogFile=")),
       kInfDecorationText},
      {"extension INF", reading(with("Class=Net", "Class=Net\r\nExtensionId={1}")), kInfDecorationText},
      {"catalog outside the folder", reading(with("driver.cat", "..\\x.cat")), kInfCatalogNameText},
      {"catalog of a reserved device name", reading(with("driver.cat", "COM1.driver.cat")), kInfCatalogNameText},
      {"cabinet instead of catalog", reading(with("driver.cat", "x.cab")), kInfCatalogNameText},
      {"catalog name too long", reading(with("driver.cat", std::string(125, 'c') + ".cat")), kInfCatalogNameText},
      {"three-part version", reading(with("2.0.0.0", "2.0.0")), kInfDriverVersionText},
      {"date without version", reading(with(",2.0.0.0", "")), kInfDriverVersionText},
      {"month thirteen", reading(with("07/04/2023", "13/01/2023")), kInfDriverVerDateText},
      {"year before 1960", reading(with("07/04/2023", "01/01/1959")), kInfDriverVerDateText},
      {"two date parts", reading(with("07/04/2023", "07/2023")), kInfDriverVerDateText},
      {"no leap day", reading(with("07/04/2023", "02/29/2023")), kInfCalendarDateText},
      {"April 31", reading(with("07/04/2023", "04/31/2023")), kInfCalendarDateText},
      {"signed month", reading(with("07/04/2023", "+7/4/2023")), kInfCalendarDateText},
      {"no Manufacturer section", reading(with("[Manufacturer]", "[Makers]")), kInfMissingManufacturerText},
      {"seventeen manufacturers",
       reading(with("%Mfg%=Contoso,NTamd64.10.0...16299", many_lines("%Mfg%=Contoso,NTarm64\r\n", 17))),
       kInfManufacturerCountText},
      {"empty Manufacturer section", reading(with("%Mfg%=Contoso,NTamd64.10.0...16299", "")), kInfNoModelsText},
      {"keyless manufacturer", reading(with("%Mfg%=Contoso,", "Contoso,")), kInfMalformedManufacturerText},
      {"base name alone", reading(with("%Mfg%=Contoso,NTamd64.10.0...16299", "%Mfg%=Contoso")), kInfUndecoratedText},
      {"unknown architecture decoration", reading(decorated("NTamd64.10.0...16299,NTamd32")),
       kInfModelsArchitectureText},
      {"version without minor", reading(decorated("NTamd64.10")), kInfModelsOsVersionText},
      {"Windows XP version", reading(decorated("NTamd64.5.1")), kInfModelsOsVersionText},
      {"server product type", reading(decorated("NTamd64.10.0.3")), kInfModelsProductTypeText},
      {"suite mask set", reading(decorated("NTamd64.10.0.1.0x10.22000")), kInfModelsSuiteBuildText},
      {"five parts", reading(decorated("NTamd64.10.0.1.22000")), kInfModelsSuiteBuildText},
      {"build before the first decorated build", reading(decorated("NTamd64.10.0...14309")),
       kInfModelsMinimumBuildText},
      {"product and build both named", reading(decorated("NTamd64.10.0.1,NTamd64.10.0...22000")),
       kInfMixedSpecificityText},
      {"same decoration twice", reading(decorated("NTamd64.10.0...16299,NTamd64.10.0...16299")),
       kInfAmbiguousModelsText},
      {"two entries for one section",
       reading(with("%Mfg%=Contoso,NTamd64.10.0...16299",
                    "%Mfg%=Contoso,NTamd64.10.0...16299\r\nOther=Contoso,NTamd64.10.0...16299")),
       kInfRepeatedSelectionText},
      {"selected section missing", reading(decorated("NTamd64.10.0...22000")), kInfMissingModelsText},
      {"keyless model line", reading(with("%Dev%=Install,", "Install,")), kInfMalformedModelsEntryText},
      {"model without hardware ID",
       reading(with("%Dev%=Install, PCI\\VEN_8086&DEV_1234&SUBSYS_00000000, PCI\\VEN_8086&DEV_1234", "%Dev%=Install")),
       kInfModelFieldsText},
      {"ID without bus", reading(with(kModelId, "VEN_8086")), kInfMissingBusText},
      {"root device", reading(with(kModelId, "ROOT\\SYSTEM")), kInfPrimaryIdText},
      {"one ID too many", reading(with("[Install.NT]", many_models(kMaxInfModelIds) + "[Install.NT]")),
       kInfIdentityLimitText},
      {"only NPU models", reading(with(kModelId, "PCI\\VEN_8086&DEV_7D1D&SUBSYS_00000000")), kInfNoModelsText},
      {"no applicable decoration", reading(decorated("NTx86")), kInfNoModelsText},
  };
  for (const RefusalCase& refusal : cases) {
    const auto result = refusal.read();
    // An accepted INF has no error to look at, so the test has to stop here before the phrase is
    // compared.
    ASSERT_FALSE(result) << refusal.name;
    EXPECT_EQ(result.error().text, refusal.text) << refusal.name;
  }
}

TEST(InfReader, DecorationGrammarAndChoice) {
  // An empty expectation means that the decoration is well formed but not meant for this machine.
  // That is a successful answer, different from the refusal a malformed decoration gets.
  struct Case {
    std::string decoration;
    std::optional<ModelsSpecificity> expected;
  };
  // The fields are major and minor version, whether a product type is named, and the minimum
  // build. On build 22631, ...22000 applies and ...26100 does not; the other two without a match
  // name another architecture.
  const std::vector<Case> cases{
      {"NTamd64", ModelsSpecificity{}},
      {"NTAMD64.10.0", ModelsSpecificity{10, 0, false, 0}},
      {"ntamd64.6.3", ModelsSpecificity{6, 3, false, 0}},
      {"NTamd64.10.0.1", ModelsSpecificity{10, 0, true, 0}},
      {"NTamd64.10.0...22000", ModelsSpecificity{10, 0, false, 22000}},
      {"NTamd64.10.0...26100", std::nullopt},
      {"NTx86", std::nullopt},
      {"NTarm64.10.0", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto match = match_models_decoration(c.decoration, "ntamd64", 22631);
    ASSERT_TRUE(match) << c.decoration;
    if (c.expected) {
      EXPECT_EQ(*match, DecorationMatch{*c.expected}) << c.decoration;
    } else {
      EXPECT_EQ(*match, DecorationMatch{NotApplicable{}}) << c.decoration;
    }
  }
  // Between applicable decorations, the more specific one's section is read.
  const auto section_read = [](std::string_view decorations, std::string_view winner) {
    std::string text = decorated(decorations);
    text = with("[Contoso.NTamd64.10.0...16299]", "[Contoso." + std::string(winner) + "]", text);
    return read_inf(text, target());
  };
  // In these pairs a versioned decoration beats a bare one, 10.0 beats 6.3, and a named product
  // type or minimum build beats the same architecture without it. The order in the list does not
  // matter, as the winner stands first in one pair and last in the others.
  EXPECT_TRUE(section_read("NTamd64,NTamd64.10.0...22000", "NTamd64.10.0...22000"));
  EXPECT_TRUE(section_read("NTamd64.6.3,NTamd64", "NTamd64.6.3"));
  EXPECT_TRUE(section_read("NTamd64.6.3,NTamd64.10.0", "NTamd64.10.0"));
  EXPECT_TRUE(section_read("NTamd64.10.0,NTamd64.10.0.1", "NTamd64.10.0.1"));
  // The reverse check: with the section named after the less specific decoration, the reader does
  // not fall back to it but reports the chosen one as missing.
  EXPECT_EQ(section_read("NTamd64,NTamd64.10.0...22000", "NTamd64").error().text, kInfMissingModelsText);
}

TEST(InfReader, PrimaryHardwareIdPolicyByClass) {
  struct Case {
    std::string setup_class;
    std::string id;
    bool admitted;
  };
  // The class decides along with the ID: ROOT\AMDLOG passes for Display, while the refusal table
  // has a ROOT device refused for Net. A monitor ID is three letters and four hex digits, so
  // AB1CD2E fails on its third character and ABC1D2EF on its length. Extra parts such as .1, #1 or
  // a second backslash are refused as well.
  const std::vector<Case> cases{
      {"Net", "ACPI\\PNP0C0A", true},
      {"Display", "ROOT\\AMDLOG", true},
      {"Monitor", "MONITOR\\ABC1D2E", true},
      {"Monitor", "MONITOR\\AB1CD2E", false},
      {"Monitor", "MONITOR\\ABC1D2EF", false},
      {"DiskDrive", "USBSTOR\\DISK&VEN_X&PROD_Y", false},
      {"USB", "USBSTOR\\DISK&VEN_X&PROD_Y", false},
      {"USB", "USB\\VID_1234&PID_5678.1", false},
      {"Net", "PCI\\VEN_8086&DEV_1234#1", false},
      {"Net", "PCI\\VEN_8086\\DEV_1234", false},
      {"Printer", "USBPRINT\\VID_04B8&PID_0005", false},
      {"Printer", "WSDPRINT\\VID_04B8&PID_0005", true},
  };
  for (const Case& c : cases) {
    // The class is changed first, then the first hardware ID. The second ID on the line stays a
    // plain PCI one, so a refusal shows that it cannot stand in for the first.
    const std::string text = with(kModelId, c.id, with("Class=Net", "Class=" + c.setup_class));
    const auto summary = read_inf(text, target());
    if (c.admitted) {
      ASSERT_TRUE(summary) << c.id << ": " << summary.error().text;
      EXPECT_EQ(summary->model_ids, std::vector<std::string>{c.id});
    } else {
      ASSERT_FALSE(summary) << c.id;
      EXPECT_EQ(summary.error().text, kInfPrimaryIdText) << c.id;
    }
  }
  // The generic FTDI port is passed over in a ports INF, beside a real model.
  const std::string ftdi = with("%Dev%=Install,", "%Dev%=Install, FTDIBUS\\COMPORT&VID_0403&PID_0000\r\n%Dev%=Install,",
                                with("Class=Net", "Class=Ports"));
  // The skipped port neither causes a refusal nor appears in the list, which holds the other model
  // alone.
  EXPECT_EQ(read_inf(ftdi, target())->model_ids, std::vector<std::string>{kModelId});
}

TEST(InfReader, ComputeAcceleratorInfsServeOnlyTheNpuBaseIds) {
  // The edits run from the inside out: one model line becomes two for the same device, with and
  // without SUBSYS, then the provider string changes, then class and class GUID together. All of
  // them are needed, since the class is refused for another provider.
  const std::string npu =
      with("Class=Net\r\nClassGuid={4d36e972-e325-11ce-bfc1-08002be10318}",
           "Class=ComputeAccelerator\r\nClassGuid={f01a9d53-3ff6-48d2-9f97-c8a7004be10c}",
           with("Mfg=\"Contoso\"", "Mfg=\"Intel Corporation\"",
                with(kModelId + ", PCI\\VEN_8086&DEV_1234",
                     "PCI\\VEN_8086&DEV_7D1D\r\n%Dev%=Install, PCI\\VEN_8086&DEV_7D1D&SUBSYS_00000000")));
  const auto summary = read_inf(npu, target());
  ASSERT_TRUE(summary) << summary.error().text;
  // Only the ID without SUBSYS is listed; the longer one is left out without making the INF fail.
  EXPECT_EQ(summary->model_ids, std::vector<std::string>{"PCI\\VEN_8086&DEV_7D1D"});
  // The same INF is refused on Windows 10 build 19045, so this class depends on the target as well
  // as on the file.
  EXPECT_EQ(read_inf(npu, machine("Microsoft Windows 10 Pro", 19045, "x64")).error().text, kInfComputeAcceleratorText);
}

TEST(InfReader, DeviceCoverageSortsDevicesByProviderAndVersion) {
  // The device's ID doubles as the name of the case, and the three flags say in which of the
  // summary's lists it must appear.
  struct Case {
    model::Device device;
    bool covered;
    bool older;
    bool other;
  };
  const std::vector<Case> cases{
      {device("older", "net", "CONTOSO", "1.0.0.0"), true, true, false},
      {device("equal", "Net", "Contoso", "2.0.0.0"), true, false, false},
      {device("newer", "Net", "Contoso", "3.0.0.0"), true, false, false},
      {device("unparsable", "Net", "Contoso", "1.0"), true, false, false},
      {device("placeholder", "Net", "N/A", "1.0.0.0"), true, false, false},
      {device("other", "Net", "Fabrikam", "1.0.0.0"), true, false, true},
      {device("no provider", "Net", std::nullopt, "1.0.0.0"), true, false, false},
      {device("failed", "Net", "Contoso", "1.0.0.0", 10), false, false, false},
      {device("class differs", "Display", "Contoso", "1.0.0.0"), false, false, false},
      {device("unknown without driver", "Other", std::nullopt, std::nullopt, 28), true, false, false},
      {device("unknown with driver", "", std::nullopt, "1.0.0.0", 28), false, false, false},
  };
  for (const Case& c : cases) {
    const auto summary = read_inf(kBaseInf, target({c.device}));
    ASSERT_TRUE(summary) << c.device.id << ": " << summary.error().text;
    // The list must hold this device and nothing else; an empty list gives false, which is what
    // the unset flags expect.
    const auto listed = [&](const std::vector<std::string>& list) { return list == std::vector{c.device.id}; };
    EXPECT_EQ(listed(summary->covered_devices), c.covered) << c.device.id;
    EXPECT_EQ(listed(summary->older_same_provider_devices), c.older) << c.device.id;
    EXPECT_EQ(listed(summary->other_provider_devices), c.other) << c.device.id;
  }
  model::Device absent = device("absent");
  absent.present = false;
  // B is passed before A, so the result shows that the list is sorted by ID and that the absent
  // device is dropped although its IDs match.
  EXPECT_TRUE(read_inf(kBaseInf, target({absent, device("B"), device("A")}))->covered_devices ==
              (std::vector<std::string>{"A", "B"}));
}

TEST(InfReader, Integers) {
  // Decimal and hexadecimal share one parser: 0x10001 is 65537, and blanks around the number or
  // zeros after the 0x change nothing. 4294967296 is one above the largest 32-bit value and gives
  // no value instead of wrapping to 0. A lone sign or prefix is no number.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> numbers{
      {"65537", 65537},           {" 0x10001 ", 65537},         {"0X0000010001", 65537}, {"+7", 7},
      {"0xFFFFFFFF", 0xFFFFFFFF}, {"4294967296", std::nullopt}, {"", std::nullopt},      {"+", std::nullopt},
      {"-1", std::nullopt},       {"0x", std::nullopt},         {"12a", std::nullopt},
  };
  for (const auto& [text, value] : numbers) EXPECT_EQ(parse_inf_integer(text), value) << text;
}

TEST(InfDmaReview, FindsOnlyTheExactOptOutLines) {
  // A match needs the flags 0x10001, in any notation, the value 0, and nothing after it. Case,
  // quotes, blanks and a trailing comment do not matter, but a line with a key in front is another
  // kind of entry and is not counted.
  const std::vector<std::pair<std::string, bool>> cases{
      {"HKR,Parameters,DmaRemappingCompatible,0x10001,0", true},
      {"hkr, \"DMA Management\", RemappingSupported, 65537, 0x0 ; opt out", true},
      {"HKR,Parameters,DmaRemappingCompatible,0x0010001,0", true},
      {"HKR,Parameters,DmaRemappingCompatible,0x10001,1", false},
      {"HKR,Parameters,DmaRemappingCompatible,0x10003,0", false},
      {"HKR,Parameters,DmaRemappingCompatible,0x10001,0,extra", false},
      {"Key=HKR,Parameters,DmaRemappingCompatible,0x10001,0", false},
  };
  for (const auto& [line, found] : cases) {
    const auto review = review_inf_dma_remapping(kBaseInf + "[Dma.AddReg]\r\n" + line + "\r\n");
    ASSERT_TRUE(review) << line;
    // There are two layers: the outer result says whether the text could be searched, the inner
    // optional whether an opt-out was found. Finding none is a success with an empty optional.
    EXPECT_EQ(review->has_value(), found) << line;
    if (found) {
      // The length is pinned, so changing the wording of the finding means changing this number
      // too.
      EXPECT_EQ(review->value().size(), 289u);
    }
  }
  // This search keeps the line limits of read_inf but answers both breaches with one phrase of its
  // own; an empty text still gets the size phrase. None of the three texts is a complete INF.
  EXPECT_EQ(review_inf_dma_remapping(many_lines("\n", kMaxInfLines + 1)).error().text, kInfPolicyReviewLimitText);
  EXPECT_EQ(review_inf_dma_remapping(std::string(kMaxInfLineBytes + 1, 'x')).error().text, kInfPolicyReviewLimitText);
  EXPECT_EQ(review_inf_dma_remapping("").error().text, kInfSizeText);
}

TEST(InfReader, ReadsALargeGeneratedVendorInf) {
  test::GeneratedInfOptions options;
  options.minimum_bytes = 8'000'000;
  const std::string inf = test::generate_inf(options);
  // The generator is only given a lower bound, so this makes sure that the INF is still within the
  // limit before anything else is judged.
  ASSERT_LE(inf.size(), kMaxInfBytes);
  std::vector<model::Device> devices;
  for (int i = 0; i < 300; ++i) {
    model::Device d = device("PCI\\DEVICE\\" + std::to_string(i), "Net", "Contoso Ltd.", "2.4.100.0");
    // Each device gets a single ID, that of every twentieth generated model. The INF lists 5'000
    // models, so device 249 asks for number 4'980 and is covered, while device 250 asks for number
    // 5'000 and, like the 49 after it, finds nothing. That leaves 250 of the 300.
    d.hardware_ids = {test::generated_model_id(i * 20)};
    devices.push_back(std::move(d));
  }
  const auto summary = read_inf(inf, target(devices));
  ASSERT_TRUE(summary) << summary.error().text;
  EXPECT_EQ(summary->model_ids.size(), 5'000u);
  EXPECT_EQ(summary->covered_devices.size(), 250u);
  EXPECT_EQ(summary->older_same_provider_devices.size(), 250u);
  EXPECT_EQ(summary->driver_version, "2.4.118.0");
}

}  // namespace
}  // namespace quillet::catalog_readers
