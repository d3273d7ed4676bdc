/*
 * Tests how a folder of downloaded packages becomes a listing, and how library entries, removal
 * plans and verification answers are built from single records. The listing tests pass folder
 * entries by hand; the listing asks the fake folder for receipts and package states, then returns
 * entries, issues and totals in name order. The fake takes the place of the disk, so a test has to
 * fill its maps before the call. Several tests compare full JSON or message text, which makes the
 * wording itself part of what is fixed.
 */
#include "model/catalog/package_library_results.h"

#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

using package_library::Receipt;

// The IDs differ only in their last digit, so name order is A, B, C.
constexpr std::string_view kIdA = "1a2b3c4d-0000-4000-8000-00000000000a";
constexpr std::string_view kIdB = "1a2b3c4d-0000-4000-8000-00000000000b";
constexpr std::string_view kIdC = "1a2b3c4d-0000-4000-8000-00000000000c";

Receipt receipt_for(std::string_view id) {
  return {.schema = 1,
          .id = std::string(id),
          .offer_id = "vendor:intel:" + std::string(64, 'a'),
          .version = "32.0.101.6078",
          .file_name = package_library::package_file_name(id),
          .size_bytes = 10,
          .sha256 = std::string(64, 'c'),
          .publisher = {.subject = "CN=Intel Corporation",
                        .name = "Intel Corporation",
                        .thumbprint = "AB",
                        .timestamped = true},
          .verified_at = 100};
}

// A folder whose receipts and package states the test decides.
class FakeFolder final : public DownloadLibraryFolder {
 public:
  // Keyed by receipt file name, and holds either a receipt or a read failure. The transparent
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, Result<Receipt>, std::less<>> receipts;
  // Keyed by receipt ID, not by file name. The lookup expects a match, so a test needs a state
  // here for each readable receipt it lists.
  std::map<std::string, PackageFileState, std::less<>> states;

  Result<Receipt> read_receipt(std::string_view file_name) override { return receipts.find(file_name)->second; }
  PackageFileState package_state(const Receipt& receipt) override { return states.find(receipt.id)->second; }
};

TEST(DownloadLibraryListing, EmptyFolderHoldingOnlyTheLock) {
  FakeFolder folder;
  // The lock file belongs in the folder, so it yields neither an entry nor an issue. The expected
  // maxBytes, 6442450944, is 6 GiB.
  const DownloadLibrary library = list_download_library({{.name = "download.lock", .size_bytes = 0}}, 7, folder);
  EXPECT_EQ(json::write(library),
            R"({"checkedAt":7,"entries":[],"issues":[],"totalBytes":0,"maxBytes":6442450944,"packageLimit":32,)"
            R"("truncated":false})");
}

TEST(DownloadLibraryListing, ClassifiesEveryEntryInNameOrder) {
  FakeFolder folder;
  folder.receipts.emplace(package_library::receipt_file_name(kIdA), receipt_for(kIdA));
  folder.receipts.emplace(package_library::receipt_file_name(kIdB), receipt_for(kIdB));
  // C gets no state below: its receipt cannot be read, so there is nothing to ask a package state
  // for.
  folder.receipts.emplace(package_library::receipt_file_name(kIdC),
                          fail("The download receipt is corrupt or unsupported."));
  folder.states = {{std::string(kIdA), PackageFileState::Recorded}, {std::string(kIdB), PackageFileState::Missing}};
  // The names are out of order here, so the sorted results below cannot simply follow the input.
  // notes.txt has no size, which is reported as unreadableEntry on top of its unregistered name.
  const std::vector<LibraryFolderEntry> entries{
      {.name = "vendor-" + std::string(kIdC) + ".receipt.json", .size_bytes = 3},
      {.name = "notes.txt", .size_bytes = std::nullopt},
      {.name = "vendor-" + std::string(kIdA) + ".exe", .size_bytes = 10},
      {.name = "download.lock", .size_bytes = 1'000},
      {.name = "vendor-" + std::string(kIdA) + ".receipt.json", .size_bytes = 5},
      {.name = "vendor-" + std::string(kIdB) + ".receipt.json", .size_bytes = 6},
      {.name = "vendor-1A2B3C4D-0000-4000-8000-00000000000D.exe", .size_bytes = 1},
      {.name = "vendor-" + std::string(kIdC) + ".exe", .size_bytes = 20},
  };
  const DownloadLibrary library = list_download_library(entries, 7, folder);

  ASSERT_EQ(library.entries.size(), 2u);
  EXPECT_EQ(library.entries[0].id, kIdA);
  EXPECT_EQ(library.entries[0].state, "recorded");
  EXPECT_TRUE(library.entries[0].can_verify);
  EXPECT_EQ(library.entries[1].id, kIdB);
  EXPECT_EQ(library.entries[1].state, "missing");
  EXPECT_FALSE(library.entries[1].can_verify);
  EXPECT_TRUE(library.entries[1].can_remove);

  std::vector<std::pair<std::string, std::string>> issues;
  for (const auto& issue : library.issues) {
    issues.emplace_back(issue.file_name, issue.kind);
  }
  // The receipt of C cannot be read, so its package counts as registered by name
  // and adds nothing; the upper-case name is no canonical identity.
  EXPECT_EQ(issues, (std::vector<std::pair<std::string, std::string>>{
                        {"notes.txt", "unreadableEntry"},
                        {"notes.txt", "unregisteredEntry"},
                        {"vendor-1A2B3C4D-0000-4000-8000-00000000000D.exe", "unregisteredEntry"},
                        {"vendor-" + std::string(kIdC) + ".receipt.json", "invalidReceipt"},
                    }));
  // The error text of the failed receipt read reaches the issue unchanged.
  EXPECT_EQ(library.issues[3].message, "The download receipt is corrupt or unsupported.");
  // 3 + 10 + 5 + 6 + 1 + 20 = 45. The 1000 bytes of the lock are left out, and notes.txt has no
  // size to add.
  EXPECT_EQ(library.total_bytes, 45u);
  // Set with only eight entries, so passing the entry limit is not the only thing that raises this
  // flag.
  EXPECT_TRUE(library.truncated);
}

TEST(DownloadLibraryListing, PackageWithoutItsReceiptIsUnregistered) {
  FakeFolder folder;
  // The name has the canonical package form, so the kind is unregisteredPackage, where a name such
  // as notes.txt gets unregisteredEntry. The maps stay empty because no receipt is listed.
  const DownloadLibrary library =
      list_download_library({{.name = "vendor-" + std::string(kIdA) + ".exe", .size_bytes = 4}}, 7, folder);
  ASSERT_EQ(library.issues.size(), 1u);
  EXPECT_EQ(library.issues[0].kind, "unregisteredPackage");
  EXPECT_EQ(library.issues[0].message,
            "No completed receipt records this payload. It is preserved and has no cleanup or installation action.");
}

TEST(DownloadLibraryListing, IssueNamesLoseControlCharactersAndStopAt256Characters) {
  // U+0001, U+007F, tab and U+0085 are removed, while the invalid byte 0xFF becomes U+FFFD. The
  // last case keeps 255 letters and one accented one: 256 characters in 257 bytes, so the limit
  // counts characters, not bytes. Some literals are split because a hex escape would otherwise
  // take the following b or d as another digit.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"a\x01"
       "b\x7F\tc\xC2\x85"
       "d.txt",
       "abcd.txt"},
      {"bad\xFF"
       "byte",
       "bad\xEF\xBF\xBD"
       "byte"},
      {std::string(300, 'x'), std::string(256, 'x')},
      {std::string(255, 'x') + "\xC3\xA9\xC3\xA9", std::string(255, 'x') + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    FakeFolder folder;
    const DownloadLibrary library = list_download_library({{.name = c.name, .size_bytes = 1}}, 7, folder);
    ASSERT_EQ(library.issues.size(), 1u);
    EXPECT_EQ(library.issues[0].file_name, c.shown);
  }
}

TEST(DownloadLibraryListing, ReadsAtMost128Entries) {
  // One count sits exactly at the limit and the other just past it, so an error of one in either
  // direction fails.
  for (const std::size_t count : {128u, 129u}) {
    FakeFolder folder;
    std::vector<LibraryFolderEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
      // Read in descending name order: the first 128 read are the ones listed.
      entries.push_back({.name = "partial-" + std::to_string(999 - i), .size_bytes = 1});
    }
    const DownloadLibrary library = list_download_library(entries, 7, folder);
    // Each entry that is read adds one byte, so the 129th adds nothing to the total.
    EXPECT_EQ(library.total_bytes, 128u);
    EXPECT_EQ(library.truncated, count == 129);
    // partial-871, read 129th, would sort first.
    EXPECT_EQ(library.issues.front().file_name, "partial-872");
    if (count == 129) {
      // 128 entry issues plus one for the limit. Its empty name would sort first, yet it comes
      // last, so it stands outside the name order.
      ASSERT_EQ(library.issues.size(), 129u);
      EXPECT_EQ(library.issues.back().kind, "entryLimit");
      EXPECT_EQ(library.issues.back().file_name, "");
    } else {
      EXPECT_EQ(library.issues.size(), 128u);
    }
  }
}

TEST(DownloadLibraryEntry, StatesGrantOnlyWhatTheyAllow) {
  struct Case {
    PackageFileState state;
    std::string_view text;
    bool can_verify;
    bool can_remove;
  };
  // Only a recorded file can be verified. Removal is also allowed when the file is missing, but
  // not when it has changed. Two states share the text "unavailable", so the text alone does not
  // tell them apart.
  const Case cases[] = {
      {PackageFileState::Recorded, "recorded", true, true},
      {PackageFileState::Changed, "changed", false, false},
      {PackageFileState::Missing, "missing", false, true},
      {PackageFileState::LocationUnreadable, "unavailable", false, false},
      {PackageFileState::NotExact, "unavailable", false, false},
  };
  for (const Case& c : cases) {
    const DownloadLibraryEntry entry = library_entry(receipt_for(kIdA), c.state);
    EXPECT_EQ(entry.state, c.text);
    EXPECT_EQ(entry.can_verify, c.can_verify) << c.text;
    EXPECT_EQ(entry.can_remove, c.can_remove) << c.text;
    EXPECT_FALSE(entry.can_install);
    EXPECT_FALSE(entry.message.empty());
  }
}

TEST(PackageRemovalPlan, RecordOnlyReviewAndSaturatedExpiry) {
  // A plan expires 600 after the given time. This start is 515 below the 64-bit maximum, so the
  // sum is held at that maximum; wrapping round would give 84, an expiry far before the start.
  const PackageRemovalPlan plan = removal_plan("p", receipt_for(kIdB), true, 18'446'744'073'709'551'100u);
  EXPECT_EQ(plan.expires_at, 18'446'744'073'709'551'615u);
  EXPECT_EQ(plan.warnings, (std::vector<std::string>{
                               "The package is already missing. Only its exact bookkeeping receipt will be removed."}));
  // The third argument says whether the package is already missing. With false, the single warning
  // is about removing the file itself, and the expiry is 1000 + 600.
  const PackageRemovalPlan full = removal_plan("p", receipt_for(kIdB), false, 1'000);
  EXPECT_EQ(full.expires_at, 1'600u);
  EXPECT_EQ(full.warnings.size(), 1u);
  EXPECT_TRUE(full.warnings[0].starts_with("Remove this exact downloaded file"));
}

TEST(PackageVerification, IntelAnswerCarriesOnlyItsSentence) {
  // The sentence the Intel source hands the library for the contents it does not read.
  constexpr std::string_view kIntelNotInspected =
      "Intel package contents are not inspected by this library. The verified file remains inert; no extraction or "
      "installation is authorized.";
  // Of the optional results and errors only inspection_error is set. The publisher name passed to
  // verification_message ends up inside the sentence expected below.
  const PackageVerification verification{.package_id = std::string(kIdA),
                                         .checked_at = 9,
                                         .size_bytes = 10,
                                         .sha256 = "cc",
                                         .publisher = {.subject = "CN=Intel Corporation",
                                                       .name = "Intel Corporation",
                                                       .thumbprint = "AB",
                                                       .timestamped = true},
                                         .message = verification_message("Intel Corporation"),
                                         .inspection_error = std::string(kIntelNotInspected)};
  // What was not set above still appears: optional parts as null, issuer as an empty string and
  // canInstall as false.
  EXPECT_EQ(json::write(verification),
            R"({"packageId":"1a2b3c4d-0000-4000-8000-00000000000a","checkedAt":9,"sizeBytes":10,"sha256":"cc",)"
            R"("publisher":{"subject":"CN=Intel Corporation","name":"Intel Corporation","thumbprint":"AB",)"
            R"("timestamped":true,"issuer":""},"canInstall":false,)"
            R"("message":"Current file bytes and Intel Corporation Authenticode publisher were verified with )"
            R"(revocation checks. This does not establish INF compatibility, OEM suitability or installation )"
            R"(authority.","envelope":null,)"
            R"("inspectionError":"Intel package contents are not inspected by this library. The verified file )"
            R"(remains inert; no extraction or installation is authorized.","manifest":null,"manifestError":null,)"
            R"("metadata":null,"metadataError":null,"amdMetadata":null,"amdMetadataError":null,"payload":null,)"
            R"("payloadError":null})");
}

}  // namespace
}  // namespace quillet::model
