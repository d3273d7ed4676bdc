#include "vendors/msi/lan_inf_review.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/digest.h"
#include "support/inf_generator.h"

namespace quillet::vendors::msi {
namespace {

// The reviewed profile's shape, as the INF review describes it; padded to the
// reviewed size by `reviewed_size` before it is read.
const std::string kLanInf =
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"\r\n"
    "Class = Net\r\n"
    "ClassGUID = {4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
    "Provider = %Realtek%\r\n"
    "CatalogFile = rt640x64.cat\r\n"
    "DriverVer = 06/10/2024,10.79.50.1003\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Realtek% = Realtek,NTamd64.10.0\r\n"
    "\r\n"
    "[Realtek.NTamd64.10.0]\r\n"
    "%RTL8125BG.DeviceDesc% = RTL8125BG.ndi, PCI\\VEN_10EC&DEV_8125&REV_05\r\n"
    "%RTL8125.DeviceDesc% = RTL8125.ndi, PCI\\VEN_10EC&DEV_8125&REV_04\r\n"
    "\r\n"
    "[RTL8125BG.ndi.NT]\r\n"
    "AddReg = rtl8125bg.reg, common.reg ; \"advanced\" properties\r\n"
    "Characteristics = 0x84\r\n"
    "BusType = 5\r\n"
    "*IfType = 6\r\n"
    "*MediaType = 0\r\n"
    "*PhysicalMediaType = 14\r\n"
    "CopyFiles = rt640.CopyFiles\r\n"
    "\r\n"
    "[RTL8125BG.ndi.NT.HW]\r\n"
    "AddReg = dma.reg\r\n"
    "\r\n"
    "[RTL8125BG.ndi.NT.Services]\r\n"
    "AddService = rt640x64, 2, rt640.Service, common.EventLog\r\n"
    "\r\n"
    "[rtl8125bg.reg]\r\n"
    "HKR, Ndi\\params\\*SpeedDuplex, ParamDesc, , %SpeedDuplex%\r\n"
    "\r\n"
    "[common.reg]\r\n"
    "HKR, Ndi, Service, 0, \"rt640x64\"\r\n"
    "\r\n"
    "[dma.reg]\r\n"
    "HKR, Interrupt Management\\MessageSignaledInterruptProperties, MSISupported, 0x10001, 1\r\n"
    "\r\n"
    "[rt640.CopyFiles]\r\n"
    "rt640x64.sys,,,2\r\n"
    "\r\n"
    "[rt640.Service]\r\n"
    "DisplayName = %rt640.Service.DispName%\r\n"
    "ServiceType = 1\r\n"
    "StartType = 3\r\n"
    "ErrorControl = 1\r\n"
    "ServiceBinary = %12%\\rt640x64.sys\r\n"
    "LoadOrderGroup = NDIS\r\n"
    "AddReg = service.reg\r\n"
    "\r\n"
    "[service.reg]\r\n"
    "HKR, Parameters, DmaRemappingCompatible, 0x00010001, 0\r\n"
    "\r\n"
    "[common.EventLog]\r\n"
    "AddReg = eventlog.reg\r\n"
    "\r\n"
    "[eventlog.reg]\r\n"
    "HKR, , EventMessageFile, 0x00020000, \"%%SystemRoot%%\\System32\\netevent.dll\"\r\n"
    "HKR, , TypesSupported, 0x00010001, 7\r\n"
    "\r\n"
    "[SourceDisksNames]\r\n"
    "1 = %DiskDescription%,,,\r\n"
    "\r\n"
    "[SourceDisksFiles]\r\n"
    "rt640x64.sys = 1,,\r\n"
    "\r\n"
    "[DestinationDirs]\r\n"
    "rt640.CopyFiles = 12\r\n"
    "DefaultDestDir = 11\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Realtek = \"Realtek\"\r\n";

constexpr std::size_t kPaddingLineCharacters = 30'000;

// One comment line of padding in UTF-16, made once.
const std::string& utf16_padding_line() {
  static const std::string line =
      test::utf16le_with_mark(";" + std::string(kPaddingLineCharacters - 2, 'p') + "\n").substr(2);
  return line;
}

// The text as UTF-16 with its mark, comment lines added until it has the reviewed size.
std::string reviewed_size(const std::string& text) {
  std::string inf = test::utf16le_with_mark(text);
  if (inf.size() > kMsiLanInfBytes) throw std::invalid_argument("the LAN INF fixture is longer than the reviewed INF");
  inf.reserve(kMsiLanInfBytes);
  while (kMsiLanInfBytes - inf.size() >= utf16_padding_line().size()) inf += utf16_padding_line();
  // The rest: one more comment line, or a lone semicolon.
  const std::size_t left = (kMsiLanInfBytes - inf.size()) / 2;
  if (left > 0)
    inf += test::utf16le_with_mark(";" + std::string(left > 2 ? left - 2 : 0, 'p') + (left >= 2 ? "\n" : "")).substr(2);
  return inf;
}

std::string lan_inf_with(std::string_view from, std::string_view to, std::string text = kLanInf) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::invalid_argument("the LAN INF lacks " + std::string(from));
  return text.replace(at, from.size(), to);
}

MsiLanInstallFacts facts_for(std::string_view inf) {
  MsiLanInstallFacts facts;
  facts.inf_sha256 = base::sha256_hex(inf);
  return facts;
}

Result<InstallClosure> review(const std::string& text) {
  const std::string inf = reviewed_size(text);
  return check_msi_install_package(inf, facts_for(inf));
}

TEST(LanInfReview, AnswersTheClosureOfEverySectionTheInstallSectionReaches) {
  const auto closure = review(kLanInf);
  ASSERT_TRUE(closure) << closure.error().text;
  EXPECT_EQ(closure->selected_section, "RTL8125BG.ndi.NT");
  EXPECT_EQ(closure->files, (std::vector<std::string>{"rt640x64.inf", "rt640x64.cat", "rt640x64.sys"}));
  EXPECT_EQ(closure->effects.size(), 4u);
  std::vector<std::pair<std::string, std::string>> visited;
  for (const ClosureDependency& node : closure->dependencies) visited.emplace_back(node.section, node.scope);
  EXPECT_EQ(visited, (std::vector<std::pair<std::string, std::string>>{{"rtl8125bg.ndi.nt", "device"},
                                                                       {"rtl8125bg.ndi.nt.hw", "hardware"},
                                                                       {"rtl8125bg.ndi.nt.services", "services"},
                                                                       {"rtl8125bg.reg", "registry:device"},
                                                                       {"common.reg", "registry:device"},
                                                                       {"rt640.copyfiles", "copy"},
                                                                       {"dma.reg", "registry:hardware"},
                                                                       {"rt640.service", "service"},
                                                                       {"common.eventlog", "eventlog"},
                                                                       {"service.reg", "registry:service"},
                                                                       {"eventlog.reg", "registry:eventlog"}}));
  // A section's digest covers its kept lines joined by line feeds: comments and spacing are not in it.
  EXPECT_EQ(closure->dependencies[0].sha256,
            base::sha256_hex("AddReg = rtl8125bg.reg, common.reg\nCharacteristics = 0x84\nBusType = 5\n*IfType = "
                             "6\n*MediaType = 0\n*PhysicalMediaType = 14\nCopyFiles = rt640.CopyFiles"));
  EXPECT_EQ(closure->dependencies[5].sha256, base::sha256_hex("rt640x64.sys,,,2"));
}

TEST(LanInfReview, WalksARegistrySectionOnceForEveryScopeThatNamesIt) {
  const auto closure = review(lan_inf_with("AddReg = dma.reg", "AddReg = dma.reg, COMMON.reg"));
  ASSERT_TRUE(closure) << closure.error().text;
  std::vector<std::string> scopes;
  for (const ClosureDependency& node : closure->dependencies) {
    if (node.section == "common.reg") scopes.push_back(node.scope);
  }
  EXPECT_EQ(scopes, (std::vector<std::string>{"registry:device", "registry:hardware"}));
}

TEST(LanInfReview, ReadsOnlyTheReviewedInfBytes) {
  const std::string inf = reviewed_size(kLanInf);
  const MsiLanInstallFacts facts = facts_for(inf);
  std::string changed = inf;
  changed[kMsiLanInfBytes / 2] ^= 1;
  EXPECT_EQ(check_msi_install_package(changed, facts).error().text, "Unreviewed LAN INF profile");
  EXPECT_EQ(check_msi_install_package(inf.substr(1), facts_for(inf.substr(1))).error().text,
            "Unreviewed LAN INF profile");

  std::string no_mark = inf;
  no_mark[0] = ';';
  no_mark[1] = '\0';
  EXPECT_EQ(check_msi_install_package(no_mark, facts_for(no_mark)).error().text,
            "Unsupported LAN INF encoding or size");
  std::string lone_surrogate = inf;
  lone_surrogate[2] = '\x00';
  lone_surrogate[3] = '\xD8';
  EXPECT_EQ(check_msi_install_package(lone_surrogate, facts_for(lone_surrogate)).error().text,
            "Invalid LAN INF UTF-16");
  // This build pins no reviewed INF yet, so the one reviewed here is refused.
  EXPECT_EQ(check_msi_install_package(inf).error().text, "Unreviewed LAN INF profile");
}

TEST(LanInfReview, RefusesEveryDepartureFromTheReviewedProfile) {
  const struct {
    std::string text;
    std::string_view expected;
  } cases[] = {
      {"Class = Net\r\n" + kLanInf, "Unsupported LAN INF continuation"},
      {lan_inf_with("BusType = 5", "BusType = 5 \\"), "Unsupported LAN INF continuation"},
      {lan_inf_with("[dma.reg]", "[DMA.reg]\r\n[dma.reg]"), "Duplicate LAN INF section"},
      {lan_inf_with("DriverVer", "DriverVer = \"06/10/2024\r\nX"), "Unbalanced LAN INF quote"},
      {lan_inf_with("Class = Net", "Class = Display"), "LAN INF identity changed"},
      {lan_inf_with("CatalogFile = rt640x64.cat", "CatalogFile = rt640x64.cat\r\ncatalogfile = rt640x64.cat"),
       "Ambiguous LAN directive"},
      {lan_inf_with("[Realtek.NTamd64.10.0]", "[Realtek.NTamd64.10.0...22000]"), "Missing LAN Models section"},
      {lan_inf_with("REV_05\r\n", "REV_05, PCI\\VEN_10EC&DEV_8125\r\n"),
       "LAN Models section does not select the reviewed REV_05 driver"},
      {lan_inf_with("RTL8125.ndi, PCI\\VEN_10EC&DEV_8125&REV_04", "RTL8125.ndi, PCI\\VEN_10EC&DEV_8125&REV_05"),
       "LAN Models section does not select the reviewed REV_05 driver"},
      {lan_inf_with("[RTL8125BG.ndi.NT]", "[Realtek.NTamd64.10.0.26100]\r\n\r\n[RTL8125BG.ndi.NT]"),
       "LAN Models decoration requires a new review"},
      {lan_inf_with("HKR, Ndi, Service", "HKR, Ndi, UpperFilters"),
       "Unmodeled LAN registry scope or installer/filter effect"},
      {lan_inf_with("HKR, Ndi, Service", "HKLM, Ndi, Service"),
       "Unmodeled LAN registry scope or installer/filter effect"},
      {lan_inf_with("BusType = 5", "Include = machine.inf"), "Unreviewed LAN directive include in rtl8125bg.ndi.nt"},
      {lan_inf_with("AddReg = dma.reg", "CopyFiles = rt640.CopyFiles"),
       "Unreviewed LAN directive copyfiles in rtl8125bg.ndi.nt.hw"},
      {lan_inf_with("BusType = 5", "BusType"), "Unsupported LAN directive"},
      {lan_inf_with("CopyFiles = rt640.CopyFiles", "CopyFiles = rt640.copyfiles"), "Unreviewed LAN copy section"},
      {lan_inf_with("rt640x64.sys,,,2", "rt640x64.sys,,,0"), "Unreviewed LAN file-copy behavior"},
      {lan_inf_with("2, rt640.Service", "0x2, rt640.Service"), "Unreviewed LAN shared service"},
      {lan_inf_with("AddReg = dma.reg", "AddReg = dma.reg, absent.reg"), "Missing LAN dependency absent.reg"},
      {lan_inf_with("StartType = 3", "StartType = 2"), "LAN file closure or service semantics changed"},
      {lan_inf_with("rt640x64.sys = 1,,", "rt640x64.sys = 1"), "LAN file closure or service semantics changed"},
      {lan_inf_with("rt640.CopyFiles = 12", "rt640.CopyFiles = 11"), "LAN file closure or service semantics changed"},
      {lan_inf_with("[Strings]", "[RTL8125BG.ndi.NT.CoInstallers]\r\nAddReg = coinst.reg\r\n\r\n[Strings]"),
       "LAN profile has additional installation sections"},
      {kLanInf + "[DefaultInstall.NTamd64]\r\nCopyFiles = rt640.CopyFiles\r\n",
       "LAN profile has additional installation sections"},
      {lan_inf_with("BusType = 5", "\"Bus=Type\" = 5"), "Unbalanced LAN INF field"},
      {lan_inf_with("rt640.CopyFiles = 12", "rt640.CopyFiles = 12\r\nrt640.copyfiles = 12"), "Ambiguous LAN directive"},
  };
  for (const auto& test_case : cases) {
    const auto closure = review(test_case.text);
    ASSERT_FALSE(closure) << test_case.expected;
    EXPECT_EQ(closure.error().text, test_case.expected);
  }
}

TEST(LanInfReview, BoundsTheWalkAndTheLines) {
  // The eleven sections of the profile plus registry sections up to the bound of 128 nodes.
  const auto with_registry_sections = [](std::size_t count) {
    std::string names;
    std::string sections;
    for (std::size_t index = 0; index < count; ++index) {
      names += ", extra" + std::to_string(index) + ".reg";
      sections += "[extra" + std::to_string(index) + ".reg]\r\nHKR, Ndi, Extra, 0, 1\r\n";
    }
    return lan_inf_with("AddReg = dma.reg", "AddReg = dma.reg" + names) + sections;
  };
  const auto at_bound = review(with_registry_sections(kMaxLanDependencyNodes - 11));
  ASSERT_TRUE(at_bound) << at_bound.error().text;
  EXPECT_EQ(at_bound->dependencies.size(), kMaxLanDependencyNodes);
  EXPECT_EQ(review(with_registry_sections(kMaxLanDependencyNodes - 10)).error().text,
            "LAN dependency graph exceeds its bound");

  EXPECT_EQ(review(";" + std::string(kMaxLanInfLineBytes, 'x') + "\r\n" + kLanInf).error().text,
            "LAN INF syntax limit exceeded");
  std::string many_lines;
  for (std::size_t line = 0; line < kMaxLanInfLines; ++line) many_lines += ";\n";
  EXPECT_EQ(review(many_lines + kLanInf).error().text, "LAN INF syntax limit exceeded");
}

}  // namespace
}  // namespace quillet::vendors::msi
