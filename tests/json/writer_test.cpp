/*
 * Pins down the text that the writer makes of records, maps, strings and doubles, in compact,
 * indented and checked form. Fixed expectations come first; then Envelope puts one document inside
 * another through its own codec, and the last tests compare seeded random values from TextSource
 * with what nlohmann makes of them. Several tests also read the text back, so a failure there can
 * lie with the reader as well as the writer.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "json/record.h"
#include "json/sample_records.h"

namespace quillet::json {
namespace {

using sample::Activity;
using sample::Kind;
using sample::Machine;
using sample::Part;
using sample::Tree;

TEST(WriterStrings, EscapesExactlyQuoteBackslashAndControlCharacters) {
  EXPECT_EQ(write(std::string("\x01\"\\/\x7f\xC3\xA9")), "\"\\u0001\\\"\\\\/\x7f\xC3\xA9\"");
  // The NUL case gives its length, because a string_view made from a plain literal would end
  // before the first zero byte.
  const struct {
    std::string_view text;
    std::string_view written;
  } cases[] = {
      {std::string_view("\0", 1), R"("\u0000")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x0b\x1f\x1b", R"("\u000b\u001f\u001b")"},
      {"\xF0\x9F\x98\x80 \xE2\x82\xAC", "\"\xF0\x9F\x98\x80 \xE2\x82\xAC\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(std::string(c.text)), c.written);
  }
}

// Texts are searched a word at a time: an escaped byte is found at every position
// of a whole word and of the bytes after the last one, and the bytes beside the
// escaped ones in value pass unchanged.
TEST(WriterStrings, FindsAnEscapeAtEveryPositionOfALongText) {
  // Neighbours by value sit in this text: ! and # on either side of the quote (0x21, 0x22, 0x23),
  // [ and ] on either side of the backslash, and the space just above 0x1F. A search that is off
  // by one would escape one of them.
  const std::string plain = "0123 !#[]^\x7f~abcdefghi";  // two words and a tail of five bytes
  ASSERT_EQ(write(plain), "\"" + plain + "\"");
  for (const char escaped : {'\0', '\n', '\x1f', '"', '\\'}) {
    for (std::size_t at = 0; at < plain.size(); ++at) {
      std::string text = plain;
      text[at] = escaped;
      EXPECT_EQ(write(text), nlohmann::json(text).dump()) << at;
    }
  }
}

// A text that the reader would refuse must never be stored: the checked form
// refuses it, and no form carries its bytes.
TEST(WriterStrings, RefusesTextThatIsNotUtf8) {
  const std::string_view invalid[] = {
      "caf\xE9.json",      // Latin-1
      "\x80",              // a lone continuation byte
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "ok \xE2\x82",       // cut short
      // Past the first word, after an escape and after a valid character: the
      // bytes are checked where the escapes are looked for.
      "a \"quoted\"\tline, then caf\xE9",
      "caf\xC3\xA9 is fine, \xC3 is cut",
      "\xE2\x82\xAC\xE2\x82",
  };
  for (const std::string_view text : invalid) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    // The same bytes go in once as a member value and once as a map key, since either can carry
    // text into a document.
    const Machine as_value{.manufacturer = std::string(text)};
    const std::map<std::string, bool> as_key{{std::string(text), true}};
    for (const Result<std::string>& refused : {write_checked(as_value), write_checked(as_key)}) {
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().text, kInvalidUtf8Text);
    }
    // The unchecked forms return a plain string and cannot refuse, so what they give for the same
    // bytes must still be valid UTF-8.
    EXPECT_TRUE(base::is_valid_utf8(write(as_value)));
    EXPECT_TRUE(base::is_valid_utf8(write_indented(as_key)));
  }
  const auto accepted = write_checked(Machine{.manufacturer = "caf\xC3\xA9"});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, write(Machine{.manufacturer = "caf\xC3\xA9"}));
}

TEST(WriterDecimals, UseTheShortestTextThatReadsBack) {
  // A decimal keeps a point or an exponent, so 60.0 does not turn into the integer 60. Going down,
  // 0.001 is still plain and 0.0001 is 1e-4; going up, 123456789012345.0 is still plain and 1e16
  // is not. Zero keeps its sign, and infinities and NaN, which JSON cannot express, become null
  // just like an absent value.
  const struct {
    std::optional<double> value;
    std::string_view text;
  } cases[] = {
      {60.0, "60.0"},
      {59.94, "59.94"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-3.0, "-3.0"},
      {0.1, "0.1"},
      {143.99700000000001, "143.997"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "1e-4"},
      {0.001, "0.001"},
      {1e-5, "1e-5"},
      {-2.5e-12, "-2.5e-12"},
      {123456789012345.0, "123456789012345.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {std::nullopt, "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.value), c.text);
  }
}

TEST(WriterDecimals, EveryFiniteDoubleReadsBackToTheSameBits) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Taking 64 random bits as a double spreads the samples over the exponents, from tiny to huge;
    // a uniform range of values would hardly touch the small ones.
    const double value = std::bit_cast<double>(random());
    // NaN and infinity are written as null, so they have no number to read back.
    if (!std::isfinite(value)) {
      continue;
    }
    auto back = read<double>(write(value));
    ASSERT_TRUE(back) << write(value);
    // Bits are compared because == would accept 0.0 for -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(value)) << write(value);
  }
}

TEST(WriterCompact, WritesKeysInDeclarationOrderAndMapsInByteOrder) {
  EXPECT_EQ(write(Machine{.manufacturer = "Acme", .model = "M1", .build = 7, .board = {"b", 1}}),
            R"({"manufacturer":"Acme","model":"M1","build":7,"board":{"name":"b","count":1},"ids":[],"docked":false})");
  // A serial of 0 is present and gets written, unlike the absent one above. Slots appear here
  // because the list is not empty.
  EXPECT_EQ(write(Machine{.manufacturer = "Acme", .serial = 0, .slots = {{"s", 255}}, .docked = true}),
            R"({"manufacturer":"Acme","model":null,"serial":0,"build":0,"board":{"name":"","count":0},"ids":[],)"
            R"("slots":[{"name":"s","count":255}],"docked":true})");
  // Keys sort as unsigned bytes: B (0x42) before a (0x61), a before the longer aa, and U+00E9 last
  // because its first byte is 0xC3.
  EXPECT_EQ(
      write(Activity{.kind = Kind::Install, .counters = {{"b", 4}, {"\xC3\xA9", -5}, {"a", 2}, {"B", 1}, {"aa", 3}}}),
      "{\"kind\":\"install\",\"stage\":null,\"counters\":{\"B\":1,\"a\":2,\"aa\":3,\"b\":4,\"\xC3\xA9\":-5},"
      "\"parts\":{}}");
  EXPECT_EQ(write(std::optional<Part>()), "null");
  EXPECT_GE(write(Part{}).capacity(), kAnswerReserve);

  std::string buffer = "[";
  // append writes behind what the buffer holds and leaves the open bracket to its caller.
  append(buffer, Part{"p", 2});
  EXPECT_EQ(buffer, R"([{"name":"p","count":2})");
}

// A field whose own form is another document, written while the enclosing one is.
struct Envelope {
  Part part{};
  static const RecordTable<Envelope> json_table;
};

// Takes the JSON string from the outer reader, then reads its unescaped text as a document of its
// own. An inner error is passed on unchanged, so a position in it counts within the inner text.
// out is assigned only after the inner read has succeeded.
Result<void> read_part_text(Reader& reader, Part& out) {
  std::string text;
  if (auto read_text = reader.read_string(text); !read_text) {
    return read_text;
  }
  auto part = read<Part>(text);
  if (!part) {
    return std::unexpected(std::move(part.error()));
  }
  out = *part;
  return {};
}

// write runs a second document to its end while writer is halfway through the first; if the two
// shared working state, the outer text would be damaged. writer.string then escapes the quotes of
// the finished text.
void write_part_text(Writer& writer, const Part& part) { writer.string(write(part)); }

const RecordTable<Envelope> Envelope::json_table{
    "Envelope", Strict, field("part", &Envelope::part, with_codec(read_part_text, write_part_text))};

TEST(WriterCompact, ADocumentWrittenInsideAnotherLeavesItWhole) {
  // Three envelopes in a vector take 3 * size + 4 bytes: the 4 are two brackets and two commas.
  // Leftovers of an earlier document in an inner one would make the total larger.
  const Envelope envelope{.part = {"p", 2}};
  const std::string expected = R"({"part":"{\"name\":\"p\",\"count\":2}"})";
  EXPECT_EQ(write(envelope), expected);
  EXPECT_EQ(write_checked(envelope), expected);
  // The inner text stays compact in the indented form, because write_part_text calls write
  // whatever the outer layout is.
  EXPECT_EQ(write_indented(envelope), "{\n  \"part\": \"{\\\"name\\\":\\\"p\\\",\\\"count\\\":2}\"\n}");
  // Each document starts empty, after a longer one too.
  EXPECT_EQ(write(std::vector<Envelope>(3, envelope)).size(), 3 * expected.size() + 4);
  EXPECT_EQ(write(envelope), expected);
}

TEST(WriterIndented, PutsEachMemberOnItsOwnLineTwoSpacesALevel) {
  EXPECT_EQ(write_indented(Tree{}), "{\n  \"children\": []\n}");
  EXPECT_EQ(write_indented(Tree{.children = {Tree{}}}),
            "{\n"
            "  \"children\": [\n"
            "    {\n"
            "      \"children\": []\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(write_indented(Activity{.kind = Kind::Scan, .counters = {{"b", -2}, {"a", 1}}}),
            "{\n"
            "  \"kind\": \"scan\",\n"
            "  \"stage\": null,\n"
            "  \"counters\": {\n"
            "    \"a\": 1,\n"
            "    \"b\": -2\n"
            "  },\n"
            "  \"parts\": {}\n"
            "}");
}

// Random texts over the characters that matter to escaping: every control
// character, quote, backslash, slash, U+007F, and two-, three- and four-byte sequences.
class TextSource {
 public:
  // Draws up to 24 characters, possibly none, with an equal chance for each of three groups, so
  // the 32 control characters get about a third of the draws. The length counts characters, not
  // bytes: 24 four-byte ones make 96 bytes.
  std::string next() {
    // Includes edges of the UTF-8 lengths, such as 0x7FF (two bytes) and 0x800 (three). Nothing
    // lies from 0xD800 to 0xDFFF, because surrogates have no valid UTF-8 form and these texts must
    // survive writing unchanged.
    static constexpr std::uint32_t kSpecial[] = {'"',   '\\',   '/',    0x7F,   0xE9,    0x7FF,
                                                 0x800, 0x20AC, 0xFFFF, 0xE000, 0x1F600, 0x10FFFF};
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 24)(random_);
    for (int i = 0; i < length; ++i) {
      switch (std::uniform_int_distribution<int>(0, 2)(random_)) {
        case 0: base::append_utf8(text, std::uniform_int_distribution<std::uint32_t>(0, 0x1F)(random_)); break;
        case 1: base::append_utf8(text, std::uniform_int_distribution<std::uint32_t>(0x20, 0x7E)(random_)); break;
        default:
          base::append_utf8(text,
                            kSpecial[std::uniform_int_distribution<std::size_t>(0, std::size(kSpecial) - 1)(random_)]);
      }
    }
    return text;
  }

  std::uint64_t number(std::uint64_t max) { return std::uniform_int_distribution<std::uint64_t>(0, max)(random_); }

 private:
  // The fixed seed gives each TextSource the same sequence. next and number share the generator,
  // so one added draw changes the values that follow it.
  std::mt19937_64 random_{20240611};
};

TEST(WriterOracle, TextsMatchNlohmannBothWays) {
  TextSource source;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = source.next();
    EXPECT_EQ(write(text), nlohmann::json(text).dump());
    EXPECT_EQ(read<std::string>(nlohmann::json(text).dump(-1, ' ', true)), text);
  }
}

TEST(WriterOracle, RecordsParseBackToTheirValuesInDeclarationOrder) {
  TextSource source;
  for (int i = 0; i < 300; ++i) {
    Machine machine{.manufacturer = source.next(),
                    .build = static_cast<std::uint32_t>(source.number(UINT32_MAX)),
                    .board = {source.next(), static_cast<std::uint8_t>(source.number(UINT8_MAX))},
                    .docked = source.number(1) == 1};
    if (source.number(1) == 1) {
      machine.model = source.next();
      machine.serial = source.number(UINT64_MAX);
    }
    // ids and slots grow together, and n is 0 in about one round of four, which covers the omitted
    // slots.
    for (auto n = source.number(3); n > 0; --n) {
      machine.ids.push_back(source.next());
      machine.slots.push_back({source.next(), static_cast<std::uint8_t>(source.number(UINT8_MAX))});
    }
    const std::string written = write(machine);

    // ordered_json keeps the keys in the order of the text; the plain json type would sort them
    // and hide a wrong order.
    const auto tree = nlohmann::ordered_json::parse(written);
    std::vector<std::string> keys;
    for (const auto& [key, value] : tree.items()) {
      keys.push_back(key);
    }
    std::vector<std::string> expected_keys = {"manufacturer", "model", "serial", "build",
                                              "board",        "ids",   "slots",  "docked"};
    if (!machine.serial) {
      std::erase(expected_keys, "serial");
    }
    if (machine.slots.empty()) {
      std::erase(expected_keys, "slots");
    }
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(tree["manufacturer"], machine.manufacturer);
    EXPECT_EQ(tree["model"].is_null() ? std::optional<std::string>() : tree["model"].get<std::string>(), machine.model);
    // An absent serial and a serial of 0 both give 0 here; the comparison of keys above tells them
    // apart.
    EXPECT_EQ(tree.value("serial", std::uint64_t{0}), machine.serial.value_or(0));
    EXPECT_EQ(tree["build"], machine.build);
    EXPECT_EQ(tree["board"]["name"], machine.board.name);
    EXPECT_EQ(tree["board"]["count"], machine.board.count);
    EXPECT_EQ(tree["ids"].get<std::vector<std::string>>(), machine.ids);
    EXPECT_EQ(tree["docked"], machine.docked);
    EXPECT_EQ(read<Machine>(written), machine);
  }
}

}  // namespace
}  // namespace quillet::json
