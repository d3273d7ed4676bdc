/*
 * Checks the reader of the catalog's download dialog, which takes file data from script
 * assignments without running the script, and the rule for accepted download URLs. A builder
 * writes a dialog from known metadata; intact dialogs must read back equal. The other tests damage
 * the text with edit_dialog, with_line and without_line, or change the metadata before the dialog
 * is built. Each expects one sentence, so the tables also fix which check reports first. The last
 * test calls the URL check directly, without a dialog around it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_readers/microsoft_catalog_metadata.h"
#include "support/catalog_pages.h"

namespace quillet::catalog_readers {
namespace {

const std::string kDialogUpdateId = test::catalog_update_id(9);
const std::string kTarget = "downloadInformation[0]";
// The folders after drvs/ are free, as the URL table at the end shows, so tests append file names
// or more folders to this prefix.
const std::string kRoute = "https://catalog.s.download.windowsupdate.com/c/msdownload/update/driver/drvs/2023/07/";

// Changes the first occurrence only. When the text is not found, the returned sentence replaces
// the whole dialog, so the unchanged page is never parsed by mistake.
std::string edit_dialog(std::string page, std::string_view from, std::string_view to) {
  const std::size_t at = page.find(from);
  if (at == std::string::npos) return "edit not found: " + std::string(from);
  return page.replace(at, from.size(), to);
}

// The page with one more assignment line just before the block's end.
std::string with_line(const std::string& page, std::string_view line) {
  return edit_dialog(page, "\r\n    var minFilePathLength",
                     "\r\n" + std::string(line) + "\r\n    var minFilePathLength");
}

// The page without the line that begins with `start`.
std::string without_line(std::string page, std::string_view start) {
  const std::size_t at = page.find(start);
  if (at == std::string::npos) return "line not found: " + std::string(start);
  // Erases from the match through the line break, where 2 is the length of "\r\n". Indentation
  // before the match stays behind. With a match at 4 and the break at 30, 30 + 2 - 4 = 28
  // characters go.
  return page.erase(at, page.find("\r\n", at) + 2 - at);
}

std::string dialog_outcome(const Result<model::DownloadMetadata>& metadata) {
  return metadata ? std::string("read") : metadata.error().text;
}

TEST(CatalogDownloadDialog, ReadsDialogsWithOneAndSeveralFiles) {
  // 32 files is the largest dialog accepted; index 32, which would be the 33rd file, is refused in
  // the next test.
  for (const std::uint32_t count : {1U, 3U, 32U}) {
    const model::DownloadMetadata expected = test::catalog_download_files(kDialogUpdateId, count);
    EXPECT_EQ(parse_catalog_download_dialog(test::catalog_download_dialog(expected), kDialogUpdateId), expected)
        << count;
  }
  model::DownloadMetadata sha1_only = test::catalog_download_files(kDialogUpdateId, 1);
  // SHA-256 is optional: a file with SHA-1 alone reads, and the missing digest stays missing in
  // the result.
  sha1_only.files[0].sha256.reset();
  const Result<model::DownloadMetadata> read =
      parse_catalog_download_dialog(test::catalog_download_dialog(sha1_only), kDialogUpdateId);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, sha1_only);
  EXPECT_TRUE(read->files[0].url.starts_with(kRoute));
}

TEST(CatalogDownloadDialog, RefusesEachChangedDialogWithItsSentence) {
  // With two files, the second can lose its object, name or URL while the first stays complete.
  // This shows that the checks go beyond the first file.
  const model::DownloadMetadata two = test::catalog_download_files(kDialogUpdateId, 2);
  const std::string page = test::catalog_download_dialog(two);
  // This statement opens the block and has to occur once in the whole page. A second one is
  // ambiguous whether it sits in another script or inside the block itself.
  const std::string marker = "var downloadInformation = new Array();";
  const std::string file0 = kTarget + ".files[0]";
  // File indices are read as numbers, so files[01] means this same file and repeats its languages
  // assignment. The outer index is stricter: both [1] and [00] are refused.
  const std::string file1 = kTarget + ".files[1]";
  struct Case {
    std::string page;
    std::string expected;
  };
  // Similar edits can meet different checks. A property of files[32] breaks the file limit at
  // once, but creating the object files[32] is reported as a gap in the sequence. isHotFix = true
  // is a valid boolean with the wrong meaning, while False is no boolean at all. Strings must be
  // in single quotes, and a missing semicolon or a call such as alert(1) counts as executable
  // syntax. Removing the update object or its file list is reported as a differing identity or
  // type.
  const std::vector<Case> cases = {
      {edit_dialog(page, marker, "var downloadInfo = new Array();"), "Catalog download metadata block is missing"},
      {edit_dialog(page, "</body>", "<script>" + marker + "</script></body>"),
       "Ambiguous catalog download metadata blocks"},
      {edit_dialog(page, "var minFilePathLength = 20;", marker + "\r\nvar minFilePathLength = 20;"),
       "Ambiguous catalog download metadata blocks"},
      {edit_dialog(page, "var minFilePathLength", "var minPathLength"),
       "Catalog download metadata terminator is missing"},
      {with_line(page, "alert(1);"), "Unsupported executable syntax in catalog download data"},
      {with_line(page, kTarget + ".enTitle = \"x\";"), "Duplicate catalog download assignment"},
      {edit_dialog(page, ".sizeLanguage = '';", ".sizeLanguage = \"\";"),
       "Catalog download value is not a literal string"},
      {with_line(page, kTarget + ".eulaUrl = 'x'"), "Unsupported executable syntax in catalog download data"},
      {with_line(page, "downloadInformation[1] = new Object();"), "Unexpected catalog download update index"},
      {with_line(page, "downloadInformation[00].eulaUrl = 'x';"), "Unexpected catalog download update index"},
      {with_line(page, kTarget + ".files[01].languages = 'en';"), "Duplicate catalog download assignment"},
      {with_line(page, kTarget + ".files[2] = new Object;"), "Catalog download object constructor differs"},
      {edit_dialog(page, kTarget + ".files = new Array();", kTarget + ".files = [];"),
       "Catalog download file list constructor differs"},
      {edit_dialog(page, ".isHotFix = false;", ".isHotFix = true;"),
       "Catalog download update identity or type differs"},
      {edit_dialog(page, ".isHotFix = false;", ".isHotFix = False;"), "Invalid catalog download boolean"},
      {with_line(page, file0 + ".isHotFix = false;"), "Invalid catalog download boolean"},
      {with_line(page, kTarget + ".files[32].languages = 'en';"), "Too many catalog download files"},
      {with_line(page, kTarget + ".files[32] = new Object();"), "Noncontiguous catalog download file objects"},
      {with_line(page, file0 + ".size = '1';"), "Unknown catalog download file property"},
      {with_line(page, kTarget + ".size = '1';"), "Unknown catalog download property"},
      {edit_dialog(page, file0 + ".defaultFileNameLength = 20;", file0 + ".defaultFileNameLength = -1;"),
       "Invalid catalog numeric field"},
      {edit_dialog(page, ".updateID = '" + kDialogUpdateId, ".updateID = '" + test::catalog_update_id(10)),
       "Catalog download update identity or type differs"},
      {edit_dialog(page, kTarget + " = new Object();", ""), "Catalog download update identity or type differs"},
      {edit_dialog(page, kTarget + ".files = new Array();", ""), "Catalog download update identity or type differs"},
      {without_line(page, kTarget + ".isHotFix"), "Catalog download update identity or type differs"},
      {edit_dialog(page, file1 + " = new Object();", ""), "Noncontiguous catalog download file objects"},
      {without_line(page, file1 + ".fileName"), "Catalog download filename is missing"},
      {without_line(page, file1 + ".url"), "Catalog download URL is missing"},
      {edit_dialog(page, file0 + ".url = 'https", file0 + ".url = 'http"),
       "Catalog driver URL is outside the verified Microsoft route"},
      {edit_dialog(page, file0 + ".digest = '", file0 + ".digest = '*"), "Invalid catalog digest encoding"},
      {edit_dialog(page, "\\u00ae", "\\u00ag"), "Invalid catalog Unicode escape"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialog_outcome(parse_catalog_download_dialog(c.page, kDialogUpdateId)), c.expected) << c.expected;
  }
}

TEST(CatalogDownloadDialog, RefusesFilesThatBreakTheirRules) {
  // The dialog is built after the change, so its syntax is sound and what fails is a rule about
  // the values.
  const auto outcome_of = [](const std::function<void(model::DownloadMetadata&)>& change) {
    model::DownloadMetadata metadata = test::catalog_download_files(kDialogUpdateId, 2);
    change(metadata);
    return dialog_outcome(parse_catalog_download_dialog(test::catalog_download_dialog(metadata), kDialogUpdateId));
  };
  struct Case {
    std::function<void(model::DownloadMetadata&)> change;
    std::string expected;
  };
  // The row with 42 digits gives 21 bytes, one more than a SHA-1 digest has, so it fails on size
  // even though the encoding is good.
  const std::vector<Case> cases = {
      {[](auto& m) {
         // Both digests have to go before the file is refused; the following row drops just
         // SHA-256 and still reads.
         m.files[1].sha1.reset();
         m.files[1].sha256.reset();
       },
       "Catalog download has no digest"},
      {[](auto& m) { m.files[1].sha256.reset(); }, "read"},
      {[](auto& m) {
         // This is the name the builder gives file 0. The URL is changed to match, because a URL
         // ending in a different name would be refused first, as the next row shows, and the
         // duplicate would never be reached.
         m.files[1].file_name = "Contoso-Net_0_" + kDialogUpdateId.substr(0, 8) + ".cab";
         m.files[1].url = kRoute + m.files[1].file_name;
       },
       "Duplicate catalog download file"},
      {[](auto& m) { m.files[1].url = m.files[0].url; }, "Catalog driver URL is outside the verified Microsoft route"},
      {[](auto& m) { m.files[1].sha1 = std::string(42, 'a'); }, "Invalid catalog digest size or canonical encoding"},
      {[](auto& m) {
         // Name and URL agree here too, leaving the upper-case extension as the reason for
         // refusal.
         m.files[1].file_name = "driver.CAB";
         m.files[1].url = kRoute + "driver.CAB";
       },
       "Unsupported catalog driver cabinet name"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.change), c.expected) << c.expected;
}

TEST(CatalogDownloadDialog, KeepsToItsAssignmentLimit) {
  const std::string page = test::catalog_download_dialog(test::catalog_download_files(kDialogUpdateId, 1));
  // The builder's dialog with one file holds 16 assignments; file objects with
  // distinct high indices fill it up to the limit without repeating a key.
  std::string full = page;
  // Starting at 16 accounts for the assignments already present, so the total comes to exactly the
  // limit. Indices run from 116 upward and thus never collide with file 0.
  for (std::size_t i = 16; i < kMaxCatalogDownloadAssignments; ++i) {
    full = with_line(full, kTarget + ".files[" + std::to_string(100 + i) + "] = new Object();");
  }
  // A full dialog passes the limit and gets as far as the sequence check, which proves that the
  // maximum itself is allowed.
  EXPECT_EQ(dialog_outcome(parse_catalog_download_dialog(full, kDialogUpdateId)),
            "Noncontiguous catalog download file objects");
  // The extra line is not valid syntax, yet the limit is what gets reported: counting comes before
  // parsing.
  EXPECT_EQ(dialog_outcome(parse_catalog_download_dialog(with_line(full, "not even an assignment"), kDialogUpdateId)),
            "Catalog download assignment limit exceeded");
  const std::string long_value = kTarget + ".files[0].eulaUrl = '";
  // The filler is the bound less the opening text and less 2 for the closing quote and semicolon,
  // so the line is exactly as long as allowed.
  const std::string at_bound =
      long_value + std::string(kMaxCatalogDownloadLineBytes - long_value.size() - 2, 'x') + "';";
  // Being told that eulaUrl is unknown for a file means that the line was short enough to be
  // parsed.
  EXPECT_EQ(dialog_outcome(parse_catalog_download_dialog(with_line(page, at_bound), kDialogUpdateId)),
            "Unknown catalog download file property");
  // A trailing space does not count towards the length, since the line is trimmed before it is
  // measured.
  EXPECT_EQ(dialog_outcome(parse_catalog_download_dialog(with_line(page, at_bound + " "), kDialogUpdateId)),
            "Unknown catalog download file property");
  // One character more in front exceeds the bound. The refusal has the same text as too many
  // assignments and comes before the line's syntax is looked at.
  EXPECT_EQ(dialog_outcome(parse_catalog_download_dialog(with_line(page, "x" + at_bound), kDialogUpdateId)),
            "Catalog download assignment limit exceeded");
}

TEST(CatalogDownloadUrl, AcceptsOnlyTheVerifiedRoute) {
  const std::string name = "contoso_1a2b.cab";
  struct Case {
    std::string url;
    std::string expected;
  };
  // Three sentences separate three stages. Forbidden characters (percent sign, backslash, space,
  // non-ASCII) and excess length make a URL invalid; text that cannot be split into URL parts,
  // such as port 99999 or an open bracket, is malformed; the remainder is outside the route. The
  // route is matched strictly: port 443 is refused although it is the https default, and so are an
  // upper-case host, a bare "#", a user name and dot segments. The last path segment has to equal
  // `name`.
  const std::vector<Case> cases = {
      {kRoute + name, "read"},
      {"https://catalog.s.download.windowsupdate.com/d/msdownload/update/driver/drvs/2023/" + name, "read"},
      {"https://catalog.s.download.windowsupdate.com:443/c/msdownload/update/driver/drvs/2023/" + name,
       "Catalog driver URL is outside the verified Microsoft route"},
      {"https://catalog.s.download.windowsupdate.com:8443/c/msdownload/update/driver/drvs/2023/" + name,
       "Catalog driver URL is outside the verified Microsoft route"},
      {"https://CATALOG.s.download.windowsupdate.com/c/msdownload/update/driver/drvs/2023/" + name,
       "Catalog driver URL is outside the verified Microsoft route"},
      {kRoute + name + "?x=1", "Catalog driver URL is outside the verified Microsoft route"},
      {kRoute + name + "#", "Catalog driver URL is outside the verified Microsoft route"},
      {kRoute + "%41" + name, "Invalid catalog download URL"},
      {kRoute + "a\\" + name, "Invalid catalog download URL"},
      {kRoute + "a b/" + name, "Invalid catalog download URL"},
      {kRoute + "\u00E9/" + name, "Invalid catalog download URL"},
      {kRoute + std::string(2'048, 'a') + "/" + name, "Invalid catalog download URL"},
      {"https://catalog.s.download.windowsupdate.com/c/msdownload/update/driver/drvs/../drvs/" + name,
       "Catalog driver URL is outside the verified Microsoft route"},
      {"https://catalog.s.download.windowsupdate.com/c/msdownload/update/driver/drvs/./" + name,
       "Catalog driver URL is outside the verified Microsoft route"},
      {"https://catalog.s.download.windowsupdate.com/c/msdownload/update/driver/" + name,
       "Catalog driver URL is outside the verified Microsoft route"},
      {"https://user@catalog.s.download.windowsupdate.com/c/msdownload/update/driver/drvs/" + name,
       "Catalog driver URL is outside the verified Microsoft route"},
      {"https://download.windowsupdate.com/c/msdownload/update/driver/drvs/" + name,
       "Catalog driver URL is outside the verified Microsoft route"},
      {"https:catalog.s.download.windowsupdate.com/c/msdownload/update/driver/drvs/" + name,
       "Catalog driver URL is outside the verified Microsoft route"},
      {kRoute + "other.cab", "Catalog driver URL is outside the verified Microsoft route"},
      {"https://[::1/c/msdownload/update/driver/drvs/" + name, "Malformed catalog download URL"},
      {"https://catalog.s.download.windowsupdate.com:99999/c/msdownload/update/driver/drvs/" + name,
       "Malformed catalog download URL"},
      {"no-scheme/" + name, "Malformed catalog download URL"},
  };
  for (const Case& c : cases) {
    const Result<std::string> checked = check_catalog_download_url(c.url, name);
    EXPECT_EQ(checked ? std::string("read") : checked.error().text, c.expected) << c.url;
  }
  struct NameCase {
    std::string name;
    bool accepted;
  };
  // The URL is built from the same name, so a refusal comes from the name rule. The bound is 256
  // characters with the extension: 252 + 4 passes and 253 + 4 = 257 does not. A name also needs
  // something other than a dot in front, and a lower-case extension.
  for (const NameCase& c : std::vector<NameCase>{{"a.cab", true},
                                                 {".cab", false},
                                                 {".a.cab", false},
                                                 {"a.CAB", false},
                                                 {"a+b.cab", false},
                                                 {std::string(252, 'a') + ".cab", true},
                                                 {std::string(253, 'a') + ".cab", false}}) {
    const Result<std::string> checked = check_catalog_download_url(kRoute + c.name, c.name);
    EXPECT_EQ(checked ? std::string("read") : checked.error().text,
              c.accepted ? "read" : "Unsupported catalog driver cabinet name")
        << c.name;
  }
}

}  // namespace
}  // namespace quillet::catalog_readers
