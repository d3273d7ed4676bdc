/*
 * Builds the review a user must confirm before a catalog download, decides whether that review may
 * still be run, and gathers the results of runs. A review carries its own expiry time, set when it
 * is made and tested again before execution. The check only reads the pending review, so using it
 * up or replacing it is left to the caller. Results are then merged into a held set that stays
 * bounded and has one entry per update.
 */
#include "model/catalog/catalog_package_review.h"

#include <utility>

#include "base/ascii.h"
#include "json/record.h"

namespace quillet::model {

const json::RecordTable<CatalogPackageItem> CatalogPackageItem::json_table{
    "CatalogPackageItem",
    json::Strict,
    json::field("updateId", &CatalogPackageItem::update_id),
    json::field("title", &CatalogPackageItem::title),
    json::field("version", &CatalogPackageItem::version),
    json::field("bytes", &CatalogPackageItem::bytes),
    json::field("deviceNames", &CatalogPackageItem::device_names),
    json::field("sha256", &CatalogPackageItem::sha256)};

const json::RecordTable<SkippedPackage> SkippedPackage::json_table{"SkippedPackage", json::Strict,
                                                                   json::field("title", &SkippedPackage::title),
                                                                   json::field("message", &SkippedPackage::message)};

const json::RecordTable<CatalogPackageReview> CatalogPackageReview::json_table{
    "CatalogPackageReview",
    json::Strict,
    json::field("id", &CatalogPackageReview::id),
    json::field("expiresAt", &CatalogPackageReview::expires_at),
    json::field("totalBytes", &CatalogPackageReview::total_bytes),
    json::field("packages", &CatalogPackageReview::packages),
    json::field("skipped", &CatalogPackageReview::skipped)};

const json::RecordTable<CatalogPackageResults> CatalogPackageResults::json_table{
    "CatalogPackageResults", json::Strict, json::field("cancelled", &CatalogPackageResults::cancelled),
    json::field("packages", &CatalogPackageResults::packages)};

CatalogPackageReview make_catalog_package_review(std::string id, std::uint64_t now,
                                                 std::vector<CatalogPackageItem> packages,
                                                 std::vector<SkippedPackage> skipped) {
  // The sum is taken before packages is moved into the review below.
  std::uint64_t total_bytes = 0;
  for (const CatalogPackageItem& package : packages) {
    total_bytes += package.bytes;
  }
  return CatalogPackageReview{.id = std::move(id),
                              .expires_at = now + kCatalogReviewSeconds,
                              .total_bytes = total_bytes,
                              .packages = std::move(packages),
                              .skipped = std::move(skipped)};
}

Result<void> check_catalog_package_review(const std::optional<CatalogPackageReview>& pending,
                                          std::string_view review_id, bool confirmed, std::uint64_t now) {
  // Confirmation is asked for before the identifier and the time are looked at, so an unconfirmed
  // call gets the same answer whatever review is pending.
  if (!confirmed) {
    return fail("Confirm the reviewed catalog downloads first");
  }
  // Testing for an absent review first keeps the identifier comparison from reading an empty
  // optional.
  if (!pending || pending->id != review_id) {
    return fail("This catalog download review is unavailable");
  }
  // A review seemingly made in the future means the clock moved back; it is not trusted either.
  if (now >= pending->expires_at || pending->expires_at - now > kCatalogReviewSeconds) {
    return fail("This catalog download review expired");
  }
  return {};
}

// Held A, B merged with a run of b, C gives A, b, C. The two arguments must be separate objects,
// since held grows while run is being walked.
void merge_package_results(CatalogPackageResults& held, const CatalogPackageResults& run) {
  for (const PackageResult& result : run.packages) {
    std::erase_if(held.packages, [&](const PackageResult& kept) {
      return base::equal_ignore_ascii_case(kept.update_id, result.update_id);
    });
    held.packages.push_back(result);
  }
  // Trimming waits until the whole run is in. With 258 results the first 2 go and 256 stay.
  if (held.packages.size() > kHeldPackageResultsMax) {
    held.packages.erase(held.packages.begin(),
                        held.packages.end() - static_cast<std::ptrdiff_t>(kHeldPackageResultsMax));
  }
  // The flag is overwritten, not combined, so a later run that was not cancelled clears it.
  held.cancelled = run.cancelled;
}

}  // namespace quillet::model
