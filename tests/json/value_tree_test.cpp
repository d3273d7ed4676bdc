/*
 * Checks the two conversions between records and an nlohmann value: to_value_tree builds one from
 * a record, and read_argument fills a record from one. The second test gives the same texts to
 * read and to read_argument, so the paired errors show what parsing into a value loses before the
 * record is read: source positions, key order, repeated keys and the spelling of numbers.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/record.h"
#include "json/sample_records.h"
#include "support/value_tree.h"

namespace quillet::json {
namespace {

using sample::Machine;
using sample::Part;

TEST(ValueTree, HoldsTheWrittenKeysInByteOrder) {
  const Machine machine{.manufacturer = "Acme", .build = 7, .board = {"b", 1}, .ids = {"x"}};
  const nlohmann::json tree = to_value_tree(machine);
  // nlohmann::json sorts object keys, so board comes before build although the record declares
  // them the other way round. The absent serial and the empty slots have no key, while the absent
  // model is there as null.
  EXPECT_EQ(
      tree.dump(),
      R"({"board":{"count":1,"name":"b"},"build":7,"docked":false,"ids":["x"],"manufacturer":"Acme","model":null})");
  EXPECT_EQ(read_argument<Machine>(tree), machine);
}

TEST(ReadArgument, DiffersFromTheDocumentReaderOnlyWhereTheParsedValueDoes) {
  // Columns count from 1: 26 is the closing brace, where the missing key becomes certain, and 37
  // is the ninth element. An argument has no text left to point into, and 1e0 is reported as 1.0
  // because just the double survives.
  const struct {
    std::string text;
    std::string document_error;  // empty when the document reads
    std::string argument_error;  // empty when the argument reads
  } cases[] = {
      // Keys are taken in byte order, so the first offending key is another one.
      {R"({"zeta":1,"alpha":2,"manufacturer":"a"})", "unknown field `zeta` at line 1 column 2",
       "unknown field `alpha`"},
      {R"({"ids":[],"board":["b",1]})", "missing field `manufacturer` at line 1 column 26",
       "missing field `manufacturer`"},
      // A repeated key is already down to its last value.
      {R"({"manufacturer":"a","manufacturer":"b","board":["b",1],"ids":[]})",
       "duplicate field `manufacturer` at line 1 column 21", ""},
      {R"(["a",null,null,1,["b",1],[],[],true,null])",
       "too many elements, expected struct Machine with 8 elements at line 1 column 37",
       "too many elements, expected struct Machine with 8 elements"},
      {R"({"manufacturer":"a","board":["b",5.0],"ids":[]})",
       "invalid type: floating-point number `5.0`, expected an unsigned 8-bit integer at line 1 column 34",
       "invalid type: floating-point number `5.0`, expected an unsigned 8-bit integer"},
      {R"({"manufacturer":"a","board":["b",1e0],"ids":[]})",
       "invalid type: floating-point number `1e0`, expected an unsigned 8-bit integer at line 1 column 34",
       "invalid type: floating-point number `1.0`, expected an unsigned 8-bit integer"},
  };
  for (const auto& c : cases) {
    auto document = read<Machine>(c.text);
    EXPECT_EQ(document ? "" : document.error().text, c.document_error) << c.text;
    auto argument = read_argument<Machine>(nlohmann::json::parse(c.text));
    EXPECT_EQ(argument ? "" : argument.error().text, c.argument_error) << c.text;
  }
  // The last manufacturer wins, the missing build gets its default of 22000, and board is read
  // from an array in field order.
  EXPECT_EQ(read_argument<Machine>(
                nlohmann::json::parse(R"({"manufacturer":"a","manufacturer":"b","board":["b",5],"ids":[]})")),
            (Machine{.manufacturer = "b", .build = 22000, .board = {"b", 5}}));
}

TEST(ReadArgument, RefusesATextThatIsNotUtf8) {
  // \xC3 opens a two-byte sequence that is never completed. The value is built by hand because
  // nlohmann's parser would refuse such a text before read_argument saw it.
  auto part = read_argument<Part>(nlohmann::json{{"name", "\xC3"}, {"count", 1}});
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().text, "invalid UTF-8 in string");
}

}  // namespace
}  // namespace quillet::json
