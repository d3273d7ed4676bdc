/*
 * Checks that three manifests of a driver package are parsed into node lists, a review of the
 * USB-C package and a list of issues, or are refused with an exact error text. Manifest strings go
 * through manifests() into package(), which builds a member list and an archive layout that agree
 * with each other. A test then changes one manifest or one side of that pair and reads the result
 * through the fixture. The cancel flag and clock belong to the fixture, so what one read leaves in
 * them carries into the next read of the same test. The InstallerManifestRules tests call smaller
 * functions directly on hand-built values.
 */
#include "vendors/nvidia/nvidia_installer_manifest.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf16.h"
#include "formats/sevenzip/header_cursor.h"
#include "json/record.h"
#include "support/result_text.h"

namespace quillet::vendors::nvidia {
namespace {

using test::error_of;
using Texts = std::map<std::string, std::string>;

// Written from the manifests' description: the setup file names the display
// package and searches its folder, the display manifest moves the USB-C INF,
// and the USB-C manifest declares its version, files, dependency, extension,
// support checks and device phase.
const std::string kSetup = R"(<?xml version="1.0" encoding="utf-8"?>
<setup version="2">
  <install>
    <search dir="."><select name="**\*"/></search>
    <sub-package name="Display.Driver"/>
    <sub-package name="USBC"/>
  </install>
</setup>
)";

// The copyFile element is what makes relocation_declared true in the full review, and the include
// element is what yields the one externalInstallerIncludeNotResolved issue. The backslashes in its
// paths are deliberate, since the comparison must accept them.
const std::string kDisplay = R"(<nvi name="Display.Driver" version="616.92">
  <phases>
    <copyFile source="PPC\nvppc.inf" target="Display.Driver\nvppc.inf"/>
    <include name="common.nvi"/>
  </phases>
</nvi>
)";

// Each argument is pasted in as raw XML text without escaping. The default root version is a
// reference to the string named "version", so `version` alone decides the reviewed value.
// `extra_files` lands after the five standard file elements, and `dependencies` between the
// required and the optional package, so tests can add duplicates there.
std::string usbc(std::string_view root_version = "${{version}}", std::string_view version = "616.92.0.0",
                 std::string_view extra_files = "", std::string_view dependencies = "") {
  return std::string(R"(<?xml version="1.0"?>
<nvi name="USBC" version=")") +
         std::string(root_version) + R"(">
  <strings>
    <string name="version" value=")" +
         std::string(version) + R"("/>
    <string name="title" value="USB-C &amp; PPC &lt;driver&gt; &#65;&#x42;"/>
  </strings>
  <manifest>
    <file name="USBC.nvi"/>
    <file name="nvppc.inf"/>
    <file name="nvppc.cat"/>
    <file name="UcmCxUcsiNvppc.sys"/>
    <file name="USBCExt.dll"/>)" +
         std::string(extra_files) + R"(
  </manifest>
  <dependencies>
    <package type="requires" package="Display.Driver"/>)" +
         std::string(dependencies) + R"(
    <package type="optional" package="HDAudio"/>
  </dependencies>
  <extensions><extension file="USBCExt.dll"/></extensions>
  <constraints>
    <property name="IsUsbcSupported" level="block"/>
    <custom name="CheckPpc"/>
  </constraints>
  <phases>
    <device phase="installUSBCDriver"><inf name="nvppc.inf"/></device>
  </phases>
  <note><![CDATA[raw & <kept>]]></note>
</nvi>
)";
}

// The two halves describe the same archive and have to agree on path, size and CRC-32. The binding
// tests start from an agreeing pair and then break a single fact in one half.
struct Package {
  formats::sevenzip::MemberList members{};
  formats::sevenzip::ArchiveDirectory layout{};
};

// The members as the metadata reader gives them, and a layout whose entries and
// streams declare the same sizes and CRC-32 values; `extra` adds entries only.
Package package(const Texts& texts, const std::vector<std::string>& extra = {"PPC/nvppc.sys", "PPC/nvppc.inf",
                                                                             "PPC/nvppc.cat", "PPC/USBCExt.dll"}) {
  Package made;
  // Adds an entry and the stream that points to it, so that both halves of the layout stay in
  // step.
  const auto add_entry = [&](const std::string& path, const std::string& bytes) {
    // Taken before the push, when the current size equals the position the new entry will get.
    // Taken afterwards, each stream would point one entry too far.
    const std::uint64_t index = made.layout.summary.entries.size();
    made.layout.summary.entries.push_back({.path = path, .bytes = bytes.size(), .directory = false});
    made.layout.entry_streams.push_back({.folder = 0,
                                         .crc = formats::sevenzip::digest_crc32(bytes),
                                         .entry = index,
                                         .offset = 0,
                                         .size = bytes.size()});
  };
  // A std::map iterates in byte order of its keys, and capitals sort before small letters. The
  // usual three texts therefore become members 0 Display.Driver/DisplayDriver.nvi, 1 PPC/USBC.nvi
  // and 2 setup.cfg, whatever order they were written in. Tests that index members or
  // entry_streams depend on this.
  for (const auto& [path, bytes] : texts) {
    made.members.push_back({.path = path,
                            .bytes = bytes,
                            .sha256 = base::sha256_hex(bytes),
                            .crc32 = formats::sevenzip::digest_crc32(bytes)});
    add_entry(path, bytes);
  }
  // These paths get an entry and a one-byte stream but no member, like package files whose content
  // was not extracted. The default list leaves out UcmCxUcsiNvppc.sys, which the USB-C manifest
  // declares, so a default package always has one absent file to report.
  for (const std::string& path : extra) add_entry(path, "x");
  return made;
}

// Only the USB-C text varies. The setup and display manifests stay valid, so an error in a test
// that passes its own text comes from that text.
Texts manifests(std::string usbc_text = usbc()) {
  return {
      {"setup.cfg", kSetup}, {"Display.Driver/DisplayDriver.nvi", kDisplay}, {"PPC/USBC.nvi", std::move(usbc_text)}};
}

class ManualClock final : public base::MonotonicClock {
 public:
  // The step is added before the value is returned: with a step of one second the first reading
  // gives 1 s and the second 2 s. With the default step of zero time stands still and no deadline
  // can pass.
  std::chrono::nanoseconds now() override {
    elapsed += step;
    return elapsed;
  }
  std::chrono::nanoseconds elapsed{0};
  // How far each reading of the clock moves it.
  std::chrono::nanoseconds step{0};
};

// Gives each test a fresh cancel flag and a clock at zero, and passes both to each read.
class InstallerManifestTest : public ::testing::Test {
 protected:
  Result<InstallerDocuments> read(const Package& made) {
    return read_installer_manifests(made.members, made.layout, cancel_, clock_);
  }
  // Builds the package with the default extra entries. Tests that need an inconsistent package
  // make it themselves and use the other overload.
  Result<InstallerDocuments> read(const Texts& texts) { return read(package(texts)); }

  std::atomic<bool> cancel_{false};
  ManualClock clock_;
};

TEST_F(InstallerManifestTest, ReadsTheThreeManifestsAndReviewsTheUsbcPackage) {
  auto read_back = read(manifests());
  ASSERT_TRUE(read_back) << error_of(read_back);
  const InstallerDocuments& documents = *read_back;
  // The documents come back with setup.cfg first and the USB-C manifest last, although the member
  // list is sorted the other way round.
  ASSERT_EQ(documents.documents.size(), 3U);
  EXPECT_EQ(documents.documents[0].path, "setup.cfg");
  EXPECT_EQ(documents.documents[2].sha256, base::sha256_hex(usbc()));
  // Nodes are stored in document order with the root first: 0 is nvi, 1 is strings, 2 is the
  // version string and 3 is the title string.
  const auto& usbc_nodes = documents.documents[2].nodes;
  EXPECT_EQ(usbc_nodes[0].name, "nvi");
  EXPECT_FALSE(usbc_nodes[0].parent);
  // Covers named, decimal and hexadecimal references at once: &#65; is A and &#x42; is B.
  EXPECT_EQ(usbc_nodes[3].attributes.at("value"), "USB-C & PPC <driver> AB");
  // The last element of the manifest is the note, whose CDATA content must be kept as it stands,
  // without entity decoding or tag parsing.
  EXPECT_EQ(usbc_nodes.back().text, "raw & <kept>");
  EXPECT_TRUE(usbc_nodes[0].text.starts_with("\n  ")) << "text between children stays with the parent";

  const InstallerManifestReview& ppc = documents.ppc;
  // The root attribute holds only the reference, so this value shows that it was resolved through
  // the strings element.
  EXPECT_EQ(ppc.version, "616.92.0.0");
  // HDAudio is declared with type "optional" and must not appear among the required packages.
  EXPECT_EQ(ppc.requires_packages, (std::vector<std::string>{"Display.Driver"}));
  ASSERT_EQ(ppc.declared_files.size(), 5U);
  EXPECT_TRUE(ppc.declared_files[0].archive_present);
  EXPECT_EQ(ppc.declared_files[1].archive_path, "PPC/nvppc.inf");
  // Index 3 is UcmCxUcsiNvppc.sys, the declared file that the default package lacks. An absent
  // file leaves the read successful and is reported as an issue.
  EXPECT_FALSE(ppc.declared_files[3].archive_present);
  ASSERT_EQ(ppc.support_checks.size(), 2U);
  EXPECT_EQ(ppc.support_checks[0].kind, "property");
  EXPECT_EQ(ppc.support_checks[0].level, "block");
  EXPECT_TRUE(ppc.setup_search_declared);
  EXPECT_TRUE(ppc.display_package_declared);
  EXPECT_TRUE(ppc.relocation_declared);
  EXPECT_FALSE(ppc.display_source_present);
  // Support checks are listed but not run, so the decision stays open even when the manifests are
  // read without error.
  EXPECT_EQ(ppc.matching_hardware_decision, "notEvaluated");

  // The whole list is compared, so an additional issue, a lost one or a changed order fails the
  // test.
  std::vector<std::string> codes;
  for (const auto& issue : documents.issues) codes.push_back(issue.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"vendorConditionsNotEvaluated", "copyInfLayoutUnresolved",
                                             "externalInstallerIncludeNotResolved", "missingDeclaredPackageFile"}));
  EXPECT_EQ(documents.issues.back().reason,
            "Declared package file is absent at its exact archive path: UcmCxUcsiNvppc.sys");
  // These flags stay false even after a successful read: reading the manifests is no statement
  // that the package can be installed.
  EXPECT_FALSE(documents.can_install || documents.copy_inf_satisfied || documents.condition_evaluation_complete);
}

TEST_F(InstallerManifestTest, AcceptsBothEncodingsWithTheirMarks) {
  // The original declaration says utf-8, so the text is cut at the root element and given a
  // matching declaration before it is encoded.
  const std::string declared_utf16 =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kSetup.substr(kSetup.find("<setup"));
  auto utf16 = read(package({{"setup.cfg", "\xFF\xFE" + base::encode_utf16le(declared_utf16)},
                             {"Display.Driver/DisplayDriver.nvi", kDisplay},
                             {"PPC/USBC.nvi", usbc()}}));
  EXPECT_TRUE(utf16) << error_of(utf16);
  const std::string declared_utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + kSetup.substr(kSetup.find("<setup"));
  // The bytes are the same kind of marked UTF-16LE as above, but the declaration claims utf-8. The
  // contradiction is refused instead of one side winning.
  EXPECT_EQ(error_of(read(package({{"setup.cfg", "\xFF\xFE" + base::encode_utf16le(declared_utf8)},
                                   {"Display.Driver/DisplayDriver.nvi", kDisplay},
                                   {"PPC/USBC.nvi", usbc()}}))),
            "NVIDIA installer XML encoding declaration contradicts its bytes");
  // A UTF-8 mark is accepted in front of a manifest that has no XML declaration at all.
  auto marked = read(package({{"setup.cfg", kSetup},
                              {"Display.Driver/DisplayDriver.nvi", "\xEF\xBB\xBF" + kDisplay},
                              {"PPC/USBC.nvi", usbc()}}));
  EXPECT_TRUE(marked) << error_of(marked);
}

TEST_F(InstallerManifestTest, RefusesMarkupOutsideTheStrictSubset) {
  // Builds `depth` elements inside one another. Depth 33 is refused by the parser, while depth 32
  // gets through it and fails only in the later review.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  // Each case pairs a setup.cfg text with its exact error. The last two fail on encoding: one byte
  // after the mark is half a UTF-16 unit, and the bytes 00 D8 form the lone surrogate D800. That
  // string needs its explicit length of 4, because it contains a zero byte at which a plain
  // literal would end.
  const std::vector<std::pair<std::string, std::string_view>> cases{
      {"<setup xmlns=\"urn:x\"/>", "NVIDIA installer XML namespaces are unsupported"},
      {"<nv:setup/>", "NVIDIA installer XML name is unsupported"},
      {"<setup>&nbsp;</setup>", "NVIDIA installer XML contains a custom entity"},
      {"<setup a=\"&nbsp;\"/>", "NVIDIA installer XML attribute entity is unsupported"},
      {"<!DOCTYPE setup><setup/>", "DTD and processing instructions are forbidden in NVIDIA installer metadata"},
      {"<?xml-stylesheet href=\"a\"?><setup/>",
       "DTD and processing instructions are forbidden in NVIDIA installer metadata"},
      {nested(33), "NVIDIA installer XML graph exceeds its limit"},
      {"<setup/>x", "NVIDIA installer XML has content outside its root"},
      {"<setup/><setup/>", "NVIDIA installer XML has multiple roots"},
      {"<setup><a></setup>", "NVIDIA installer XML is malformed"},
      {"<setup>", "NVIDIA installer XML is empty or truncated"},
      {"  \n", "NVIDIA installer XML is empty or truncated"},
      {"<setup a=\"1\" a=\"2\"/>", "NVIDIA installer XML attribute is invalid or duplicated"},
      {"<setup a=1/>", "NVIDIA installer XML attribute is invalid or duplicated"},
      {"<setup>&#1;</setup>", "NVIDIA installer XML entity contains an invalid control character"},
      {"<setup a=\"&#7;\"/>", "NVIDIA installer XML attribute contains an invalid control character"},
      {"<setup/><?xml version=\"1.0\"?>", "NVIDIA installer XML declaration is unsupported"},
      {"<?xml version=\"1.1\"?><setup/>", "NVIDIA installer XML declaration is unsupported"},
      {"<?xml encoding=\"utf-8\"?><setup/>", "NVIDIA installer XML declaration is invalid"},
      {"<?xml version=\"1.0\" encoding=\"8bit\"?><setup/>", "NVIDIA installer XML encoding declaration is invalid"},
      {"</setup>", "NVIDIA installer XML closing element is unmatched"},
      {"<setup>" + std::string(32'769, 'x') + "</setup>", "NVIDIA installer XML text exceeds its node limit"},
      {"<setup>\x01</setup>", "NVIDIA installer XML decoded text is invalid or oversized"},
      {"<setup>\xC3</setup>", "NVIDIA installer XML encoding is unsupported"},
      {"\xFF\xFE<", "NVIDIA installer XML has truncated UTF-16LE"},
      {std::string("\xFF\xFE\x00\xD8", 4), "NVIDIA installer XML has invalid UTF-16LE"},
  };
  // The other two manifests are valid, so the error can only come from setup.cfg. The label is cut
  // to 80 characters because one case is over 32,000 long.
  for (const auto& [setup, text] : cases) {
    EXPECT_EQ(error_of(read(package(
                  {{"setup.cfg", setup}, {"Display.Driver/DisplayDriver.nvi", kDisplay}, {"PPC/USBC.nvi", usbc()}}))),
              text)
        << setup.substr(0, 80);
  }
  // Thirty-two levels are within the limit; the review then looks for its elements.
  EXPECT_EQ(
      error_of(read(package(
          {{"setup.cfg", nested(32)}, {"Display.Driver/DisplayDriver.nvi", kDisplay}, {"PPC/USBC.nvi", usbc()}}))),
      "NVIDIA installer manifest package identity is unsupported");
}

TEST_F(InstallerManifestTest, BindsEachManifestToItsMemberAndPackageEntry) {
  Package oversized = package(manifests());
  // One byte over the limit. The digest and CRC are recomputed below, so the member is consistent
  // in itself and a stale checksum does not explain the refusal.
  oversized.members[0].bytes = std::string(kMaxManifestBytes + 1, ' ');
  oversized.members[0].sha256 = base::sha256_hex(oversized.members[0].bytes);
  oversized.members[0].crc32 = formats::sevenzip::digest_crc32(oversized.members[0].bytes);
  EXPECT_EQ(error_of(read(oversized)), "NVIDIA installer manifest content binding is invalid");

  Package upper_digest = package(manifests());
  // The same digest in capital hex digits is refused, so the comparison is by exact text and
  // digests must be in small letters.
  upper_digest.members[1].sha256 = base::ascii_upper(upper_digest.members[1].sha256);
  EXPECT_EQ(error_of(read(upper_digest)), "NVIDIA installer manifest content binding is invalid");

  Package second_entry = package(manifests());
  // Entry paths are matched ignoring case, so this is a second candidate for PPC/USBC.nvi. The
  // reader refuses to choose between them.
  second_entry.layout.summary.entries.push_back({.path = "ppc/usbc.NVI", .bytes = 1, .directory = false});
  EXPECT_EQ(error_of(read(second_entry)), "NVIDIA installer manifest layout binding is ambiguous");

  Package no_crc = package(manifests());
  no_crc.layout.entry_streams[0].crc.reset();
  EXPECT_EQ(error_of(read(no_crc)), "NVIDIA installer manifest stream binding is invalid");

  Package unmapped = package(manifests());
  // The layout has seven entries, three manifests and four extras, so 99 belongs to none and the
  // display manifest is left without a stream.
  unmapped.layout.entry_streams[0].entry = 99;
  EXPECT_EQ(error_of(read(unmapped)), "NVIDIA installer manifest has no stream binding");

  Package missing = package(manifests());
  // Index 1 is PPC/USBC.nvi because of the sorted order of the texts.
  missing.members.erase(missing.members.begin() + 1);
  EXPECT_EQ(error_of(read(missing)), "Required NVIDIA installer manifest is missing: PPC/USBC.nvi");

  Package duplicated = package(manifests());
  // The copy keeps its matching digest and CRC. Only the new path matters, as it equals setup.cfg
  // when case is ignored.
  duplicated.members.push_back(duplicated.members[0]);
  duplicated.members.back().path = "SETUP.CFG";
  EXPECT_EQ(error_of(read(duplicated)), "NVIDIA installer metadata contains duplicate paths");
}

TEST_F(InstallerManifestTest, StopsWhenCancelledOrPastItsDeadline) {
  cancel_ = true;
  EXPECT_EQ(error_of(read(manifests())), kManifestCancelledText);
  // Cleared so that the second read can fail only because of the clock.
  cancel_ = false;
  clock_.step = std::chrono::seconds(1);
  EXPECT_EQ(error_of(read(manifests())), kManifestDeadlineText) << "the reading passes 30 seconds at a later event";
}

TEST_F(InstallerManifestTest, ReviewsWhatTheUsbcManifestDeclares) {
  // An empty expected text means that the manifest is accepted. A version needs four numeric
  // parts: 616.92.0 has three, 70000 does not fit in 16 bits, and a bare plus sign has no digits,
  // though +616 passes. A literal root version must equal the version string. NVPPC.INF repeats
  // nvppc.inf ignoring case, whereas nvppc.inf.bak is a new literal name and passes although the
  // archive lacks it.
  const std::vector<std::pair<std::string, std::string_view>> cases{
      {usbc("616.92.0.0", "616.92.0.0"), ""},
      {usbc("${{version}}", "616.92.0"), "NVIDIA USBC version declaration is ambiguous or unsupported"},
      {usbc("${{version}}", "616.92.70000.0"), "NVIDIA USBC version declaration is ambiguous or unsupported"},
      {usbc("${{version}}", "+616.92.0.1"), ""},
      {usbc("${{version}}", "616.+.0.1"), "NVIDIA USBC version declaration is ambiguous or unsupported"},
      {usbc("616.92.0.1", "616.92.0.0"), "NVIDIA USBC version declaration is ambiguous or unsupported"},
      {usbc("${{version}}", "616.92.0.0", "\n    <file name=\"NVPPC.INF\"/>"),
       "NVIDIA USBC file declaration is not a unique literal filename"},
      {usbc("${{version}}", "616.92.0.0", "\n    <file name=\"..\\x.sys\"/>"),
       "NVIDIA USBC file declaration is not a unique literal filename"},
      {usbc("${{version}}", "616.92.0.0", "\n    <file name=\".hidden\"/>"),
       "NVIDIA USBC file declaration is not a unique literal filename"},
      {usbc("${{version}}", "616.92.0.0", "\n    <file name=\"nvppc.inf.bak\"/>"), ""},
      {usbc("${{version}}", "616.92.0.0", "", "\n    <package type=\"requires\" package=\"Display.Driver\"/>"),
       "NVIDIA USBC Display.Driver dependency is ambiguous or missing"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(error_of(read(manifests(text))), expected) << text.substr(0, 200);
  }
  std::string without_cat = usbc();
  // The 29 characters are the whole line: four spaces, the 24-character element and the line
  // break. Keep the count in step with the layout of usbc().
  without_cat.erase(without_cat.find("    <file name=\"nvppc.cat\"/>\n"), 29);
  EXPECT_EQ(error_of(read(manifests(without_cat))), "NVIDIA USBC required file declaration is missing: nvppc.cat");
  std::string without_constraints = usbc();
  // Both tags are renamed so that the XML stays well formed. Changing only one would give the
  // malformed error instead of the missing element.
  without_constraints.replace(without_constraints.find("<constraints>"), 13, "<limits>");
  without_constraints.replace(without_constraints.find("</constraints>"), 14, "</limits>");
  EXPECT_EQ(error_of(read(manifests(without_constraints))), "NVIDIA installer manifest is missing constraints");

  Texts no_search = manifests();
  // A missing search element only clears a flag in the review, while a missing install element,
  // tested below, fails the read.
  no_search["setup.cfg"] = "<setup><install><sub-package name=\"Display.Driver\"/></install></setup>";
  auto searched = read(no_search);
  ASSERT_TRUE(searched) << error_of(searched);
  EXPECT_FALSE(searched->ppc.setup_search_declared);
  Texts no_install = manifests();
  no_install["setup.cfg"] = "<setup/>";
  EXPECT_EQ(error_of(read(no_install)), "NVIDIA installer manifest is missing install");
}

TEST(InstallerManifestRules, NamesAndArchivePaths) {
  EXPECT_TRUE(check_installer_xml_name("_a-b.c1"));
  EXPECT_FALSE(check_installer_xml_name("1a"));
  EXPECT_FALSE(check_installer_xml_name(std::string(129, 'a')));
  EXPECT_TRUE(is_literal_file_name("nvppc.inf.bak"));
  EXPECT_FALSE(is_literal_file_name("x."));
  // The entries cover a plain file, a directory, and two files whose paths differ only in letter
  // case.
  const std::vector<formats::sevenzip::ArchiveEntry> entries{{.path = "PPC/nvppc.inf", .bytes = 1, .directory = false},
                                                             {.path = "PPC/Dir", .bytes = 0, .directory = true},
                                                             {.path = "PPC/twice", .bytes = 1, .directory = false},
                                                             {.path = "ppc/TWICE", .bytes = 1, .directory = false}};
  // Despite the function's name, letter case is ignored. No match is a plain false, while a match
  // on a directory or on two entries is an error, so callers must tell the two apart.
  EXPECT_EQ(find_exact_archive_path(entries, "ppc/NVPPC.inf"), Result<bool>(true));
  EXPECT_EQ(find_exact_archive_path(entries, "PPC/absent"), Result<bool>(false));
  EXPECT_EQ(error_of(find_exact_archive_path(entries, "PPC/dir")),
            "NVIDIA installer source path is ambiguous in the archive");
  EXPECT_EQ(error_of(find_exact_archive_path(entries, "PPC/twice")),
            "NVIDIA installer source path is ambiguous in the archive");
}

ManifestNode copy_file(std::string source, std::string target) {
  return {
      .parent = 0, .name = "copyFile", .attributes = {{"source", std::move(source)}, {"target", std::move(target)}}};
}

// Slashes are interchangeable, but letter case counts in both the paths and the element name,
// unlike in the archive path lookup above.
TEST(InstallerManifestRules, RelocationNeedsTheExactPathsWithEitherSlash) {
  struct Case {
    std::string_view name;
    ManifestNode node;
    bool declared;
  };
  const Case cases[] = {
      {"forward slashes", copy_file("PPC/nvppc.inf", "Display.Driver/nvppc.inf"), true},
      {"backslashes", copy_file("PPC\\nvppc.inf", "Display.Driver\\nvppc.inf"), true},
      {"other letter case", copy_file("ppc/nvppc.inf", "Display.Driver/nvppc.inf"), false},
      {"other target", copy_file("PPC/nvppc.inf", "Display.Driver/other.inf"), false},
      {"no target", {.name = "copyFile", .attributes = {{"source", "PPC/nvppc.inf"}}}, false},
      {"other element",
       {.name = "copyfile", .attributes = copy_file("PPC/nvppc.inf", "Display.Driver/nvppc.inf").attributes},
       false},
  };
  for (const Case& c : cases) {
    // The node sits in the second document, under the USB-C path, which shows that a copyFile is
    // found outside the display manifest too.
    const std::vector<ManifestDocument> documents{{.path = "setup.cfg", .nodes = {{.name = "nvi"}}},
                                                  {.path = "PPC/USBC.nvi", .nodes = {{.name = "nvi"}, c.node}}};
    EXPECT_EQ(relocation_declared(documents), c.declared) << c.name;
  }
}

TEST(InstallerManifestRules, IssuesComeInTheirFixedOrder) {
  // The second include has no name attribute. It must still yield an issue, whose reason then ends
  // after the colon.
  const std::vector<ManifestDocument> documents{
      {.path = "setup.cfg",
       .nodes = {{.name = "nvi"}, {.parent = 0, .name = "include", .attributes = {{"name", "Core"}}}}},
      {.path = "PPC/USBC.nvi", .nodes = {{.name = "nvi"}, {.parent = 0, .name = "include"}}}};
  // Only the absent file may produce an issue, and that issue carries the file's own node number,
  // 4.
  const InstallerManifestReview ppc{
      .manifest_path = "PPC/USBC.nvi",
      .declared_files = {
          {.name = "nvppc.inf", .archive_path = "PPC/nvppc.inf", .archive_present = true, .node = 3},
          {.name = "usbcext.dll", .archive_path = "PPC/usbcext.dll", .archive_present = false, .node = 4}}};
  // The order is the two general issues, then includes by document, then missing files. The
  // general ones have a null node and are raised whatever the documents hold: the second names the
  // display manifest, which is not in this list.
  const InstallerDocuments review{.documents = documents, .ppc = ppc, .issues = manifest_issues(documents, ppc)};

  const std::string written = json::write(review.issues);
  EXPECT_EQ(
      written,
      R"([{"code":"vendorConditionsNotEvaluated","manifestPath":"PPC/USBC.nvi","node":null,)"
      R"("reason":"Installer2 expressions and custom support callbacks are unevaluated declarations; no hardware )"
      R"(exclusion can be inferred"},)"
      R"({"code":"copyInfLayoutUnresolved","manifestPath":"Display.Driver/DisplayDriver.nvi","node":null,)"
      R"("reason":"The separate PPC package declaration does not establish Windows CopyINF source layout or )"
      R"(staging of its complete driver package"},)"
      R"({"code":"externalInstallerIncludeNotResolved","manifestPath":"setup.cfg","node":1,)"
      R"("reason":"Vendor include retained as inert metadata: Core"},)"
      R"({"code":"externalInstallerIncludeNotResolved","manifestPath":"PPC/USBC.nvi","node":1,)"
      R"("reason":"Vendor include retained as inert metadata: "},)"
      R"({"code":"missingDeclaredPackageFile","manifestPath":"PPC/USBC.nvi","node":4,)"
      R"("reason":"Declared package file is absent at its exact archive path: usbcext.dll"}])");
}

}  // namespace
}  // namespace quillet::vendors::nvidia
