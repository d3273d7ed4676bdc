/*
 * Covers the review of planned package downloads and the results of running one. A review is made
 * with an expiry and a byte total, and is checked against its identifier, the confirmation and the
 * clock before a run may go ahead. The results of a run are then merged into a held set that keeps
 * one entry per update and has a bounded length. The JSON expected from the writer is spelled out
 * in full, so a renamed, added or moved key fails here.
 */
#include "model/catalog/catalog_package_review.h"
#include "json/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

TEST(CatalogPackageReview, WritesEveryKeyInTableOrder) {
  const CatalogPackageReview review{
      .id = "11111111-2222-4333-8444-555555555555",
      .expires_at = 1700000600,
      .total_bytes = 30,
      .packages = {CatalogPackageItem{
          .update_id = "u", .title = "Driver", .version = "1.0", .bytes = 30, .device_names = {"GPU"}, .sha256 = "ab"}},
      .skipped = {SkippedPackage{.title = "Other", .message = "The package version is excluded"}}};
  EXPECT_EQ(json::write(review),
            R"({"id":"11111111-2222-4333-8444-555555555555","expiresAt":1700000600,"totalBytes":30,)"
            R"("packages":[{"updateId":"u","title":"Driver","version":"1.0","bytes":30,"deviceNames":["GPU"],)"
            R"("sha256":"ab"}],"skipped":[{"title":"Other","message":"The package version is excluded"}]})");
  // Unset members are still written, as zeros and empty arrays, so a reader finds the same keys in
  // an empty review.
  EXPECT_EQ(json::write(CatalogPackageReview{.id = "r"}),
            R"({"id":"r","expiresAt":0,"totalBytes":0,"packages":[],"skipped":[]})");
}

TEST(CatalogPackageResults, NestsPackageResults) {
  const CatalogPackageResults results{
      .cancelled = true,
      .packages = {PackageResult{.update_id = "u", .title = "t", .status = "failed", .message = "m"}}};
  // The three absent optionals appear as null instead of being left out, and the flag that the
  // test never sets is written first, as false.
  EXPECT_EQ(json::write(results),
            R"({"cancelled":true,"packages":[{"dmaRemappingReviewRequired":false,"updateId":"u","title":"t",)"
            R"("status":"failed","fileName":null,"message":"m","devices":[],"publisher":null,)"
            R"("payloadVerification":null}]})");
}

TEST(CatalogPackageReview, IsMadeWithItsExpiryAndTotal) {
  // The expiry is the given time plus 600 seconds, 1700000000 to 1700000600, and the total is the
  // sum over the packages, 10 + 20 = 30.
  const CatalogPackageReview review = make_catalog_package_review(
      "11111111-2222-4333-8444-555555555555", 1700000000,
      {CatalogPackageItem{.update_id = "a", .bytes = 10}, CatalogPackageItem{.update_id = "b", .bytes = 20}}, {});
  EXPECT_EQ(json::write(review),
            R"({"id":"11111111-2222-4333-8444-555555555555","expiresAt":1700000600,"totalBytes":30,)"
            R"("packages":[{"updateId":"a","title":"","version":"","bytes":10,"deviceNames":[],"sha256":""},)"
            R"({"updateId":"b","title":"","version":"","bytes":20,"deviceNames":[],"sha256":""}],"skipped":[]})");
  // A review with nothing to download is still made: it expires at 5 + 600 = 605, totals 0 bytes
  // and keeps its skipped package with the reason.
  const CatalogPackageReview all_skipped = make_catalog_package_review(
      "r", 5, {}, {SkippedPackage{.title = "t", .message = "Catalog version cannot be compared"}});
  EXPECT_EQ(json::write(all_skipped), R"({"id":"r","expiresAt":605,"totalBytes":0,"packages":[],)"
                                      R"("skipped":[{"title":"t","message":"Catalog version cannot be compared"}]})");
}

TEST(CatalogPackageReview, ExecutesOnlyTheConfirmedPendingReviewInTime) {
  const CatalogPackageReview pending = make_catalog_package_review("r1", 1000, {}, {});
  constexpr std::string_view kExpired = "This catalog download review expired";
  constexpr std::string_view kUnavailable = "This catalog download review is unavailable";
  struct Case {
    const char* what;
    std::optional<CatalogPackageReview> pending;
    std::string review_id;
    bool confirmed;
    std::uint64_t now;
    std::string_view refusal;  // empty when the run may go ahead
  };
  // Made at 1000, the review expires at 1600 and may run from 1000 up to and including 1599. At
  // 999 the expiry would be 601 seconds away, more than a new review can have, so a clock set back
  // is refused as well. The unconfirmed case also names the wrong review, which shows that
  // confirmation is checked before the identifier.
  const Case cases[] = {
      {"when made", pending, "r1", true, 1000, ""},
      {"last second", pending, "r1", true, 1599, ""},
      {"at expiresAt", pending, "r1", true, 1600, kExpired},
      {"more than 600 seconds before expiresAt", pending, "r1", true, 999, kExpired},
      {"other review", pending, "r2", true, 1000, kUnavailable},
      {"none pending", std::nullopt, "r1", true, 1000, kUnavailable},
      {"not confirmed", pending, "r2", false, 1000, "Confirm the reviewed catalog downloads first"},
  };
  for (const Case& c : cases) {
    auto checked = check_catalog_package_review(c.pending, c.review_id, c.confirmed, c.now);
    // Success is mapped to an empty text so that one comparison covers both outcomes. The view
    // points into checked, which outlives the comparison.
    EXPECT_EQ(checked ? std::string_view() : std::string_view(checked.error().text), c.refusal) << c.what;
  }
}

PackageResult result(std::string update_id, std::string status) {
  return PackageResult{.update_id = std::move(update_id), .title = "t", .status = std::move(status), .message = "m"};
}

// Joins identifier and status in list order, so one comparison shows which result was kept, how
// its identifier is spelled and where it stands.
std::vector<std::string> held_ids(const CatalogPackageResults& held) {
  std::vector<std::string> ids;
  for (const PackageResult& package : held.packages) {
    ids.push_back(package.update_id + "=" + package.status);
  }
  return ids;
}

TEST(CatalogPackageResults, MergesARunIntoTheHeldSet) {
  struct Case {
    const char* what;
    CatalogPackageResults held;
    CatalogPackageResults run;
    std::vector<std::string> expected;
    bool cancelled;
  };
  // The cancelled flag comes from the latest run, so the second case turns a held true into false.
  // Updates match without regard to letter case, and the old entry is removed before the new one
  // is appended, which is why "AA" ends up behind "b". Merging a growing run repeatedly therefore
  // adds only its new packages.
  const Case cases[] = {
      {"cancelled after the first package, nothing held",
       {},
       {.cancelled = true, .packages = {result("a", "failed")}},
       {"a=failed"},
       true},
      {"the same update again, other letter case, moves to the end with the new result",
       {.cancelled = true, .packages = {result("aa", "failed"), result("b", "notApplicable")}},
       {.cancelled = false, .packages = {result("AA", "metadataVerified")}},
       {"b=notApplicable", "AA=metadataVerified"},
       false},
      {"the run merged again after its next package keeps one entry each",
       {.packages = {result("a", "failed"), result("b", "failed")}},
       {.packages = {result("a", "failed"), result("b", "failed"), result("c", "failed")}},
       {"a=failed", "b=failed", "c=failed"},
       false},
  };
  for (const Case& c : cases) {
    CatalogPackageResults held = c.held;
    merge_package_results(held, c.run);
    EXPECT_EQ(held_ids(held), c.expected) << c.what;
    EXPECT_EQ(held.cancelled, c.cancelled) << c.what;
  }
}

TEST(CatalogPackageResults, HoldsAtMost256DroppingTheOldest) {
  CatalogPackageResults held;
  for (int i = 0; i < 256; ++i) {
    held.packages.push_back(result("old-" + std::to_string(i), "failed"));
  }
  // Replacing old-5 leaves 255 entries and appending two makes 257, so one must go from the front.
  // Dropping before the replacement would count old-5 twice and lose more than needed.
  merge_package_results(held, {.packages = {result("old-5", "metadataVerified"), result("new", "failed")}});
  // Stops the test on a wrong size, because the index 254 below needs that many entries.
  ASSERT_EQ(held.packages.size(), 256u);
  EXPECT_EQ(held.packages.front().update_id, "old-1");  // old-5 moved; old-0 dropped
  EXPECT_EQ(held.packages[254].update_id, "old-5");
  EXPECT_EQ(held.packages.back().update_id, "new");
}

}  // namespace
}  // namespace quillet::model
