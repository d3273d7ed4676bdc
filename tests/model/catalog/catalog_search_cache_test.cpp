/*
 * Exercises the store of catalog searches, where each search text maps to a time and one page of
 * rows. Searches go in through remember_search and come out through the JSON writer, while
 * load_search_store takes stored text and drops what may not be used again. Reading is tested
 * apart from loading: the reader decides whether a document has an acceptable form, and the loader
 * then judges schema, size, age and completeness.
 */
#include "model/catalog/catalog_search_cache.h"
#include "json/record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

constexpr std::uint64_t kSearchCacheNow = 1'700'000'000;

SearchRow row(std::string update_id) {
  return SearchRow{.update_id = std::move(update_id),
                   .title = "Driver",
                   .products = "Windows 11",
                   .classification = "Drivers",
                   .version = "1.0.0.0",
                   .bytes = 10,
                   .last_updated = "2024-01-02"};
}

// Leaves out omitted and interrupted, so each entry made here also relies on their defaults. Key
// and query are separate arguments so that a case can make them differ, and both are inserted
// unescaped.
std::string stored(std::string_view key, std::uint64_t at, std::string_view query, bool has_more = false,
                   bool truncated = false) {
  return "\"" + std::string(key) + "\":{\"at\":" + std::to_string(at) + ",\"page\":{\"query\":\"" + std::string(query) +
         "\",\"rows\":[],\"hasMore\":" + (has_more ? "true" : "false") +
         ",\"truncated\":" + (truncated ? "true" : "false") + ",\"total\":0,\"page\":1}}";
}

TEST(SearchStore, WritesEntriesInByteOrderOfTheirKeys) {
  SearchStore store;
  EXPECT_EQ(json::write(store), R"({"schema":1,"entries":{}})");
  // One row kept and 2 omitted give the total of 3 in the expected text.
  remember_search(store, "PCI\\VEN_8086", {row("b")}, 2, kSearchCacheNow);
  remember_search(store, "PCI\\VEN_10DE", {}, 0, kSearchCacheNow);
  // Differs from the search before it in letter case alone and still gets its own entry. It is
  // written last because 'p' has a higher byte value than 'P'.
  remember_search(store, "pci\\ven_10de", {}, 0, kSearchCacheNow);
  EXPECT_EQ(json::write(store),
            R"({"schema":1,"entries":{)"
            R"("PCI\\VEN_10DE":{"at":1700000000,"page":{"query":"PCI\\VEN_10DE","rows":[],"hasMore":false,)"
            R"("truncated":false,"total":0,"page":1,"omitted":0,"interrupted":false}},)"
            R"("PCI\\VEN_8086":{"at":1700000000,"page":{"query":"PCI\\VEN_8086","rows":[{"updateId":"b",)"
            R"("title":"Driver","products":"Windows 11","classification":"Drivers","version":"1.0.0.0","bytes":10,)"
            R"("lastUpdated":"2024-01-02"}],"hasMore":false,"truncated":false,"total":3,"page":1,"omitted":2,)"
            R"("interrupted":false}},)"
            R"("pci\\ven_10de":{"at":1700000000,"page":{"query":"pci\\ven_10de","rows":[],"hasMore":false,)"
            R"("truncated":false,"total":0,"page":1,"omitted":0,"interrupted":false}}}})");
}

TEST(SearchStore, LenientFormsReadAsTheirDefaults) {
  // The first form lacks the last two keys, the second repeats an unknown key with differing
  // values, and the third is positional and ends before the optional members. All three must write
  // back as the same full object.
  const std::string_view pages[] = {
      R"({"query":"q","rows":[],"hasMore":false,"truncated":false,"total":0,"page":1})",
      R"({"query":"q","rows":[],"hasMore":false,"truncated":false,"total":0,"page":1,"omitted":0,)"
      R"("interrupted":false,"next":{"deep":[[{"x":null}]]},"next":1})",
      R"(["q",[],false,false,0,1])",
  };
  for (const auto document : pages) {
    auto page = json::read<SearchPage>(document);
    ASSERT_TRUE(page) << document << ": " << page.error().text;
    EXPECT_EQ(json::write(*page),
              R"({"query":"q","rows":[],"hasMore":false,"truncated":false,"total":0,"page":1,"omitted":0,)"
              R"("interrupted":false})");
  }
  // The byte count is 2^64 - 1, the largest 64-bit value, so a detour through floating point or a
  // signed type would change it. A missing version reads as null, and the array form has to hold
  // null in its place.
  const std::string_view rows[] = {
      R"({"updateId":"u","title":"t","products":"p","classification":"c","version":null,"bytes":18446744073709551615,"lastUpdated":"d"})",
      R"({"updateId":"u","title":"t","products":"p","classification":"c","bytes":18446744073709551615,"lastUpdated":"d","x":1})",
      R"(["u","t","p","c",null,18446744073709551615,"d"])",
  };
  for (const auto document : rows) {
    auto read = json::read<SearchRow>(document);
    ASSERT_TRUE(read) << document << ": " << read.error().text;
    EXPECT_EQ(json::write(*read), R"({"updateId":"u","title":"t","products":"p","classification":"c",)"
                                  R"("version":null,"bytes":18446744073709551615,"lastUpdated":"d"})");
  }
}

TEST(SearchStore, RefusedForms) {
  // Six values for a row of seven: the array stops before the last update date, which has no
  // default.
  EXPECT_FALSE(json::read<SearchRow>(R"(["u","t","p","c",null,1])"));
  EXPECT_FALSE(json::read<SearchPage>(
      R"({"query":"q","rows":[],"rows":[],"hasMore":false,"truncated":false,"total":0,"page":1})"));
  // 4294967296 is 2^32, one more than a 32-bit total can hold; it is refused rather than wrapped
  // to 0.
  EXPECT_FALSE(json::read<SearchPage>(
      R"({"query":"q","rows":[],"hasMore":false,"truncated":false,"total":4294967296,"page":1})"));
  // Repeated keys are refused within a page but not among the entries, where the second page wins.
  auto repeated = json::read<SearchStore>("{\"schema\":1,\"entries\":{" + stored("Q", 1, "first") + "," +
                                          stored("Q", 2, "second") + "}}");
  ASSERT_TRUE(repeated) << repeated.error().text;
  EXPECT_EQ(repeated->entries.at("Q").page.query, "second");
}

TEST(SearchStore, LoadingKeepsOnlyUsableEntries) {
  struct Case {
    const char* what;
    std::string entry;
    bool kept;
  };
  // An entry is usable while its age is below 86,400 seconds, one day, and its time is not ahead
  // of the clock. Key and query must match exactly, letter case included. A page that has more or
  // was truncated is dropped, since it would answer a later search with part of the results.
  const Case cases[] = {
      {"stored 86,399 seconds ago", stored("Q", kSearchCacheNow - 86'399, "Q"), true},
      {"stored now", stored("Q", kSearchCacheNow, "Q"), true},
      {"stored 86,400 seconds ago", stored("Q", kSearchCacheNow - 86'400, "Q"), false},
      {"stored one second ahead", stored("Q", kSearchCacheNow + 1, "Q"), false},
      {"key differs in case", stored("Q", kSearchCacheNow, "q"), false},
      {"page has more", stored("Q", kSearchCacheNow, "Q", true), false},
      {"page truncated", stored("Q", kSearchCacheNow, "Q", false, true), false},
  };
  for (const auto& c : cases) {
    const std::string document = "{\"schema\":1,\"entries\":{" + c.entry + "}}";
    EXPECT_EQ(load_search_store(document, kSearchCacheNow).entries.contains("Q"), c.kept) << c.what;
  }
}

TEST(SearchStore, UnusableFilesCountAsEmptyStores) {
  std::string oversized = "{\"schema\":1,\"entries\":{" + stored("Q", kSearchCacheNow, "Q") + "}}";
  // Padding with blanks keeps the JSON valid and the entry fresh, so the size bound is the sole
  // ground for refusing it.
  oversized.resize(kSearchStoreFileBound + 1, ' ');
  const std::string other_schema = "{\"schema\":2,\"entries\":{" + stored("Q", kSearchCacheNow, "Q") + "}}";
  // The views point into oversized and other_schema, so those strings must stay unchanged until
  // the loop is done. The second store with schema 2 holds an otherwise usable entry, which shows
  // that the schema number alone empties the result.
  const std::optional<std::string_view> files[] = {
      std::nullopt, R"({"schema":2,"entries":{}})", other_schema, "not json", oversized,
  };
  for (const auto& file : files) {
    // The message is cut to 40 characters because the oversized text would otherwise flood the
    // test log.
    EXPECT_EQ(load_search_store(file, kSearchCacheNow), SearchStore{}) << file.value_or("(missing)").substr(0, 40);
  }
  // One byte shorter than the refused text and still complete JSON, as the cut takes away a
  // trailing blank.
  std::string at_bound = oversized.substr(0, kSearchStoreFileBound);
  EXPECT_TRUE(load_search_store(at_bound, kSearchCacheNow).entries.contains("Q"));
}

}  // namespace
}  // namespace quillet::model
