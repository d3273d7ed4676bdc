/*
 * Pins the exact text and limits of the MSI download receipt and of the removal review built from
 * it. A valid receipt from receipt() is serialised, altered in a single field or in its raw JSON,
 * and read back by read_msi_receipt, which also needs the archive name the receipt must belong to.
 * The removal tests turn the same receipt into a plan, then ask check_msi_removal whether that
 * plan may still run for a given id, confirmation and time. Error sentences are compared word for
 * word, so rewording one in the library means changing it here.
 */
#include "vendors/msi/msi_package_library.h"
#include "json/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::vendors::msi {
namespace {

// A lower-case version 4 UUID followed by .zip, the only form of archive name the name test below
// accepts.
constexpr std::string_view kArchive = "3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.zip";
// One digest fills the offer id and all three digest fields; a case that breaks one of them
// changes only its own copy.
constexpr std::string_view kDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Returns a fresh receipt that passes all the rules, so a refused case can be blamed on the one
// field it changed.
StagedMsiPackage receipt() {
  return StagedMsiPackage{.offer_id = "msi-realtek:lan:" + std::string(kDigest),
                          .title = "Realtek LAN",
                          .version = "10.68.1",
                          .file_name = std::string(kArchive),
                          .size_bytes = 1024,
                          .sha256 = std::string(kDigest),
                          .catalog_signer = std::string(kMsiCatalogSigner),
                          .inf_sha256 = std::string(kDigest),
                          .catalog_sha256 = std::string(kDigest),
                          .verified_at = 1700000000,
                          .can_install = false,
                          .verification_scope = std::string(kMsiVerificationScope)};
}

TEST(MsiReceipt, IsWrittenIndentedAndReadsBack) {
  // The whole text is compared, so key order, two-space indentation and the missing final newline
  // are all part of the format.
  const std::string written = json::write_indented(receipt());
  const std::string d(kDigest);
  EXPECT_EQ(written,
            "{\n"
            "  \"offerId\": \"msi-realtek:lan:" +
                d +
                "\",\n"
                "  \"title\": \"Realtek LAN\",\n"
                "  \"version\": \"10.68.1\",\n"
                "  \"fileName\": \"" +
                std::string(kArchive) +
                "\",\n"
                "  \"sizeBytes\": 1024,\n"
                "  \"sha256\": \"" +
                d +
                "\",\n"
                "  \"catalogSigner\": \"Microsoft Windows Hardware Compatibility Publisher\",\n"
                "  \"infSha256\": \"" +
                d +
                "\",\n"
                "  \"catalogSha256\": \"" +
                d +
                "\",\n"
                "  \"verifiedAt\": 1700000000,\n"
                "  \"canInstall\": false,\n"
                "  \"verificationScope\": \"Whole archive transfer complete and SHA-256 recorded; selected "
                "base INF authenticated against its Microsoft-signed catalog. Other payload members have not "
                "been approved for installation.\"\n"
                "}");
  // Reading back must restore an equal receipt, so no field may be lost or altered on the way
  // through JSON.
  auto back = read_msi_receipt(written, kArchive);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, receipt());
}

TEST(MsiReceipt, RefusesFieldsOutsideTheirRules) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, which lets them convert to a plain function pointer.
    void (*change)(StagedMsiPackage&);
    bool valid;
  };
  // Limits are tested on both sides where the rule is a maximum: 268,435,456 bytes (256 MiB)
  // passes and one more fails, and a title of 256 bytes passes while 257 fails. The last row has a
  // well-formed name that is refused only because it differs from the archive name given to the
  // reader.
  const Case cases[] = {
      {"canInstall true", [](StagedMsiPackage& r) { r.can_install = true; }, false},
      {"signer in other case",
       [](StagedMsiPackage& r) { r.catalog_signer = "microsoft windows hardware compatibility publisher"; }, false},
      {"size 0", [](StagedMsiPackage& r) { r.size_bytes = 0; }, false},
      {"size 268,435,456", [](StagedMsiPackage& r) { r.size_bytes = 268'435'456; }, true},
      {"size 268,435,457", [](StagedMsiPackage& r) { r.size_bytes = 268'435'457; }, false},
      {"title of 256 bytes", [](StagedMsiPackage& r) { r.title = std::string(256, 't'); }, true},
      {"title of 257 bytes", [](StagedMsiPackage& r) { r.title = std::string(257, 't'); }, false},
      {"version of 28 bytes", [](StagedMsiPackage& r) { r.version = std::string(28, '1'); }, false},
      {"scope of 1,025 bytes", [](StagedMsiPackage& r) { r.verification_scope = std::string(1025, 's'); }, false},
      {"digest of 63 digits", [](StagedMsiPackage& r) { r.sha256.pop_back(); }, false},
      {"catalog digest not hexadecimal", [](StagedMsiPackage& r) { r.catalog_sha256[0] = 'g'; }, false},
      {"other archive", [](StagedMsiPackage& r) { r.file_name = "11111111-2222-4333-8444-555555555555.zip"; }, false},
  };
  for (const auto& c : cases) {
    StagedMsiPackage r = receipt();
    c.change(r);
    auto read = read_msi_receipt(json::write(r), kArchive);
    EXPECT_EQ(read.has_value(), c.valid) << c.what;
    // If a bad receipt was accepted, the check above has already recorded the failure, and there
    // is no error to look at.
    if (!c.valid && !read) {
      EXPECT_EQ(read.error().text, "MSI download receipt fields are invalid") << c.what;
    }
  }
}

TEST(MsiReceipt, ReceiptFileBoundAndDocumentShape) {
  // Padding with trailing spaces brings the document to exactly the bound without changing its
  // meaning, so the bound itself is allowed. One more space makes it too large, which has its own
  // sentence. The receipt must be shorter than the bound, or resize would cut it.
  std::string at_bound = json::write(receipt());
  at_bound.resize(kMsiReceiptFileBound, ' ');
  EXPECT_TRUE(read_msi_receipt(at_bound, kArchive));
  auto over = read_msi_receipt(at_bound + " ", kArchive);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "MSI receipt exceeds its size limit");

  // The extra key goes in just before the closing brace, keeping the JSON well formed, so it is
  // the unknown key that gets refused.
  std::string extra = json::write(receipt());
  extra.insert(extra.size() - 1, R"(,"note":"x")");
  std::string without_scope = json::write(receipt());
  // The scope is the last key written, so erasing from its comma to the end and putting the brace
  // back removes that key alone.
  without_scope.erase(without_scope.find(R"(,"verificationScope")"));
  without_scope += "}";
  // An unknown key, a missing key and a leading UTF-8 byte order mark share one refusal, unlike
  // the size limit.
  for (const auto& document : {extra, without_scope, std::string("\xEF\xBB\xBF") + json::write(receipt())}) {
    auto read = read_msi_receipt(document, kArchive);
    ASSERT_FALSE(read) << document;
    EXPECT_EQ(read.error().text, "Invalid MSI download receipt") << document;
  }
}

TEST(MsiReceipt, ArchiveNameComesFromAGeneratedReceiptName) {
  struct Case {
    std::string_view receipt_name;
    std::string_view result;
  };
  // Two refusals are kept apart. A name that does not end in .zip.receipt.json is not a receipt of
  // a download at all, even with a good UUID before .cab. With that ending, the rest must be a
  // lower-case version 4 UUID: capitals, a version digit of 1 and a plain word all fail as an
  // invalid identity.
  const Case cases[] = {
      {"3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.zip.receipt.json", kArchive},
      {"3F2C8E4A-9B1D-4C6E-8F7A-1D2E3F4A5B6C.zip.receipt.json", "Invalid MSI download identity"},
      {"3f2c8e4a-9b1d-1c6e-8f7a-1d2e3f4a5b6c.zip.receipt.json", "Invalid MSI download identity"},
      {"driver.zip.receipt.json", "Invalid MSI download identity"},
      {"3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.cab.receipt.json", "Select a generated MSI download"},
      {"3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.zip", "Select a generated MSI download"},
  };
  for (const auto& c : cases) {
    auto name = msi_archive_name_of_receipt(c.receipt_name);
    EXPECT_EQ(name ? *name : name.error().text, c.result) << c.receipt_name;
  }
}

TEST(MsiRemoval, PlanAndResultAnswers) {
  // The plan expires 600 seconds after it is created: 1700000000 gives 1700000600.
  const MsiRemovalPlan plan = make_msi_removal_plan(receipt(), "11111111-2222-4333-8444-555555555555", 1700000000);
  EXPECT_EQ(json::write(plan), R"({"id":"11111111-2222-4333-8444-555555555555","createdAt":1700000000,)"
                               R"("expiresAt":1700000600,"fileName":")" +
                                   std::string(kArchive) + R"(","sha256":")" + std::string(kDigest) +
                                   R"(","version":"10.68.1","sizeBytes":1024})");
  EXPECT_EQ(json::write(msi_removal_result(true)),
            R"({"message":"The reviewed MSI archive and its receipt were removed."})");
  // A false argument keeps the removal message and adds that the activity was not saved, since the
  // files are gone either way.
  EXPECT_EQ(json::write(msi_removal_result(false)),
            R"({"message":"The reviewed MSI archive and its receipt were removed. Activity could not be saved."})");
  EXPECT_EQ(json::write(std::vector<MsiReceiptCheck>{}), "[]");
}

TEST(MsiRemoval, RunsOnlyForTheHeldConfirmedReviewWithinItsWindow) {
  const std::string id = "11111111-2222-4333-8444-555555555555";
  const MsiRemovalPlan plan = make_msi_removal_plan(receipt(), id, 1700000000);
  constexpr std::string_view kUnavailable = "This removal review is unavailable. Review the current file again.";
  constexpr std::string_view kConfirm = "Review the current download and confirm removal before the review expires.";
  struct Case {
    const char* what;
    std::optional<MsiRemovalPlan> held;
    std::string plan_id;
    bool confirmed;
    std::uint64_t now;
    std::string_view refusal;  // empty when the removal runs
  };
  // The window includes createdAt and excludes expiresAt, so 1700000599 runs and 1700000600 does
  // not; a time before createdAt is refused too. A missing plan or another id gets the unavailable
  // sentence, while a missing confirmation or a time outside the window asks for confirmation.
  const Case cases[] = {
      {"at createdAt", plan, id, true, 1700000000, ""},
      {"last second", plan, id, true, 1700000599, ""},
      {"exactly at expiresAt", plan, id, true, 1700000600, kConfirm},
      {"before createdAt", plan, id, true, 1699999999, kConfirm},
      {"not confirmed", plan, id, false, 1700000001, kConfirm},
      {"other review", plan, "11111111-2222-4333-8444-555555555556", true, 1700000001, kUnavailable},
      {"no review held", std::nullopt, id, true, 1700000001, kUnavailable},
  };
  for (const auto& c : cases) {
    // Success becomes an empty view, matching the empty refusal in the table, so one comparison
    // covers both outcomes.
    auto checked = check_msi_removal(c.held, c.plan_id, c.confirmed, c.now);
    EXPECT_EQ(checked ? std::string_view() : std::string_view(checked.error().text), c.refusal) << c.what;
  }
}

}  // namespace
}  // namespace quillet::vendors::msi
