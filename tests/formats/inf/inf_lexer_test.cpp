/*
 * Feeds short INF texts to the decoder, the line and field walkers, the comment stripper and the
 * lookups, and compares the text or error that comes back. Several of these take limits, error
 * texts or switches from their caller, so the tests run them with the defaults and with settings
 * of their own. Where two rules apply to one input, the expected text fixes which of them is
 * checked first.
 */
#include "formats/inf/inf_lexer.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::formats::inf {
namespace {

TEST(InfLexer, FieldSplitting) {
  // Quotes protect the comma in "b,c" and are then removed, even when doubled around the d. The
  // trailing comma opens one more, empty field, and an empty input likewise gives one empty field
  // rather than none.
  EXPECT_EQ(split_inf_fields(R"( a , "b,c" ,""d"" ,)").value(), (std::vector<std::string>{"a", "b,c", "d", ""}));
  EXPECT_EQ(split_inf_fields("").value(), std::vector<std::string>{""});
  EXPECT_EQ(split_inf_fields("\"open").error().text, kInfQuotingText);
}

TEST(InfLexer, DecodesUnderAStrictReadersOptions) {
  constexpr InfDecoding kStrict{.max_bytes = 8,
                                .size = "size",
                                .truncated_utf16 = "truncated",
                                .invalid_utf16 = "invalid",
                                .nul = {},
                                .encoding = "encoding",
                                .drop_undecodable_comment_lines = false,
                                .control_characters = "control"};
  struct Case {
    std::string bytes;
    std::string lenient;
    std::string strict;
  };
  // Each input's text, or its refusal, under the defaults and under the strict options.
  for (const auto& [bytes, lenient, strict] : std::initializer_list<Case>{
           {"a", "a", "a"},
           {"", std::string(kInfSizeText), "size"},
           {"123456789", "123456789", "size"},
           {"\xFF\xFE"
            "a",
            std::string(kInfTruncatedUtf16Text), "truncated"},
           {std::string("\xFF\xFE\x00\xD8", 4), std::string(kInfInvalidUtf16Text), "invalid"},
           {std::string("a\0", 2), std::string(kInfNulText), "control"},
           {";\xE9\na", "\na\n", "encoding"},
           {"\xE9", std::string(kInfEncodingText), "encoding"},
           {"a\x7F", "a\x7F", "control"},
           {"a\xC2\x85", "a\xC2\x85", "control"},
           {std::string("\xFF\xFE\x01\x00", 4), "\x01", "control"},
       }) {
    const auto text_of = [](const Result<std::string>& read) { return read ? *read : read.error().text; };
    EXPECT_EQ(text_of(decode_inf_text(bytes)), lenient) << bytes;
    EXPECT_EQ(text_of(decode_inf_text(bytes, kStrict)), strict) << bytes;
  }
}

TEST(InfLexer, AsksAReadersCheckpointBeforeEveryStridethLineAheadOfItsChecks) {
  const InfLineLimits limits{.count = "count", .length = "length", .max_lines = 5, .max_line_bytes = 3};
  std::vector<std::string> seen;
  // Clears `seen` first, so each call records only its own lines and checkpoints.
  const auto read = [&](std::string_view text, bool in_time) {
    seen.clear();
    return for_each_inf_line(
        text,
        [&](std::string_view line) -> Result<void> {
          seen.emplace_back(line);
          return {};
        },
        limits,
        [&]() -> Result<void> {
          seen.emplace_back("checkpoint");
          if (!in_time) return fail("late");
          return {};
        },
        2);
  };
  EXPECT_TRUE(read("a\r\nb\nc\r", true));
  EXPECT_EQ(seen, (std::vector<std::string>{"checkpoint", "a", "b", "checkpoint", "c\r"}));
  EXPECT_EQ(read("a\nb\nc\nd\ne\nf", true).error().text, "count");
  EXPECT_EQ(read("abcd", true).error().text, "length");
  // The line is also too long, as the call above shows, but the checkpoint comes first and its
  // error wins.
  EXPECT_EQ(read("abcd", false).error().text, "late");
}

TEST(InfLexer, HandsOverEachFieldAsWrittenAndRefusesAnOpenQuoteBeforeTheLast) {
  std::vector<std::string> fields;
  const auto collect = [&](std::string_view field) -> Result<void> {
    if (field == "stop") return fail("stopped");
    fields.emplace_back(field);
    return {};
  };
  // Fields arrive with their spaces and quotes intact, so trimming and unquoting are left to the
  // callback.
  EXPECT_TRUE(for_each_inf_field(R"( a ,"b,c",)", collect, "open"));
  EXPECT_EQ(fields, (std::vector<std::string>{" a ", R"("b,c")", ""}));
  fields.clear();
  // The field before the open quote has already been handed over when the refusal comes, so a
  // caller must expect partial results. For the same reason, an error from the callback on an
  // earlier field hides the quoting error.
  EXPECT_EQ(for_each_inf_field(R"(a,"b)", collect, "open").error().text, "open");
  EXPECT_EQ(fields, std::vector<std::string>{"a"});
  EXPECT_EQ(for_each_inf_field(R"(stop,"b)", collect, "open").error().text, "stopped");
  EXPECT_EQ(strip_inf_comment(R"( a "b;c" ; d)").value(), R"(a "b;c")");
  EXPECT_EQ(strip_inf_comment(R"(a "b)", "quoting").error().text, "quoting");
  // A reader that reads an open quote as text finds no comment after it.
  EXPECT_EQ(strip_inf_comment(R"( a "b;c )", {}).value(), R"(a "b;c)");
}

TEST(InfLexer, ReadsAnEmptyKeyAsAKeyForATableWithoutKeylessLines) {
  // The second entry of "version" has an empty key. By default it fails even a lookup of
  // "provider", which stands before it.
  const InfSections sections{{"version", {{"provider", "%p%"}, {"", "x"}}}, {"strings", {{"p", "\"Maker\""}}}};
  EXPECT_EQ(lookup_inf_field(sections, "version", "provider").error().text, kInfMalformedMetadataText);
  EXPECT_EQ(lookup_inf_field(sections, "version", "provider", {.refuse_keyless_entries = false}).value(), "%p%");
  // The name between the percent signs is matched without regard to case, and the value comes back
  // without its quotes.
  EXPECT_EQ(substitute_inf_string(sections, "%P%", {.refuse_keyless_entries = false}).value(), "Maker");
  EXPECT_EQ(lookup_inf_field(sections, "version", "", {.refuse_keyless_entries = false}).value(), "x");
}

}  // namespace
}  // namespace quillet::formats::inf
