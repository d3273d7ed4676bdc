/*
 * Checks the stored catalog metadata, a map from update identifier to a time, a candidate detail
 * and optional download files. The tests build entries with detail() and entry(), pass them
 * through the JSON reader and writer or through load_catalog_metadata, and compare what survives.
 * A detail is remembered first, and download files are then attached to that same entry. The clock
 * is passed in as kNow, so ages are exact to the second.
 */
#include "model/catalog/catalog_metadata_cache.h"
#include "json/record.h"

#include <string>

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::string_view kUpdate = "5d3c6a2e-1b7f-11ee-9c1a-0242ac120002";
constexpr std::string_view kOther = "11111111-2222-4333-8444-555555555555";

CandidateMetadata detail(std::string_view update_id) {
  return CandidateMetadata{.update_id = std::string(update_id),
                           .architecture = "AMD64",
                           .hardware_ids = {"PCI\\VEN_10DE&DEV_2484"},
                           .provider = "NVIDIA",
                           .version = "31.0.15.5222",
                           .driver_class = "Display",
                           .classification = "Drivers",
                           .products = "Windows 11",
                           .model = "GeForce",
                           .version_date = "2024-03-01"};
}

// Without a files_id the optional stays unset and is written as null. The key goes between quotes
// unescaped, so it must not hold a quote or a backslash. Key, detail and files take separate
// identifiers so that a case can make them disagree.
std::string entry(std::string_view key, std::uint64_t at, std::string_view detail_id, std::string_view files_id = {}) {
  Stored stored{.at = at, .detail = detail(detail_id)};
  if (!files_id.empty()) {
    stored.files = DownloadMetadata{.update_id = std::string(files_id)};
  }
  return "\"" + std::string(key) + "\":" + json::write(stored);
}

TEST(CatalogMetadata, WritesTheDocumentInByteOrderWithNullsForAbsentValues) {
  EXPECT_EQ(json::write(CatalogMetadataDocument{}), "{}");
  CatalogMetadataDocument document;
  remember_candidate_detail(document, detail(kUpdate), kNow);
  // Remembered second but written first, because '1' sorts below '5'; insertion order plays no
  // part.
  remember_candidate_detail(document, detail(kOther), kNow);
  remember_download_files(document,
                          DownloadMetadata{.update_id = std::string(kOther),
                                           .files = {DownloadFile{.url = "https://x/a.cab", .file_name = "a.cab"}}});
  const std::string written = json::write(document);
  // The 47 characters are 40 for the brace, the quoted key and its colon, 6 for {"at": and 1 for
  // the first digit of the time.
  EXPECT_EQ(written.substr(0, 47), R"({"11111111-2222-4333-8444-555555555555":{"at":1)");
  EXPECT_NE(
      written.find(R"("files":{"updateId":"11111111-2222-4333-8444-555555555555","files":[{"url":"https://x/a.cab",)"
                   R"("fileName":"a.cab","sha1":null,"sha256":null}]}})"),
      std::string::npos);
  EXPECT_NE(written.find(R"("versionDate":"2024-03-01"},"files":null})"), std::string::npos);
  auto back = json::read<CatalogMetadataDocument>(written);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, document);
}

TEST(CatalogMetadata, LenientAndRefusedForms) {
  const std::string candidate = json::write(detail(kUpdate));
  // A missing files key reads the same as null, and an unknown key is skipped whatever it nests.
  auto stored_without_files = json::read<Stored>(R"({"at":1,"detail":)" + candidate + R"(,"extra":[1,{"a":2}]})");
  auto stored_null_files = json::read<Stored>(R"({"at":1,"detail":)" + candidate + R"(,"files":null})");
  ASSERT_TRUE(stored_without_files && stored_null_files);
  EXPECT_EQ(*stored_without_files, *stored_null_files);
  EXPECT_FALSE(json::read<Stored>(R"([1,)" + candidate + "]"));

  std::string without_model = candidate;
  without_model.erase(without_model.find(R"(,"model")"), std::string_view(R"(,"model":"GeForce")").size());
  EXPECT_FALSE(json::read<CandidateMetadata>(without_model));
  EXPECT_FALSE(json::read<CandidateMetadata>(R"(["u","a",[],"p","v","c","k","w","m"])"));
  // Unlike the unknown key above, a known key given twice is refused; the second hardwareIds goes
  // in right after the opening brace.
  std::string twice = candidate;
  twice.insert(1, R"("hardwareIds":[],)");
  EXPECT_FALSE(json::read<CandidateMetadata>(twice));

  // A repeated key of the map itself is accepted and the later entry replaces the earlier, so the
  // time read back is 2.
  auto repeated =
      json::read<CatalogMetadataDocument>("{" + entry("K", 1, kUpdate) + "," + entry("K", 2, kUpdate) + "}");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->at("K").at, 2u);
}

TEST(CatalogMetadata, LoadingKeepsOnlyUsableEntries) {
  const std::string upper = "5D3C6A2E-1B7F-11EE-9C1A-0242AC120002";
  struct Case {
    const char* what;
    std::string entry;
    bool kept;
  };
  // An entry is usable while its age is below 2,592,000 seconds, which is 30 days, and not when
  // its time lies ahead of the clock. The identifiers in key, detail and files must agree, letter
  // case aside.
  const Case cases[] = {
      {"stored 2,591,999 seconds ago", entry(kUpdate, kNow - 2'591'999, kUpdate), true},
      {"stored 2,592,000 seconds ago", entry(kUpdate, kNow - 2'592'000, kUpdate), false},
      {"stored one second ahead", entry(kUpdate, kNow + 1, kUpdate), false},
      {"key in upper case", entry(upper, kNow, kUpdate, upper), true},
      {"key names another update", entry(kUpdate, kNow, kOther), false},
      {"files of another update", entry(kUpdate, kNow, kUpdate, kOther), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load_catalog_metadata("{" + c.entry + "}", kNow).size(), c.kept ? 1u : 0u) << c.what;
  }
  std::string oversized = "{" + entry(kUpdate, kNow, kUpdate) + "}";
  // Blanks after the closing brace are valid JSON, so size alone decides here: one byte over the
  // bound loads nothing, and the same text one byte shorter loads its entry.
  oversized.resize(kCatalogMetadataFileBound + 1, ' ');
  EXPECT_TRUE(load_catalog_metadata(oversized, kNow).empty());
  oversized.pop_back();
  EXPECT_EQ(load_catalog_metadata(oversized, kNow).size(), 1u);
  EXPECT_TRUE(load_catalog_metadata("[]", kNow).empty());
  EXPECT_TRUE(load_catalog_metadata(std::nullopt, kNow).empty());
}

TEST(CatalogMetadata, EntriesKeepTheirTimeDetailAndFirstFiles) {
  const std::string upper = "5D3C6A2E-1B7F-11EE-9C1A-0242AC120002";
  auto document = load_catalog_metadata("{" + entry(upper, kNow - 10, kUpdate) + "}", kNow);
  // The upper-case key already covers this lower-case identifier, so neither the new version nor
  // the time kNow may replace what was loaded. A refreshed time would extend the life of an old
  // detail.
  CandidateMetadata changed = detail(kUpdate);
  changed.version = "32.0";
  remember_candidate_detail(document, changed, kNow);
  const DownloadMetadata first{.update_id = std::string(kUpdate),
                               .files = {DownloadFile{.url = "a", .file_name = "a"}}};
  const DownloadMetadata second{.update_id = std::string(kUpdate),
                                .files = {DownloadFile{.url = "b", .file_name = "b"}}};
  remember_download_files(document, first);
  remember_download_files(document, second);
  ASSERT_EQ(document.size(), 1u);
  // at() throws for an absent key, so this also proves that the loaded spelling of the key was
  // kept.
  const Stored& kept = document.at(upper);
  EXPECT_EQ(kept.at, kNow - 10);
  EXPECT_EQ(kept.detail, detail(kUpdate));
  EXPECT_EQ(kept.files, first);
}

}  // namespace
}  // namespace quillet::model
