/*
 * Checks how a list of selections is read from an already parsed JSON value, in object form and in
 * array form, and how malformed lists are refused. Each test passes its JSON through read_parsed,
 * which turns it into the argument type that read_selections takes.
 */
#include "model/scan/catalog_selection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/value_tree.h"

namespace quillet::model {
namespace {

Result<std::vector<Selection>> read_parsed(const nlohmann::json& selections) {
  return read_selections(quillet::json::argument_of(selections).value());
}

TEST(CatalogSelection, ObjectAndArrayFormsReadTheSame) {
  const std::string id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // The array form has no names, so position decides: query identifier first, then update
  // identifier. The double backslash is a JSON escape inside a raw string, so both forms yield a
  // single backslash.
  auto read = read_parsed(
      nlohmann::json::parse(R"([{"updateId":")" + id + R"(","queryId":"PCI\\VEN_1"},["PCI\\VEN_1",")" + id + R"("]])"));
  ASSERT_TRUE(read) << read.error().text;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], (*read)[1]);
  EXPECT_EQ((*read)[0].query_id, "PCI\\VEN_1");
  auto empty = read_parsed(nlohmann::json::array());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(CatalogSelection, Refusals) {
  auto extra = read_parsed(nlohmann::json::parse(R"([{"queryId":"q","updateId":"u","rank":1}])"));
  ASSERT_FALSE(extra);
  EXPECT_NE(extra.error().text.find("unknown field `rank`"), std::string::npos) << extra.error().text;
  auto numeric = read_parsed(nlohmann::json::parse(R"([{"queryId":"q","updateId":5}])"));
  ASSERT_FALSE(numeric);
  EXPECT_NE(numeric.error().text.find("invalid type"), std::string::npos) << numeric.error().text;
  // Too few and too many values give different messages: the first names the expected count of 2,
  // the second asks for fewer elements.
  auto short_array = read_parsed(nlohmann::json::parse(R"([["q"]])"));
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().text.find("struct Selection with 2 elements"), std::string::npos);
  auto long_array = read_parsed(nlohmann::json::parse(R"([["q","u","x"]])"));
  ASSERT_FALSE(long_array);
  EXPECT_NE(long_array.error().text.find("fewer elements in array"), std::string::npos) << long_array.error().text;
  EXPECT_FALSE(read_parsed(nlohmann::json::parse(R"(["q"])")));
  EXPECT_FALSE(read_parsed(nlohmann::json::parse(R"({"queryId":"q","updateId":"u"})")));
  // The first failing element decides.
  auto first = read_parsed(nlohmann::json::parse(R"([5,["q","u","x"]])"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text.find("fewer elements"), std::string::npos);
}

TEST(CatalogSelection, SeventeenSelectionsRead) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 17; ++i) {
    // With nlohmann::json, a braced list of pairs that start with text becomes an object, so this
    // appends one object in the named form. The entries are identical, which shows that the reader
    // does not refuse repeats.
    list.push_back({{"queryId", "q"}, {"updateId", "u"}});
  }
  auto read = read_parsed(list);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 17u);
}

}  // namespace
}  // namespace quillet::model
