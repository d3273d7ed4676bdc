/*
 * Checks how JSON text becomes C++ numbers and strings, and which error text and position come
 * back when it cannot. The number tests send each document through read_back, which reads a value
 * and writes it again, so one expected string can hold either a result or an error. The string and
 * document tests call read directly and compare the decoded value or the error. The skip tests
 * drive a Reader by hand, since read needs a target type. Most tests are tables of documents
 * walked by a loop, and no state passes from one test to another.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/record.h"

namespace quillet::json {
namespace {

// The value read back in compact form, or the error text.
template <class T>
std::string read_back(std::string_view document) {
  auto value = read<T>(document);
  // The result is dereferenced only after it has been found to hold a value. The `error: ` prefix
  // keeps the two outcomes apart, since no number or null is written that way.
  return value ? write(*value) : "error: " + value.error().text;
}

// One row of the number tables. A plain function pointer lets instantiations of read_back for
// different types share an array, because the type shows only inside the function and not in its
// signature.
struct LexemeCase {
  std::string (*read)(std::string_view);
  std::string_view document;
  std::string_view outcome;
};

// Each width is tried at its largest value and one past it, the signed ones at their smallest too.
// The messages show three separate checks: `01` and `1.` break the number grammar, `1.0` and `1e3`
// are sound numbers of the wrong kind even though their values are whole, and `256` is an integer
// that does not fit. A minus sign rules out an unsigned type even for `-0`, while a signed type
// reads that as 0.
TEST(ReaderIntegers, AcceptsExactlyTheLexemesOfEachWidth) {
  const LexemeCase cases[] = {
      {read_back<std::uint8_t>, "0", "0"},
      {read_back<std::uint8_t>, "255", "255"},
      {read_back<std::uint8_t>, "256",
       "error: invalid value: `256`, expected an unsigned 8-bit integer at line 1 column 1"},
      {read_back<std::uint8_t>, "-1",
       "error: invalid value: `-1`, expected an unsigned 8-bit integer at line 1 column 1"},
      {read_back<std::uint8_t>, "-0",
       "error: invalid value: `-0`, expected an unsigned 8-bit integer at line 1 column 1"},
      {read_back<std::uint8_t>, "1.0",
       "error: invalid type: floating-point number `1.0`, expected an unsigned 8-bit integer at line 1 column 1"},
      {read_back<std::uint8_t>, "1e3",
       "error: invalid type: floating-point number `1e3`, expected an unsigned 8-bit integer at line 1 column 1"},
      {read_back<std::uint8_t>, "01", "error: invalid number at line 1 column 1"},
      {read_back<std::uint8_t>, " \"1\"",
       "error: invalid type: string, expected an unsigned 8-bit integer at line 1 column 2"},
      {read_back<std::uint8_t>, "true",
       "error: invalid type: boolean, expected an unsigned 8-bit integer at line 1 column 1"},
      {read_back<std::uint8_t>, "1.", "error: invalid number at line 1 column 1"},
      {read_back<std::uint8_t>, "+1", "error: expected a value at line 1 column 1"},
      {read_back<std::uint16_t>, "65535", "65535"},
      {read_back<std::uint16_t>, "65536",
       "error: invalid value: `65536`, expected an unsigned 16-bit integer at line 1 column 1"},
      {read_back<std::uint32_t>, "4294967295", "4294967295"},
      {read_back<std::uint32_t>, "4294967296",
       "error: invalid value: `4294967296`, expected an unsigned 32-bit integer at line 1 column 1"},
      {read_back<std::uint64_t>, "18446744073709551615", "18446744073709551615"},
      {read_back<std::uint64_t>, "18446744073709551616",
       "error: invalid value: `18446744073709551616`, expected an unsigned 64-bit integer at line 1 column 1"},
      {read_back<std::uint64_t>, "100000000000000000000000",
       "error: invalid value: `100000000000000000000000`, expected an unsigned 64-bit integer at line 1 column 1"},
      {read_back<std::int32_t>, "-2147483648", "-2147483648"},
      {read_back<std::int32_t>, "2147483647", "2147483647"},
      {read_back<std::int32_t>, "-2147483649",
       "error: invalid value: `-2147483649`, expected a signed 32-bit integer at line 1 column 1"},
      {read_back<std::int32_t>, "2147483648",
       "error: invalid value: `2147483648`, expected a signed 32-bit integer at line 1 column 1"},
      {read_back<std::int32_t>, "-0", "0"},
      {read_back<std::int32_t>, "-01", "error: invalid number at line 1 column 1"},
      {read_back<std::int32_t>, "-", "error: invalid number at line 1 column 1"},
      {read_back<std::int32_t>, "-5e0",
       "error: invalid type: floating-point number `-5e0`, expected a signed 32-bit integer at line 1 column 1"},
      {read_back<std::int64_t>, "-9223372036854775808", "-9223372036854775808"},
      {read_back<std::int64_t>, "9223372036854775807", "9223372036854775807"},
      {read_back<std::int64_t>, "-9223372036854775809",
       "error: invalid value: `-9223372036854775809`, expected a signed 64-bit integer at line 1 column 1"},
      {read_back<std::int64_t>, "9223372036854775808",
       "error: invalid value: `9223372036854775808`, expected a signed 64-bit integer at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // Streaming the document into the message tells which row failed, and EXPECT lets the
    // remaining rows run.
    EXPECT_EQ(c.read(c.document), c.outcome) << c.document;
  }
}

// Decimals are read back in the writer's shortest form, so each case also shows
// the lexeme's nearest double.
TEST(ReaderDecimals, TakeAnyNumberLexemeThatADoubleCanHold) {
  // Range is enforced at both ends: `1e400` would overflow and `1e-400` would underflow to zero,
  // and both are refused instead of becoming infinity or 0.0. The smallest subnormal is still
  // taken and comes back as `5e-324`. Integer lexemes are welcome, so 2^64, one too large for
  // std::uint64_t, reads exactly. `-0` keeps its sign here, unlike in the signed integer rows. The
  // last row shows null being taken once the target is optional.
  const LexemeCase cases[] = {
      {read_back<double>, "0", "0.0"},
      {read_back<double>, "-0", "-0.0"},
      {read_back<double>, "42", "42.0"},
      {read_back<double>, "-7", "-7.0"},
      {read_back<double>, "0.1", "0.1"},
      {read_back<double>, "59.940", "59.94"},
      {read_back<double>, "1E2", "100.0"},
      {read_back<double>, "1e+21", "1e21"},
      {read_back<double>, "25e-1", "2.5"},
      {read_back<double>, "18446744073709551616", "18446744073709551616.0"},
      {read_back<double>, "0.30000000000000004", "0.30000000000000004"},
      {read_back<double>, "1.7976931348623157e308", "1.7976931348623157e308"},
      {read_back<double>, "4.9406564584124654e-324", "5e-324"},
      {read_back<double>, "1e400",
       "error: invalid value: `1e400`, expected a 64-bit floating-point number at line 1 column 1"},
      {read_back<double>, "-1e400",
       "error: invalid value: `-1e400`, expected a 64-bit floating-point number at line 1 column 1"},
      {read_back<double>, "1e-400",
       "error: invalid value: `1e-400`, expected a 64-bit floating-point number at line 1 column 1"},
      {read_back<double>, "null",
       "error: invalid type: null, expected a 64-bit floating-point number at line 1 column 1"},
      {read_back<double>, "\"1.5\"",
       "error: invalid type: string, expected a 64-bit floating-point number at line 1 column 1"},
      {read_back<double>, "NaN", "error: expected a value at line 1 column 1"},
      {read_back<double>, ".5", "error: expected a value at line 1 column 1"},
      {read_back<double>, "1.", "error: invalid number at line 1 column 1"},
      {read_back<std::optional<double>>, "null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.document), c.outcome) << c.document;
  }
}

TEST(ReaderStrings, DecodesEveryEscapeAndRawUtf8) {
  const struct {
    std::string_view document;
    std::string_view text;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("a\u0000b")", std::string_view("a\0b", 3)},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
      {"\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    auto text = read<std::string>(c.document);
    // ASSERT leaves the test on failure, which keeps the next line from dereferencing a result
    // without a value.
    ASSERT_TRUE(text) << c.document << ": " << text.error().text;
    EXPECT_EQ(*text, c.text) << c.document;
  }
}

// Columns count the opening quote as 1. A surrogate error points at the backslash of the unpaired
// escape, a bad hex digit is reported where it stands (column 6 for the G), and bad UTF-8 at the
// first byte of its sequence. The UTF-8 rows cover a cut-off sequence (C3), overlong forms (C0 80
// and E0 80 AF), an encoded surrogate (ED A0 80), a code point past U+10FFFF (F4 90 80 80) and a
// byte that UTF-8 never uses (FF).
TEST(ReaderStrings, RefusesBadEscapesSurrogatesControlsAndUtf8) {
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      {R"("ab\ud83d")", "unpaired surrogate in string at line 1 column 4"},
      {R"("\ude00")", "unpaired surrogate in string at line 1 column 2"},
      {R"("\ud83d\u0041")", "unpaired surrogate in string at line 1 column 2"},
      {R"("\ud83dx")", "unpaired surrogate in string at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 2"},
      {R"("\u12G4")", "invalid unicode escape at line 1 column 6"},
      {R"("\u12)", "unexpected end of input at line 1 column 6"},
      {"\"a\x01\"", "control character in string at line 1 column 3"},
      {"\"a\nb\"", "control character in string at line 1 column 3"},
      {"\"\xC3\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xC0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xE0\x80\xAF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xFF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"abc", "unexpected end of input at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto text = read<std::string>(c.document);
    ASSERT_FALSE(text) << c.document;
    EXPECT_EQ(text.error().text, c.error) << c.document;
  }
}

// A literal is checked before its type is judged: `null` is a wrong type, but `nul` is an invalid
// literal. An empty document fails at column 1, where the value should have begun.
TEST(ReaderStrings, TakesOnlyStrings) {
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      {"null", "invalid type: null, expected a string at line 1 column 1"},
      {"12", "invalid type: number `12`, expected a string at line 1 column 1"},
      {"false", "invalid type: boolean, expected a string at line 1 column 1"},
      {"[]", "invalid type: array, expected a string at line 1 column 1"},
      {"nul", "invalid literal at line 1 column 1"},
      {"", "unexpected end of input at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto text = read<std::string>(c.document);
    ASSERT_FALSE(text) << c.document;
    EXPECT_EQ(text.error().text, c.error) << c.document;
  }
}

TEST(ReaderDocument, AcceptsOnlyJsonWhitespaceAroundTheValue) {
  EXPECT_EQ(read<std::string>(" \t\r\n\"a\" \t\r\n"), "a");
  // A byte order mark, a form feed and a no-break space (C2 A0) are not JSON whitespace. Before
  // the value they count as a missing value, after it as trailing characters.
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      {"\xEF\xBB\xBF\"a\"", "expected a value at line 1 column 1"},
      {"\"a\" x", "trailing characters at line 1 column 5"},
      {"\"a\"\"b\"", "trailing characters at line 1 column 4"},
      {"\f\"a\"", "expected a value at line 1 column 1"},
      {"\"a\"\n\xC2\xA0", "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto text = read<std::string>(c.document);
    ASSERT_FALSE(text) << c.document;
    EXPECT_EQ(text.error().text, c.error) << c.document;
  }
}

TEST(ReaderDocument, ReportsLineAndByteColumnOfTheOffendingToken) {
  auto list = read<std::vector<std::uint8_t>>("[\n  1,\n  2,\r\n  \xC3\xA9\n]");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text, "expected a value at line 4 column 3");
}

// Even steps open an object and an array, odd steps just an array, so 100000 steps nest 150000
// containers. A skip that made one call per level would need as many stack frames.
TEST(ReaderSkip, PassesOverAnyValueWithoutTheNestingBudget) {
  constexpr int kDepth = 100000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) {
    deep += i % 2 == 0 ? "{\"k\":[" : "[";
  }
  deep += R"("\u00e9",-1.5e3,true,null,{})";
  // The closers run backwards so that each meets its opener. With a depth of 2 the openers would
  // be `{"k":[` and `[`, and the closers `]` and then `]}`.
  for (int i = kDepth - 1; i >= 0; --i) {
    deep += i % 2 == 0 ? "]}" : "]";
  }
  Reader reader(deep);
  ASSERT_TRUE(reader.skip_value());
  EXPECT_TRUE(reader.finish());
}

// A comma calls for another item, so `[1,]` fails at the bracket in column 4 and `{"a":1,}` at the
// brace in column 8. Bad literals and numbers are reported at their first byte, and a document
// that ends too early one past its last byte, as in column 4 for `[[[`.
TEST(ReaderSkip, StillChecksTheSyntaxOfWhatItSkips) {
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      {"[1,]", "expected a value at line 1 column 4"},       {"[1}", "expected `,` or `]` at line 1 column 3"},
      {R"({"a":1,})", "expected a key at line 1 column 8"},  {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({1:1})", "expected a key at line 1 column 2"},     {R"({"a":1])", "expected `,` or `}` at line 1 column 7"},
      {"[tru]", "invalid literal at line 1 column 2"},       {"[-]", "invalid number at line 1 column 2"},
      {"[[[", "unexpected end of input at line 1 column 4"}, {"[\"\\q\"]", "invalid escape at line 1 column 3"},
  };
  for (const auto& c : cases) {
    Reader reader(c.document);
    // finish is not called here, so the error has to come from the skip itself.
    auto skipped = reader.skip_value();
    ASSERT_FALSE(skipped) << c.document;
    EXPECT_EQ(skipped.error().text, c.error) << c.document;
  }
}

}  // namespace
}  // namespace quillet::json
