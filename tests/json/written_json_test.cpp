/*
 * Checks that JSON text taken in as a WrittenJson comes out again in a normal form or is refused
 * on the way in. The helper written joins the two steps, from_text and write, so that one table
 * can hold both outcomes.
 */
#include "json/written_json.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::json {
namespace {

// The value as it comes out inside a document, or "refused".
std::string written(std::string_view text, KeyOrder order) {
  auto value = WrittenJson::from_text(std::string(text), order);
  return value ? write(*value) : "refused";
}

TEST(WrittenJson, KeepsOrSortsKeysAndTakesOnlyIntegerNumbers) {
  // A repeated key survives with AsWritten, but Ascending keeps just its last value. Numbers run
  // from -2^63 to 2^64 - 1, with -0 written as 0; one step beyond either end, a fraction or an
  // exponent is refused, even inside an array.
  const struct {
    std::string_view text;
    KeyOrder order;
    std::string_view outcome;
  } cases[] = {
      {R"( {"b":1, "a":[true,null,"\u00e9"]} )", KeyOrder::AsWritten, R"({"b":1,"a":[true,null,"é"]})"},
      {R"({"b":{"z":1,"y":2},"a":[{"d":1,"c":2}]})", KeyOrder::Ascending, R"({"a":[{"c":2,"d":1}],"b":{"y":2,"z":1}})"},
      {R"({"a":1,"B":2,"a":3})", KeyOrder::Ascending, R"({"B":2,"a":3})"},
      {R"({"a":1,"a":3})", KeyOrder::AsWritten, R"({"a":1,"a":3})"},
      {"18446744073709551615", KeyOrder::AsWritten, "18446744073709551615"},
      {"-9223372036854775808", KeyOrder::AsWritten, "-9223372036854775808"},
      {"-0", KeyOrder::AsWritten, "0"},
      {"18446744073709551616", KeyOrder::AsWritten, "refused"},
      {"-9223372036854775809", KeyOrder::AsWritten, "refused"},
      {"1.5", KeyOrder::AsWritten, "refused"},
      {"[1e3]", KeyOrder::Ascending, "refused"},
      {"{", KeyOrder::AsWritten, "refused"},
      {"[1] [2]", KeyOrder::AsWritten, "refused"},
      {"", KeyOrder::AsWritten, "refused"},
      {"\"\xC3\"", KeyOrder::AsWritten, "refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.text, c.order), c.outcome) << c.text;
  }
  EXPECT_EQ(write(WrittenJson{}), "null");
  EXPECT_EQ(write_indented(*WrittenJson::from_text(R"({"a":[1]})")), "{\n  \"a\": [\n    1\n  ]\n}");
}

}  // namespace
}  // namespace quillet::json
