/*
 * Checks how whole records, enums and maps are read from JSON through the tables that describe
 * them. Successful reads are compared with a C++ value built by hand, so a field that is lost or
 * misplaced shows up. Failed reads go through expect_errors, which compares the full message with
 * its line and column. The last part defines Swatch and two pairs of codec functions, and its
 * table hands each field to one pair, which is tested for writing as well as reading.
 */
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/record.h"
#include "json/sample_records.h"

namespace quillet::json {
namespace {

using sample::Activity;
using sample::Kind;
using sample::Machine;
using sample::Part;
using sample::Preferences;
using sample::Stage;
using sample::Tree;

struct ErrorCase {
  std::string_view document;
  std::string_view error;
};

template <class T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) {
    auto value = read<T>(c.document);
    // This returns from the helper only: the rows after a wrongly accepted document are not tried,
    // but the calling test goes on.
    ASSERT_FALSE(value) << c.document;
    EXPECT_EQ(value.error().text, c.error) << c.document;
  }
}

Machine sample_machine() {
  return Machine{.manufacturer = "Acme",
                 .model = std::nullopt,
                 .serial = 42,
                 .build = 22621,
                 .board = {.name = "X570", .count = 4},
                 .ids = {"PCI\\VEN_1"},
                 .slots = {{.name = "m2", .count = 1}},
                 .docked = true};
}

TEST(RecordForms, ObjectInAnyOrderAndArrayFormReadTheSameRecord) {
  const std::string_view documents[] = {
      R"({"manufacturer":"Acme","model":null,"serial":42,"build":22621,"board":{"name":"X570","count":4},)"
      R"("ids":["PCI\\VEN_1"],"slots":[{"name":"m2","count":1}],"docked":true})",
      R"({ "docked" : true , "slots":[["m2",1]], "ids":["PCI\\VEN_1"], "board":{"count":4,"name":"X570"},)"
      "\n\t\"build\":22621,\"serial\":42,\"manufacturer\":\"Acme\"}",
      R"(["Acme",null,42,22621,["X570",4],["PCI\\VEN_1"],[{"count":1,"name":"m2"}],true])",
      R"({"\u006Danufacturer":"Acme","m\u006fdel":null,"serial":42,"build":22621,"board":["X570",4],)"
      R"("ids":["PCI\u005cVEN_1"],"slots":[["m2",1]],"docked":true})",
  };
  for (const auto document : documents) {
    auto machine = read<Machine>(document);
    ASSERT_TRUE(machine) << document << ": " << machine.error().text;
    EXPECT_EQ(*machine, sample_machine()) << document;
  }
}

TEST(RecordForms, MissingKeysTakeTheirDefaultsOrStayAbsent) {
  // The members not named here are under test too: serial stays absent, slots empty and docked
  // false, while build gets 22000 from its table and not zero. The array document may stop after
  // `ids` because the two fields that follow have defaults.
  const Machine expected{.manufacturer = "Acme", .build = 22000, .board = {.name = "b", .count = 1}, .ids = {"i"}};
  for (const auto document : {
           std::string_view(R"({"manufacturer":"Acme","board":["b",1],"ids":["i"]})"),
           std::string_view(R"({"manufacturer":"Acme","model":null,"board":["b",1],"ids":["i"]})"),
           std::string_view(R"(["Acme",null,null,22000,["b",1],["i"]])"),
       }) {
    auto machine = read<Machine>(document);
    ASSERT_TRUE(machine) << document << ": " << machine.error().text;
    EXPECT_EQ(*machine, expected) << document;
  }
}

// A missing field is known only at the closing brace and is reported there, so `{}` gives column 2
// and names the first required field in table order. A bad value is met earlier: `{"board":["b"]}`
// complains about the length of board, not about manufacturer. Duplicate and unknown keys are
// reported at the key, and a first value of null still counts as given. A short array is reported
// at its closing bracket, a long one at the first extra element, here the ninth in column 40.
TEST(RecordErrors, NameTheFirstOffenceWithItsPosition) {
  expect_errors<Machine>({
      {"{}", "missing field `manufacturer` at line 1 column 2"},
      {R"({"ids":[],"board":["b",1]})", "missing field `manufacturer` at line 1 column 26"},
      {R"({"manufacturer":"a","board":["b",1]})", "missing field `ids` at line 1 column 36"},
      {R"({"model":null,"model":"x"})", "duplicate field `model` at line 1 column 15"},
      {R"({"manufacturer":"a","Model":null})", "unknown field `Model` at line 1 column 21"},
      {R"({"manufacturer":null})", "invalid type: null, expected a string at line 1 column 17"},
      {R"({"manufacturer":"a","ids":null})", "invalid type: null, expected a list at line 1 column 27"},
      {R"({"manufacturer":"a","board":"b"})", "invalid type: string, expected struct Part at line 1 column 29"},
      {R"({"board":{"name":"b","count":300}})",
       "invalid value: `300`, expected an unsigned 8-bit integer at line 1 column 30"},
      {R"({"board":["b"]})", "invalid length 1, expected struct Part with 2 elements at line 1 column 14"},
      {R"("Acme")", "invalid type: string, expected struct Machine at line 1 column 1"},
      {R"(["Acme",null])", "invalid length 2, expected struct Machine with 8 elements at line 1 column 13"},
      {R"(["Acme",null,null,1,["b",1]])",
       "invalid length 5, expected struct Machine with 8 elements at line 1 column 28"},
      {R"(["Acme",null,null,1,["b",1],[],[],true,1])",
       "too many elements, expected struct Machine with 8 elements at line 1 column 40"},
      {R"({"manufacturer":"a","board":["b",1],"ids":[]} {})", "trailing characters at line 1 column 47"},
      {R"({"manufacturer":"a",)", "unexpected end of input at line 1 column 21"},
  });
}

TEST(RecordLenient, SkipsUnknownKeysWhateverTheyHold) {
  constexpr int kDepth = 10000;
  // Far past the 127 levels allowed for records and lists, so the document can be read only if
  // skipped values do not count against that limit.
  const std::string deep = std::string(kDepth, '[') + R"({"a":{"b":"\u00e9"}})" + std::string(kDepth, ']');
  auto preferences = read<Preferences>(R"({"zzz":{"a":[1,{"b":null}]},"enabled":true,"deep":)" + deep +
                                       R"(,"label":null,"n":-1.5e-3})");
  ASSERT_TRUE(preferences) << preferences.error().text;
  EXPECT_EQ(*preferences, (Preferences{.enabled = true}));
  EXPECT_EQ(read<Preferences>("[true,null]"), (Preferences{.enabled = true}));

  // Leniency covers unknown names only: what they hold must still be valid JSON, and a known key
  // given twice is still refused.
  expect_errors<Preferences>({
      {R"({"x":1,"enabled":true,"enabled":false})", "duplicate field `enabled` at line 1 column 23"},
      {R"({"x":[1,}],"enabled":true})", "expected a value at line 1 column 9"},
      {R"({"x":1})", "missing field `enabled` at line 1 column 7"},
      // An absent optional value still needs its null in the array form.
      {"[true]", "invalid length 1, expected struct Preferences with 3 elements at line 1 column 6"},
  });
}

// Each object and each array costs one level. A wrapper, `{"children":[`, costs two, so 63 of them
// around `{}` make 63 * 2 + 1 = 127. With 62 wrappers the innermost text adds an object, a list
// and a record in array form: 124 + 3 = 127.
TEST(RecordNesting, AllowsOneHundredTwentySevenLevelsOfRecordsAndLists) {
  const auto brackets = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const auto objects = [](int wrappers, std::string_view innermost) {
    std::string text;
    for (int i = 0; i < wrappers; ++i) {
      text += R"({"children":[)";
    }
    text += innermost;
    for (int i = 0; i < wrappers; ++i) {
      text += "]}";
    }
    return text;
  };
  EXPECT_TRUE(read<Tree>(brackets(127)));
  EXPECT_TRUE(read<Tree>(objects(63, "{}")));
  EXPECT_TRUE(read<Tree>(objects(62, R"({"children":[[]]})")));

  // The error is placed at the bracket that opens level 128. In the second row 63 wrappers of 13
  // bytes take 819 and `{"children":` takes 12 more, which puts the bracket in column 832.
  expect_errors<Tree>({
      {brackets(128), "nesting deeper than 127 levels at line 1 column 128"},
      {objects(63, R"({"children":[]})"), "nesting deeper than 127 levels at line 1 column 832"},
  });
}

// Repeats that a record refuses are allowed in a map, where the later value replaces the earlier
// one whole: `b` goes from 1 to 3, and `x` from p to q.
TEST(RecordEnumsAndMaps, ReadWordsAndKeepTheLastValueOfARepeatedKey) {
  auto activity = read<Activity>(R"({"kind":"install","stage":{"running":null},"counters":{"b":1,"a":-2,"b":3},)"
                                 R"("parts":{"x":["p",1],"x":{"name":"q","count":2}}})");
  ASSERT_TRUE(activity) << activity.error().text;
  EXPECT_EQ(*activity, (Activity{.kind = Kind::Install,
                                 .stage = Stage::Running,
                                 .counters = {{"a", -2}, {"b", 3}},
                                 .parts = {{"x", {.name = "q", .count = 2}}}}));

  auto plain = read<Activity>(R"({"kind":"restore","stage":"queued","counters":{}})");
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(*plain, (Activity{.kind = Kind::Restore, .stage = Stage::Queued}));

  // Kind takes plain text only, while Stage also takes an object with exactly one known word whose
  // value is null. A second key is reported where it starts, column 40, and an empty object at its
  // closing brace, column 25.
  expect_errors<Activity>({
      {R"({"kind":"Install"})",
       "unknown variant `Install`, expected one of `scan`, `install`, `restore` at line 1 column 9"},
      {R"({"kind":{"install":null}})",
       "invalid type: object, expected one of `scan`, `install`, `restore` at line 1 column 9"},
      {R"({"kind":"scan","stage":{"done":null}})",
       "unknown variant `done`, expected one of `queued`, `running` at line 1 column 25"},
      {R"({"kind":"scan","stage":{"running":1}})", "invalid type: number `1`, expected null at line 1 column 35"},
      {R"({"kind":"scan","stage":{}})",
       "invalid value: empty object, expected one of `queued`, `running` at line 1 column 25"},
      {R"({"kind":"scan","stage":{"running":null,"queued":null}})",
       "invalid value: object with more than one key, expected one of `queued`, `running` at line 1 column 40"},
      {R"({"kind":"scan","counters":null})", "invalid type: null, expected a map at line 1 column 27"},
      {R"({"kind":"scan","counters":{"a":"1"}})",
       "invalid type: string, expected a signed 64-bit integer at line 1 column 32"},
  });
}

// A colour kept as a number and written as "#rrggbb", and a part for which null
// stands for the empty slot: the odd forms that a field's own codec covers.
struct Swatch {
  std::uint32_t color = 0;
  Part part;

  friend bool operator==(const Swatch&, const Swatch&) = default;
  // Defined below the codec functions, because its initialiser names them.
  static const RecordTable<Swatch> json_table;
};

constexpr std::size_t kColorDigits = 6;

Result<void> read_color(Reader& reader, std::uint32_t& out) {
  auto text = reader.read_string_view();
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  const char* digits = text->data() + 1;
  const char* end = text->data() + text->size();
  // The length is tested first, so front() is not called on empty text. from_chars stops at the
  // first character that is no hex digit, and comparing that place with the end catches `#12345z`.
  // Six digits make 24 bits, so the number cannot overflow.
  if (text->size() != kColorDigits + 1 || text->front() != '#' || std::from_chars(digits, end, out, 16).ptr != end) {
    return std::unexpected(
        reader.error("invalid value: `" + std::string(*text) + "`, expected a colour like `#rrggbb`"));
  }
  return {};
}

void write_color(Writer& writer, const std::uint32_t& color) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string text = "#";
  // shift is signed so that the loop can end: it runs 20, 16, 12, 8, 4, 0 and then -4. For
  // 0x0a0b0c it picks 0, a, 0, b, 0, c, keeping the leading zero that read_color's length test
  // needs.
  for (int shift = 4 * (kColorDigits - 1); shift >= 0; shift -= 4) {
    text += kHex[(color >> shift) & 0xF];
  }
  writer.string(text);
}

Result<void> read_part_or_empty(Reader& reader, Part& out) {
  // There are three outcomes: an error, true for a null, and false for anything else, which
  // read_value then reads from the same reader.
  auto null = reader.consume_null();
  if (!null) {
    return std::unexpected(std::move(null.error()));
  }
  if (*null) {
    out = Part{.name = "empty"};
    return {};
  }
  return read_value(reader, out);
}

void write_part_or_empty(Writer& writer, const Part& part) {
  // This must be the same value that read_part_or_empty builds for null. The whole Part is
  // compared, so one called `empty` with another count is still written as a record.
  if (part == Part{.name = "empty"}) {
    writer.null();
  } else {
    write_value(writer, part);
  }
}

const RecordTable<Swatch> Swatch::json_table{
    "Swatch", Strict, field("color", &Swatch::color, with_codec(read_color, write_color)),
    field("part", &Swatch::part, with_codec(read_part_or_empty, write_part_or_empty))};

TEST(RecordCustomCodec, ReadsAndWritesTheFieldsOwnForm) {
  const Swatch swatch{.color = 0x0a0b0c, .part = {.name = "empty"}};
  EXPECT_EQ(write(swatch), R"({"color":"#0a0b0c","part":null})");
  EXPECT_EQ(read<Swatch>(R"(["#0a0b0c",null])"), swatch);
  // Upper-case digits are read although write_color produces lower case, and a part that is not
  // null may still use the array form.
  EXPECT_EQ(read<Swatch>(R"({"part":["p",2],"color":"#FFFFFF"})"),
            (Swatch{.color = 0xffffff, .part = {.name = "p", .count = 2}}));

  expect_errors<Swatch>({
      {R"({"color":"#12345z"})", "invalid value: `#12345z`, expected a colour like `#rrggbb` at line 1 column 10"},
      {R"({"color":"#123456","part":"p"})", "invalid type: string, expected struct Part at line 1 column 27"},
  });
}

}  // namespace
}  // namespace quillet::json
