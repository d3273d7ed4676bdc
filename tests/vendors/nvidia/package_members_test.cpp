/*
 * Packs small 7z archives and checks which members the NVIDIA and AMD metadata readers select,
 * what bytes they return and which layouts they refuse. The readers take the archive bytes and a
 * parsed manifest as separate arguments. Some tests therefore pack a different archive, while
 * others keep the bytes and edit the manifest. Refusals are compared by their exact text, so a
 * case shows which check stopped it and not merely that reading failed.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/digest.h"
#include "formats/byte_source.h"
#include "formats/sevenzip/header_cursor.h"
#include "formats/sevenzip/member_reading.h"
#include "support/payload_package.h"
#include "support/result_text.h"
#include "support/temp_folder.h"
#include "vendors/amd/amd_base_display.h"
#include "vendors/nvidia/nvidia_package_members.h"

namespace quillet::formats::sevenzip {
namespace {

using test::error_of;
using vendors::amd::is_amd_base_display_member;
using vendors::amd::read_amd_base_display_members;
using vendors::nvidia::is_display_driver_member;
using vendors::nvidia::kAudioMetadataIncompleteText;
using vendors::nvidia::kDisplayMetadataIncompleteText;
using vendors::nvidia::kInstallerMetadataIncompleteText;
using vendors::nvidia::kMemberReadingTexts;
using vendors::nvidia::read_display_driver_members;
using vendors::nvidia::read_named_package_members;
using vendors::nvidia::read_package_7z_metadata;
using Files = std::map<std::string, std::string>;

// Puts the files into one solid LZMA2 folder without a filter, the layout the display reader
// accepts. The refusal cases replace this string to leave that layout.
constexpr std::string_view kSolidLzma2 = "-m0=LZMA2 -ms=on";

// Each call packs into a folder of its own under one folder of the test binary.
test::PayloadPackage pack(const Files& files, std::string_view switches = kSolidLzma2) {
  // The counter gives successive calls the subfolders 0, 1, 2 and so on, so one package's files do
  // not end up in another's.
  static const test::TempFolder root;
  static int made = 0;
  return test::make_payload_package(root.path() / std::to_string(made++), files, std::string(switches));
}

std::string text_of(int lines, std::string_view word) {
  std::string text;
  for (int line = 0; line < lines; ++line)
    text += std::string(word) + " " + std::to_string(line * 7919 % 10007) + "\r\n";
  return text;
}

// Five metadata members and one binary. The letter case is mixed, with NVPPC.INF beside nvppc.cat,
// so that a reader which rewrote paths would be noticed.
const Files kInstallerFiles{
    {"setup.cfg", "<setup><install/></setup>\r\n"},
    {"PPC/USBC.nvi", "<nvi name=\"USBC\"/>\r\n"},
    {"PPC/NVPPC.INF", text_of(40, "[Version]")},
    {"PPC/nvppc.cat", std::string(300, '\x30')},
    {"Display.Driver/DisplayDriver.nvi", "<nvi name=\"Display.Driver\"/>\r\n"},
    {"Display.Driver/nvlddmkm.sys", test::read_file("/usr/bin/ls")},
};

// Three of the five are selected: the INF, the catalog and the licence. The INF in a subfolder and
// the DLL share the archive but must be left out.
const Files kDisplayFiles{
    {"Display.Driver/nv_disp.inf", text_of(200, "AddReg")},
    {"Display.Driver/nv_disp.cat", std::string(4000, '\x11')},
    {"Display.Driver/License.txt", text_of(30, "licence")},
    {"Display.Driver/sub/nv.inf", "not selected"},
    {"Display.Driver/nvapi64.dll", test::read_file("/usr/bin/cat")},
};

// Holds the cancel flag and clock that the readers take, so a test can raise the flag before it
// calls display().
class PackageMembersTest : public ::testing::Test {
 protected:
  Result<MemberList> display(const test::PayloadPackage& package) {
    // The source covers the package's bytes while the manifest goes in separately. A test can thus
    // pair intact bytes with an edited manifest.
    MemoryByteSource source(package.bytes);
    return read_display_driver_members(source, package.manifest, cancel_, clock_);
  }

  std::atomic<bool> cancel_{false};
  base::SystemMonotonicClock clock_;
};

TEST(DisplayDriverMemberRule, SelectsOnlyInfCatalogAndLicenceDirectlyInTheFolder) {
  // The folder and the extensions match in any letter case, but the name needs a stem, may not
  // hold a space or two dots in a row, and may not lie in a subfolder. Of the licence spellings,
  // License.txt is taken and licence.txt is not.
  const std::vector<std::pair<std::string_view, bool>> cases{
      {"Display.Driver/nv_disp.inf", true},  {"display.driver/NV.CAT", true},      {"Display.Driver/License.txt", true},
      {"Display.Driver/a-b_c.1.inf", true},  {"Display.Driver/sub/nv.inf", false}, {"Display.Driver/.inf", false},
      {"Display.Driver/a..b.inf", false},    {"Display.Driver/nv.sys", false},     {"Display.Driver/", false},
      {"Display.Driver/nv inf.inf", false},  {"Display.Driver/nv.inf.", false},    {"Other/nv.inf", false},
      {"Display.Driver/licence.txt", false}, {"Display.Driver/.cat", false},
  };
  for (const auto& [path, selected] : cases) EXPECT_EQ(is_display_driver_member(path), selected) << path;
  // The limit is on the file name with its extension: 252 + 4 = 256 characters are refused, and
  // 251 + 4 = 255 are accepted.
  EXPECT_FALSE(is_display_driver_member("Display.Driver/" + std::string(252, 'a') + ".inf"));
  EXPECT_TRUE(is_display_driver_member("Display.Driver/" + std::string(251, 'a') + ".inf"));
}

TEST(AmdBaseDisplayMemberRule, SelectsSevenDigitInfAndCatalogNames) {
  // The name is a U with exactly seven digits, in any letter case. Six digits, eight digits, a
  // letter among them, another first letter or another extension all rule it out.
  const std::vector<std::pair<std::string_view, bool>> cases{
      {"Packages/Drivers/Display/WT6A_INF/U0401234.inf", true},
      {"packages/drivers/display/wt6a_inf/u0401234.CAT", true},
      {"Packages/Drivers/Display/WT6A_INF/U040123.inf", false},
      {"Packages/Drivers/Display/WT6A_INF/U04012345.inf", false},
      {"Packages/Drivers/Display/WT6A_INF/U04012x4.inf", false},
      {"Packages/Drivers/Display/WT6A_INF/U0401234.sys", false},
      {"Packages/Drivers/Display/WT6A_INF/B0401234.inf", false},
  };
  for (const auto& [path, selected] : cases) EXPECT_EQ(is_amd_base_display_member(path), selected) << path;
}

TEST_F(PackageMembersTest, InstallerMetadataKeepsEachMembersOwnLetterCase) {
  const test::PayloadPackage package = pack(kInstallerFiles);
  MemoryByteSource source(package.bytes);
  auto members = read_package_7z_metadata(source, package.manifest, cancel_, clock_);
  ASSERT_TRUE(members) << error_of(members);
  // Six files were packed, and the driver binary is the one that must not come back.
  ASSERT_EQ(members->size(), 5U);
  for (const ExtractedMetadataMember& member : *members) {
    // The lookup compares letter case, so a path returned in the reader's own spelling would not
    // be found among the packed files.
    ASSERT_TRUE(package.files.contains(member.path)) << member.path;
    EXPECT_EQ(member.bytes, package.files.at(member.path));
    EXPECT_EQ(member.sha256, base::sha256_hex(member.bytes));
    EXPECT_EQ(member.crc32, digest_crc32(member.bytes));
  }
  // Names the upper-case member directly, because the loop above would also pass if this one were
  // missing and another took its place.
  EXPECT_TRUE(std::ranges::any_of(*members, [](const auto& member) { return member.path == "PPC/NVPPC.INF"; }));

  // Without one expected file the reader returns an error and not a shorter list, so a caller need
  // not count the members itself.
  Files missing = kInstallerFiles;
  missing.erase("PPC/nvppc.cat");
  const test::PayloadPackage incomplete = pack(missing);
  MemoryByteSource incomplete_source(incomplete.bytes);
  EXPECT_EQ(error_of(read_package_7z_metadata(incomplete_source, incomplete.manifest, cancel_, clock_)),
            kInstallerMetadataIncompleteText);
}

TEST_F(PackageMembersTest, DisplayMembersAreReadInDirectoryOrder) {
  const test::PayloadPackage package = pack(kDisplayFiles);
  auto members = display(package);
  ASSERT_TRUE(members) << error_of(members);
  std::vector<std::string> paths;
  for (const auto& member : *members) {
    paths.push_back(member.path);
    EXPECT_EQ(member.bytes, package.files.at(member.path));
  }
  // The expected order is taken from the manifest itself, since the archiver may store files in
  // another order than the map that named them.
  std::vector<std::string> in_directory;
  for (const ArchiveEntry& entry : package.manifest.summary.entries) {
    if (is_display_driver_member(entry.path)) in_directory.push_back(entry.path);
  }
  EXPECT_EQ(paths, in_directory);
  EXPECT_EQ(paths.size(), 3U);
}

TEST_F(PackageMembersTest, RefusesLayoutsThatAreNotOneReviewedFolder) {
  struct Case {
    std::string name;
    Files files;
    std::string switches;
    std::string_view text;
  };
  // The altered sets start from a layout that reads successfully, so the missing catalog or the
  // empty file is the sole cause of the refusal.
  Files no_catalog = kDisplayFiles;
  no_catalog.erase("Display.Driver/nv_disp.cat");
  Files empty_member = kDisplayFiles;
  // A 7z archive stores an empty file without a data stream, so the entry matches the selection
  // rule yet has nothing to extract.
  empty_member["Display.Driver/empty.inf"] = "";
  const std::vector<Case> cases{
      {"no catalog", no_catalog, std::string(kSolidLzma2), kDisplayMetadataIncompleteText},
      {"empty stream", empty_member, std::string(kSolidLzma2), "NVIDIA metadata file has no payload stream"},
      {"one folder per file", kDisplayFiles, "-m0=LZMA2 -ms=off",
       "NVIDIA metadata spans unsupported compression folders"},
      {"filtered folder", kDisplayFiles, "-m0=LZMA2 -ms=on -mf=BCJ2",
       "NVIDIA display metadata does not use the reviewed single-stream LZMA2 format"},
      {"other coder", kDisplayFiles, "-m0=LZMA -ms=on",
       "NVIDIA display metadata does not use the reviewed single-stream LZMA2 format"},
  };
  for (const Case& c : cases) {
    // A package that was read after all would not give the expected text, so a layout accepted by
    // mistake fails here too.
    EXPECT_EQ(error_of(display(pack(c.files, c.switches))), c.text) << c.name;
  }
}

// The archive bytes stay valid throughout. What changes is one declaration in the manifest, which
// shows that the reader checks the declarations against one another before it relies on them.
TEST_F(PackageMembersTest, ChecksTheDeclaredStreamsAndDictionary) {
  const test::PayloadPackage intact = pack(kDisplayFiles);
  // Works on a copy, so the edits do not add up from one check to the next.
  const auto edited = [&](auto edit) {
    test::PayloadPackage copy = intact;
    edit(copy.manifest);
    return copy;
  };
  // Finds the stream by its entry index, because streams and entries are separate lists. It
  // returns a reference into the manifest, so the caller's change lands in the edited copy.
  const auto first_member_stream = [](ArchiveDirectory& manifest) -> EntryStream& {
    for (std::size_t i = 0; i < manifest.summary.entries.size(); ++i) {
      if (!is_display_driver_member(manifest.summary.entries[i].path)) continue;
      for (EntryStream& stream : manifest.entry_streams) {
        if (stream.entry == i) return stream;
      }
    }
    // Stops the test if no selected entry has a stream, as the edit would otherwise have nothing
    // to act on.
    throw std::runtime_error("no member stream");
  };
  const auto with_property = [&](char property) {
    // An LZMA2 coder declares its dictionary size in this one byte: 28 stands for 64 MiB and is
    // accepted, while the next value, 29, stands for 96 MiB and is refused.
    return edited([&](ArchiveDirectory& m) { m.folders.front().coders.front().properties = std::string(1, property); });
  };
  EXPECT_TRUE(display(with_property(28)));
  EXPECT_EQ(error_of(display(with_property(29))), "NVIDIA metadata dictionary exceeds 64 MiB");
  EXPECT_EQ(error_of(display(edited([&](ArchiveDirectory& m) { first_member_stream(m).crc.reset(); }))),
            "NVIDIA metadata file requires a declared CRC");
  EXPECT_EQ(error_of(display(edited([&](ArchiveDirectory& m) { first_member_stream(m).size += 1; }))),
            "NVIDIA metadata stream mapping is ambiguous");
  // The vector may grow while the reference still points into it. push_back handles an argument
  // that is an element of the same vector.
  EXPECT_EQ(error_of(display(edited([&](ArchiveDirectory& m) { m.entry_streams.push_back(first_member_stream(m)); }))),
            "NVIDIA metadata stream mapping is ambiguous");
  // With its index moved to an entry that does not exist, the stream leaves the first selected
  // member without one.
  EXPECT_EQ(error_of(display(edited([&](ArchiveDirectory& m) { first_member_stream(m).entry = 999; }))),
            "NVIDIA metadata file has no stream mapping");
  EXPECT_EQ(error_of(display(edited([&](ArchiveDirectory& m) {
              for (ArchiveEntry& entry : m.summary.entries) {
                // The new path equals the INF's apart from letter case, so the refusal shows that
                // duplicates are judged without regard to case.
                if (entry.path == "Display.Driver/License.txt") entry.path = "display.driver/NV_DISP.INF";
              }
            }))),
            "Duplicate NVIDIA metadata path");
  EXPECT_EQ(error_of(display(edited([&](ArchiveDirectory& m) { m.folders.clear(); }))),
            "NVIDIA metadata folder is unavailable");
  EXPECT_EQ(error_of(display(edited([&](ArchiveDirectory& m) { m.folders.resize(65); }))),
            "NVIDIA metadata layout exceeds its count limit");
  EXPECT_EQ(error_of(display(edited([&](ArchiveDirectory& m) { m.summary.entries.clear(); }))),
            "NVIDIA selected metadata is empty");
  // A member whose bytes differ from its declared CRC-32 is never handed out.
  EXPECT_FALSE(
      display(edited([&](ArchiveDirectory& m) { first_member_stream(m).crc = ~*first_member_stream(m).crc; })));
}

TEST_F(PackageMembersTest, NamedAndAmdReadersApplyTheirOwnCompleteness) {
  const Files bundle{{"NvVAD/nvvad.inf", text_of(20, "[Version]")},
                     {"NvVAD/NVVAD.CAT", std::string(700, '\x42')},
                     {"NvVAD/nvvad.sys", test::read_file("/usr/bin/env")},
                     {"NvVAD/readme.txt", text_of(10, "read me")}};
  const test::PayloadPackage package = pack(bundle);
  MemoryByteSource source(package.bytes);
  // The bundle has no nvvad.nvi, so two of three names are found and the reader reports the set as
  // incomplete.
  constexpr std::array<std::string_view, 3> kVirtualAudio{"NvVAD/nvvad.inf", "NvVAD/nvvad.cat", "NvVAD/nvvad.nvi"};
  EXPECT_EQ(error_of(read_named_package_members(source, package.manifest, kVirtualAudio, cancel_, clock_)),
            kAudioMetadataIncompleteText);
  // The names differ in case from the packed NVVAD.CAT and readme.txt and are still found.
  constexpr std::array<std::string_view, 3> kPresent{"NvVAD/nvvad.inf", "NvVAD/nvvad.cat", "NvVAD/README.TXT"};
  auto members = read_named_package_members(source, package.manifest, kPresent, cancel_, clock_);
  ASSERT_TRUE(members) << error_of(members);
  EXPECT_EQ(members->size(), 3U);

  // The bundle holds no member of the AMD folder. The message speaks of NVIDIA because the caller
  // passes in the texts, and here it passes NVIDIA's.
  EXPECT_EQ(error_of(read_amd_base_display_members(source, package.manifest, kMemberReadingTexts, cancel_, clock_)),
            "NVIDIA selected metadata is empty");
  // A lone INF is enough for this reader. Unlike the NVIDIA display reader, it does not insist on
  // a catalog beside it.
  const test::PayloadPackage amd = pack({{"Packages/Drivers/Display/WT6A_INF/U0401234.inf", "[Version]\r\n"}});
  MemoryByteSource amd_source(amd.bytes);
  auto amd_members = read_amd_base_display_members(amd_source, amd.manifest, kMemberReadingTexts, cancel_, clock_);
  ASSERT_TRUE(amd_members) << error_of(amd_members);
  EXPECT_EQ(amd_members->size(), 1U);
}

TEST_F(PackageMembersTest, ACancelledReadingStopsBeforeTheNextEntry) {
  const test::PayloadPackage package = pack(kDisplayFiles);
  // The flag is raised before the call, so the reading must notice it on its own and not depend on
  // a change midway.
  cancel_ = true;
  auto members = display(package);
  EXPECT_EQ(error_of(members), "NVIDIA metadata extraction cancelled");
  // The kind lets a caller tell a cancelled reading from a refused package without comparing
  // texts.
  EXPECT_EQ(members.error().kind, ErrorKind::cancelled);
}

}  // namespace
}  // namespace quillet::formats::sevenzip
