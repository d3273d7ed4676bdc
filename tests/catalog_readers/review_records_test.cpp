/*
 * Checks the exact JSON that the review records turn into, since key order and the form of absent
 * values are part of the output. The first test compares whole strings and reads one signature
 * back; the second sends a default review through the generic value tree, where the order of keys
 * is different.
 */
#include "catalog_readers/review_records.h"

#include <gtest/gtest.h>

#include "support/value_tree.h"

namespace quillet::catalog_readers {
namespace {

TEST(ReviewRecords, WriteEveryKeyInOrderWithNullsForAbsentValues) {
  EXPECT_EQ(json::write(CatalogSignature{}),
            R"({"catalogName":null,"catalogSigner":null,"authenticated":false,"authenticationError":null,)"
            R"("files":[],"totalBytes":0,"currentWindowsPolicyVerified":false,"recordedBackupMatchVerified":false,)"
            R"("effects":{"selectedSection":"","className":null,"classGuid":null,"findings":[],)"
            R"("withinMinimalInfSubset":false,"liveEffectsReviewRequired":false,"analysisError":null},)"
            R"("canRestore":false})");
  CatalogSignature signature;
  signature.catalog_name = "net.cat";
  // Five billion is above 4,294,967,295, so the count survives only if it stays wider than 32 bits
  // through writing and reading.
  signature.files = {{"x64/net.sys", 5'000'000'000, std::string(64, 'a'), true}};
  signature.total_bytes = 5'000'000'000;
  signature.effects.findings = {{"Install.NT", "AddReg", "writes a service key"}};
  const std::string written = json::write(signature);
  EXPECT_NE(written.find(R"("files":[{"relativeName":"x64/net.sys","bytes":5000000000,"sha256":")"), std::string::npos);
  EXPECT_NE(
      written.find(R"("findings":[{"section":"Install.NT","directive":"AddReg","reason":"writes a service key"}])"),
      std::string::npos);
  // Reading back and comparing whole records catches a field that is written but not read, which
  // the substring checks above would miss.
  const auto read = json::read<CatalogSignature>(written);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, signature);
  EXPECT_EQ(json::write(PackageScanIssue{"net.inf", std::nullopt, "no device matches"}),
            R"({"infPath":"net.inf","deviceId":null,"reason":"no device matches"})");
  // The binding is JSON already in text form, and it must appear inside the match as an object,
  // not as a quoted string.
  auto binding = json::WrittenJson::from_text(R"({"infSha256":"ab","canInstall":false})");
  ASSERT_TRUE(binding) << binding.error().text;
  EXPECT_EQ(json::write(PackageScanMatch{"Display.Driver/nv.inf", 3, std::nullopt, *binding}),
            R"({"infPath":"Display.Driver/nv.inf","infIndex":3,"catalogIndex":null,)"
            R"("compatibility":{"infSha256":"ab","canInstall":false}})");
  // An empty binding writes null, so the key is still present.
  EXPECT_EQ(json::write(PackageScanMatch{"nv.inf", 0, 1, {}}),
            R"({"infPath":"nv.inf","infIndex":0,"catalogIndex":1,"compatibility":null})");
  EXPECT_EQ(json::write(PayloadEntry{"Display.Driver", true, 0}),
            R"({"path":"Display.Driver","directory":true,"bytes":0})");
}

TEST(ReviewRecords, AGenericValueKeepsTheKeysInNameOrder) {
  const auto written = json::write_value_tree(json::to_value_tree(InfReview{}));
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_TRUE(written->starts_with(R"({"analysisError":null)")) << *written;
  EXPECT_TRUE(written->ends_with(R"("withinMinimalInfSubset":false})")) << *written;
}

}  // namespace
}  // namespace quillet::catalog_readers
