/*
 * Tests the review of a LAN driver INF, which accepts one exact profile and answers with the
 * closure of sections its installation reaches. Cases edit a sample INF, bring it to the reviewed
 * size and compute facts over the resulting bytes. An altered text thus gets past the digest
 * comparison and meets the content checks behind it. The remaining tests cover those byte-level
 * checks themselves and the limits on nodes, line length and line count.
 */
#include "vendors/msi/lan_inf_review.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/digest.h"
#include "vendors/msi/reviewed_lan_inf.h"

namespace quillet::vendors::msi {
namespace {

using test::msi::reviewed_size;

// A reference to the shared sample; lan_inf_with edits its own copy, so no case changes the text
// for another.
const std::string& kLanInf = test::msi::kReviewedLanInf;

// Replaces the first occurrence only, matching letter case. An edit therefore has to name text
// whose first appearance is the intended place.
std::string lan_inf_with(std::string_view from, std::string_view to, std::string text = kLanInf) {
  const std::size_t at = text.find(from);
  // Without this, an edit that no longer matches the sample would quietly test the unchanged INF.
  if (at == std::string::npos) throw std::invalid_argument("the LAN INF lacks " + std::string(from));
  return text.replace(at, from.size(), to);
}

// Sets the digest to that of the given bytes and leaves the other facts at their defaults.
MsiLanInstallFacts facts_for(std::string_view inf) {
  MsiLanInstallFacts facts;
  facts.inf_sha256 = base::sha256_hex(inf);
  return facts;
}

// The digest has to be taken after reviewed_size, over the very bytes handed to the check; a
// digest of the unsized text would not match them.
Result<InstallClosure> review(const std::string& text) {
  const std::string inf = reviewed_size(text);
  return check_msi_install_package(inf, facts_for(inf));
}

// The expected list is in breadth-first order: the install section with its hardware and services
// parts, then what those name, then the registry sections of the service and the event log.
// Section names appear in lower case there, while selected_section keeps the spelling of the INF.
TEST(LanInfReview, AnswersTheClosureOfEverySectionTheInstallSectionReaches) {
  const auto closure = review(kLanInf);
  ASSERT_TRUE(closure) << closure.error().text;
  EXPECT_EQ(closure->selected_section, "RTL8125BG.ndi.NT");
  EXPECT_EQ(closure->files, (std::vector<std::string>{"rt640x64.inf", "rt640x64.cat", "rt640x64.sys"}));
  EXPECT_EQ(closure->effects.size(), 4u);
  // Reduces the nodes to section and scope; two of the digests are checked separately below.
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
  // Index 5 is rt640.copyfiles in the order above. Its single kept line is digested without a line
  // feed at the end.
  EXPECT_EQ(closure->dependencies[5].sha256, base::sha256_hex("rt640x64.sys,,,2"));
}

TEST(LanInfReview, WalksARegistrySectionOnceForEveryScopeThatNamesIt) {
  // The added name is in another letter case and must still find common.reg. The section is
  // already reached in device scope, so it now appears twice, because a node is a section together
  // with its scope.
  const auto closure = review(lan_inf_with("AddReg = dma.reg", "AddReg = dma.reg, COMMON.reg"));
  ASSERT_TRUE(closure) << closure.error().text;
  std::vector<std::string> scopes;
  for (const ClosureDependency& node : closure->dependencies) {
    if (node.section == "common.reg") scopes.push_back(node.scope);
  }
  EXPECT_EQ(scopes, (std::vector<std::string>{"registry:device", "registry:hardware"}));
}

// The spoiled inputs go ever deeper: first the digest and the size, then the byte order mark, then
// the UTF-16 decoding. From the second on, the facts are computed from the spoiled bytes.
TEST(LanInfReview, ReadsOnlyTheReviewedInfBytes) {
  const std::string inf = reviewed_size(kLanInf);
  const MsiLanInstallFacts facts = facts_for(inf);
  std::string changed = inf;
  // Flips one bit and keeps the length, so the digest is the only thing that no longer matches.
  changed[kMsiLanInfBytes / 2] ^= 1;
  EXPECT_EQ(check_msi_install_package(changed, facts).error().text, "Unreviewed LAN INF profile");
  // One byte short but with a matching digest, which leaves the size as the reason.
  EXPECT_EQ(check_msi_install_package(inf.substr(1), facts_for(inf.substr(1))).error().text,
            "Unreviewed LAN INF profile");

  std::string no_mark = inf;
  // The two bytes form a semicolon in little-endian UTF-16, so the text opens with an ordinary
  // character in place of the byte order mark.
  no_mark[0] = ';';
  no_mark[1] = '\0';
  EXPECT_EQ(check_msi_install_package(no_mark, facts_for(no_mark)).error().text,
            "Unsupported LAN INF encoding or size");
  std::string lone_surrogate = inf;
  // Together with the next byte this is the unit 0xD800, a high surrogate. It needs a low
  // surrogate after it, and the sample has none there. The mark in bytes 0 and 1 stays intact so
  // that decoding is reached.
  lone_surrogate[2] = '\x00';
  lone_surrogate[3] = '\xD8';
  EXPECT_EQ(check_msi_install_package(lone_surrogate, facts_for(lone_surrogate)).error().text,
            "Invalid LAN INF UTF-16");
  // This build pins no reviewed INF yet, so the one reviewed here is refused.
  EXPECT_EQ(check_msi_install_package(inf).error().text, "Unreviewed LAN INF profile");
}

TEST(LanInfReview, RefusesEveryDepartureFromTheReviewedProfile) {
  // Some edits keep the meaning and are refused all the same. The service flag 0x2 equals 2 but is
  // not the reviewed spelling, and rt640.copyfiles differs from the reviewed copy section in case
  // alone. Duplicates, in contrast, are found regardless of case, as with [DMA.reg] beside
  // [dma.reg]. The first case puts a directive ahead of the first section header, which is
  // reported as a continuation.
  const struct {
    std::string text;
    // The whole text is compared, so a case cannot pass by running into a different check than the
    // one it is meant for.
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
    // The expected text also serves as the label, though several cases share one; a failure here
    // ends the loop.
    ASSERT_FALSE(closure) << test_case.expected;
    EXPECT_EQ(closure.error().text, test_case.expected);
  }
}

TEST(LanInfReview, BoundsTheWalkAndTheLines) {
  // The eleven sections of the profile plus registry sections up to the bound of 128 nodes.
  const auto with_registry_sections = [](std::size_t count) {
    // For a count of 2 the names become ", extra0.reg, extra1.reg", and two one-line sections with
    // those names are built alongside.
    std::string names;
    std::string sections;
    for (std::size_t index = 0; index < count; ++index) {
      names += ", extra" + std::to_string(index) + ".reg";
      sections += "[extra" + std::to_string(index) + ".reg]\r\nHKR, Ndi, Extra, 0, 1\r\n";
    }
    // The names extend the AddReg line of the hardware section and the definitions go to the end
    // of the INF. Each index thus adds exactly one node to the walk.
    return lan_inf_with("AddReg = dma.reg", "AddReg = dma.reg" + names) + sections;
  };
  // With a bound of 128 this adds 117 sections to the profile's eleven and lands exactly on the
  // limit, which is still accepted. The check below adds 118, and the 129th node is refused.
  const auto at_bound = review(with_registry_sections(kMaxLanDependencyNodes - 11));
  ASSERT_TRUE(at_bound) << at_bound.error().text;
  EXPECT_EQ(at_bound->dependencies.size(), kMaxLanDependencyNodes);
  EXPECT_EQ(review(with_registry_sections(kMaxLanDependencyNodes - 10)).error().text,
            "LAN dependency graph exceeds its bound");

  // The semicolon comes on top of kMaxLanInfLineBytes characters, so the line is one byte too
  // long. Being a comment does not exempt it.
  EXPECT_EQ(review(";" + std::string(kMaxLanInfLineBytes, 'x') + "\r\n" + kLanInf).error().text,
            "LAN INF syntax limit exceeded");
  std::string many_lines;
  // The comment lines alone use up the allowed number, so the lines of the sample go over it.
  // Lines ended by a bare line feed count like the others.
  for (std::size_t line = 0; line < kMaxLanInfLines; ++line) many_lines += ";\n";
  EXPECT_EQ(review(many_lines + kLanInf).error().text, "LAN INF syntax limit exceeded");
}

}  // namespace
}  // namespace quillet::vendors::msi
