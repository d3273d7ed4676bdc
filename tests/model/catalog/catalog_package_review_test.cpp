#include "model/catalog/catalog_package_review.h"

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

TEST(CatalogPackageReview, WritesEveryKeyInTableOrder) {
  const CatalogPackageReview review{
      .id = "11111111-2222-4333-8444-555555555555",
      .expires_at = 1700000600,
      .total_bytes = 30,
      .packages = {CatalogPackageItem{.update_id = "u",
                                      .title = "Driver",
                                      .version = "1.0",
                                      .bytes = 30,
                                      .device_names = {"GPU"},
                                      .sha256 = "ab"}},
      .skipped = {SkippedPackage{.title = "Other", .message = "The package version is excluded"}}};
  EXPECT_EQ(json::write(review),
            R"({"id":"11111111-2222-4333-8444-555555555555","expiresAt":1700000600,"totalBytes":30,)"
            R"("packages":[{"updateId":"u","title":"Driver","version":"1.0","bytes":30,"deviceNames":["GPU"],)"
            R"("sha256":"ab"}],"skipped":[{"title":"Other","message":"The package version is excluded"}]})");
  EXPECT_EQ(json::write(CatalogPackageReview{.id = "r"}),
            R"({"id":"r","expiresAt":0,"totalBytes":0,"packages":[],"skipped":[]})");
}

TEST(CatalogPackageResults, NestsPackageResults) {
  const CatalogPackageResults results{
      .cancelled = true,
      .packages = {PackageResult{.update_id = "u", .title = "t", .status = "failed", .message = "m"}}};
  EXPECT_EQ(json::write(results),
            R"({"cancelled":true,"packages":[{"dmaRemappingReviewRequired":false,"updateId":"u","title":"t",)"
            R"("status":"failed","fileName":null,"message":"m","devices":[],"publisher":null,)"
            R"("payloadVerification":null}]})");
}

}  // namespace
}  // namespace quillet::model
