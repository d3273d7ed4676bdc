/*
 * Checks the lowest layer of the INF reader: turning bytes into text, text into sections of
 * logical lines, and lines into assignments, fields, directives and identity strings. Bounds are
 * tested on both sides, at the last accepted size and one past it, using the reader's own
 * constants. Tests of sectioned text share a fixture whose clock stands still, and the budget test
 * moves or counts the clock itself. Where several rules could refuse an input, the expected text
 * shows which one speaks first.
 */
#include "vendors/nvidia/nvidia_inf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "support/result_text.h"

namespace quillet::vendors::nvidia {
namespace {

using test::error_of;

// A clock that never moves and counts how often the budget asks it.
class CountingClock final : public base::MonotonicClock {
 public:
  std::chrono::nanoseconds now() override {
    // The count rises on each reading, so a test can tell how often the budget was asked without
    // any real time passing.
    ++calls;
    return at;
  }
  // Tests set this back to zero after making a budget, because starting one reads the clock too.
  int calls = 0;
  // Changed by hand when a test needs a late clock; otherwise it stays at zero.
  std::chrono::nanoseconds at{};
};

class NvidiaInfReaderTest : public ::testing::Test {
 protected:
  // A new budget is started for each call, with no cancel flag and a clock that does not move, so
  // a refusal here comes from the text alone.
  Result<NvidiaInfSections> sections_of(std::string_view text) {
    return split_nvidia_inf_sections(text, InfInspectionBudget::start(clock_, nullptr));
  }
  CountingClock clock_;
};

std::string utf16le(std::string_view ascii) {
  // These two bytes are the UTF-16LE byte order mark. Each character then becomes its own byte
  // followed by a zero, which is right for ASCII input only.
  std::string bytes = "\xFF\xFE";
  for (const char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// Text is UTF-8, with or without its mark, or UTF-16LE with its mark; the result is UTF-8 without
// the mark.
TEST(NvidiaInfDecodingTest, AcceptsTheTwoMarkedEncodingsAndRefusesTheRest) {
  struct Case {
    std::string bytes;
    std::string text_or_error;
    bool decodes;
  };
  // Size is judged on the raw bytes: none at all is refused, while a lone UTF-16LE mark is
  // accepted and decodes to empty text. Tab, CR, LF and the no-break space (C2 A0) pass; form
  // feed, DEL and U+0085 (C2 85) do not. The rows with an explicit length hold zero bytes, at
  // which a plain literal would end. D800 followed by a letter is half of a surrogate pair.
  const std::vector<Case> cases{
      {std::string(kMaxNvidiaInfBytes, 'a'), std::string(kMaxNvidiaInfBytes, 'a'), true},
      {std::string(kMaxNvidiaInfBytes + 1, 'a'), "NVIDIA INF size exceeds the supported bound", false},
      {"", "NVIDIA INF size exceeds the supported bound", false},
      {"\xFF\xFE", "", true},
      {"\xFF\xFE"
       "a",
       "NVIDIA INF contains truncated UTF-16LE", false},
      {utf16le("[Version]\r\n"), "[Version]\r\n", true},
      {std::string("\xFF\xFE\x00\xD8"
                   "a\0",
                   6),
       "NVIDIA INF contains invalid UTF-16LE", false},
      {"\xEF\xBB\xBF[Version]", "[Version]", true},
      {"\xEF\xBB", "NVIDIA INF encoding is unsupported", false},
      {"\xFE\xFF\x00[", "NVIDIA INF encoding is unsupported", false},
      {std::string("[\0V\0", 4), "NVIDIA INF contains unsupported control characters", false},
      {"a\fb", "NVIDIA INF contains unsupported control characters", false},
      {"a\x7F", "NVIDIA INF contains unsupported control characters", false},
      {"a\xC2\x85", "NVIDIA INF contains unsupported control characters", false},
      {"\ta\xC2\xA0\r\n", "\ta\xC2\xA0\r\n", true},
  };
  for (const Case& each : cases) {
    const auto decoded = decode_nvidia_inf_text(each.bytes);
    SCOPED_TRACE(each.text_or_error);
    ASSERT_EQ(decoded.has_value(), each.decodes);
    // The second column serves as decoded text or as refusal, depending on the row's last column.
    EXPECT_EQ(each.decodes ? *decoded : decoded.error().text, each.text_or_error);
  }
}

TEST_F(NvidiaInfReaderTest, SectionsHoldTrimmedLogicalLinesUnderLowerCaseNames) {
  // A trailing backslash joins the next line, so "a = 1, \" and an indented 2 become "a = 1, 2",
  // and joining an empty line adds nothing. A semicolon starts a comment only outside quotes, and
  // an open quote keeps the rest of its line. Trimming removes the no-break space after z = 3 as
  // well. The lone backslash at the end yields no entry and no error.
  const auto sections = sections_of(
      "; leading comment\r\n"
      "[Version] ; comment\r\n"
      "Signature = \"$Windows NT$\"\r\n"
      "a = 1, \\\r\n"
      "    2\r\n"
      "b = 1 \\\n"
      "\n"
      "x = \"a;b\" ; comment\n"
      "y = \"a;b ; unbalanced\n"
      "  \\\n"
      "z = 3\xC2\xA0\n"
      "[Strings.0407]\n"
      "\\");
  ASSERT_TRUE(sections) << sections.error().text;
  const NvidiaInfSections expected{
      {"version",
       {"Signature = \"$Windows NT$\"", "a = 1, 2", "b = 1", "x = \"a;b\"", "y = \"a;b ; unbalanced", "z = 3"}},
      {"strings.0407", {}}};
  EXPECT_EQ(*sections, expected);
}

TEST_F(NvidiaInfReaderTest, SectioningRefusalsNameTheFirstRuleBroken) {
  struct Case {
    std::string text;
    std::string error;
  };
  // One byte over the bound for a single line. The bound covers comments too, so a line of exactly
  // the bound made of semicolons is the longest accepted.
  const std::string long_line(kMaxNvidiaInfLineBytes + 1, 'a');
  // Each half fits the bound for one line, but two of them joined by a continuation come to more
  // than the bound, so the refusal names the logical line.
  const std::string half_line(kMaxNvidiaInfLineBytes / 2 + 1, 'a');
  std::string too_many_lines = "[a]\n";
  // Counting starts at 1 because the heading is the first line. The text then has exactly the
  // permitted number of lines, the final line break does not open another, and one more break goes
  // over.
  for (std::size_t line = 1; line < kMaxNvidiaInfLines; ++line) too_many_lines += "\n";
  // Headings are taken literally: spaces inside the brackets are not trimmed away, names that
  // differ only in case are duplicates, and text after the bracket is refused. A backslash on the
  // last line is refused when there is content before it, unlike a lone one.
  const std::vector<Case> cases{
      {"[Version]\nx=1\n", ""},
      {"[ Version ]", "Duplicate, unsupported or excessive NVIDIA INF sections"},
      {"[]", "Duplicate, unsupported or excessive NVIDIA INF sections"},
      {"[Strings]\n[STRINGS]", "Duplicate, unsupported or excessive NVIDIA INF sections"},
      {"[" + std::string(kMaxNvidiaInfNameBytes + 1, 'a') + "]",
       "Duplicate, unsupported or excessive NVIDIA INF sections"},
      {"[" + std::string(kMaxNvidiaInfNameBytes, 'a') + "]", ""},
      {"[Version", "Invalid NVIDIA INF section"},
      {"[Version] x", "Invalid NVIDIA INF section"},
      {"[", "Invalid NVIDIA INF section"},
      {"  [Version \"]", "Malformed NVIDIA INF section heading"},
      {"x = 1", "NVIDIA INF data appears before a section"},
      {"[a]\nx = 1 \\", "NVIDIA INF continuation is truncated"},
      {"[a]\n" + long_line, "NVIDIA INF line bound exceeded"},
      {"[a]\n" + std::string(kMaxNvidiaInfLineBytes, ';'), ""},
      {"[a]\n" + half_line + "\\\n" + half_line, "NVIDIA INF logical line bound exceeded"},
      {too_many_lines, ""},
      {too_many_lines + "\n", "NVIDIA INF line bound exceeded"},
  };
  for (const Case& each : cases) {
    // Some texts are as long as the reader's bounds, so the trace shows just the start.
    SCOPED_TRACE(each.text.substr(0, 40));
    EXPECT_EQ(error_of(sections_of(each.text)), each.error);
  }
}

TEST_F(NvidiaInfReaderTest, SectionsAreCountedAgainstTheirBound) {
  std::string text;
  for (std::size_t section = 0; section < kMaxNvidiaInfSections; ++section)
    text += "[s" + std::to_string(section) + "]\n";
  EXPECT_EQ(error_of(sections_of(text)), "");
  // The bound itself is accepted. The extra heading has a new, valid name, so the count is the
  // only thing left to refuse.
  EXPECT_EQ(error_of(sections_of(text + "[extra]")), "Duplicate, unsupported or excessive NVIDIA INF sections");
}

TEST(NvidiaInfBudgetTest, SectioningAsksTheBudgetEvery256Lines) {
  CountingClock clock;
  const InfInspectionBudget budget = InfInspectionBudget::start(clock, nullptr);
  clock.calls = 0;
  // The heading and 255 empty lines make 256. The budget is asked at the first line of each block
  // of 256, so this text costs one reading and a 257th line costs a second.
  const std::string lines_256 = "[a]\n" + std::string(255, '\n');
  ASSERT_TRUE(split_nvidia_inf_sections(lines_256, budget));
  EXPECT_EQ(clock.calls, 1);
  clock.calls = 0;
  ASSERT_TRUE(split_nvidia_inf_sections(lines_256 + "x=1", budget));
  EXPECT_EQ(clock.calls, 2);

  // Standing exactly on the deadline is already late, and even a single line is refused because
  // the first line asks the budget.
  clock.at = budget.deadline;
  const auto late = split_nvidia_inf_sections("[a]", budget);
  EXPECT_EQ(late.error(), (Error{"NVIDIA INF inspection exceeded its time budget", ErrorKind::timed_out, 0}));

  std::atomic<bool> cancel{true};
  // Starting a new budget gives a new deadline, so the moved clock is not what stops this call;
  // the raised flag is.
  const auto cancelled = parse_nvidia_inf_sections("[a]", InfInspectionBudget::start(clock, &cancel));
  EXPECT_EQ(cancelled.error(), (Error{"NVIDIA INF inspection cancelled", ErrorKind::cancelled, 0}));
}

// Later equals signs belong to the value, and a trailing comment is dropped. An empty value is
// accepted, but an empty key, a line without an equals sign and an odd quote are refused.
TEST(NvidiaInfValueTest, AssignmentsSplitAtTheFirstEqualsSign) {
  const auto assignment = split_inf_assignment(" Key = a = b ; note");
  ASSERT_TRUE(assignment);
  EXPECT_EQ(assignment->key, "Key");
  EXPECT_EQ(assignment->value, "a = b");
  EXPECT_EQ(split_inf_assignment("k =")->value, "");
  EXPECT_EQ(error_of(split_inf_assignment("DriverPackageType")), "NVIDIA INF metadata contains a non-assignment");
  EXPECT_EQ(error_of(split_inf_assignment(" = 1")), "NVIDIA INF metadata key is empty");
  EXPECT_EQ(error_of(split_inf_assignment("k = \"1")), "NVIDIA INF has unbalanced quoting");
}

TEST(NvidiaInfValueTest, FieldsUnquoteOnlyWholeQuotedValues) {
  struct Case {
    std::string value;
    std::vector<std::string> fields;
    std::string error;
  };
  // Commas inside quotes do not split, and a doubled quote inside a quoted value stands for one.
  // Splitting is bounded at 64 fields: 63 commas pass and 64 are refused. In the row a"b"c, "d the
  // first field is judged when its comma is reached, so its bad form is reported before the open
  // quote in the second.
  const std::vector<Case> cases{
      {"", {""}, ""},
      {"a,,b", {"a", "", "b"}, ""},
      {" \"a, b\" , c ", {"a, b", "c"}, ""},
      {"\"He said \"\"hi\"\"\"", {"He said \"hi\""}, ""},
      {"\"\"", {""}, ""},
      {"\"a\"b\"c\"", {}, "Ambiguous NVIDIA INF quoted value"},
      {"a\"b\"", {}, "Malformed NVIDIA INF quoted value"},
      {"\"", {}, "Unbalanced NVIDIA INF fields"},
      {"x, \"a", {}, "Unbalanced NVIDIA INF fields"},
      {"a\"b\"c, \"d", {}, "Malformed NVIDIA INF quoted value"},
      {std::string(63, ','), std::vector<std::string>(64), ""},
      {std::string(64, ','), {}, "NVIDIA INF field count exceeds the bound"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.value);
    const auto fields = split_inf_fields(each.value);
    EXPECT_EQ(error_of(fields), each.error);
    if (fields) {
      EXPECT_EQ(*fields, each.fields);
    }
  }
}

// Given a single field, the function looks at its form and does not report imbalance: starting and
// ending with a quote makes the inside ambiguous, and a quote elsewhere is malformed. Spaces
// outside the quotes are trimmed, those inside are kept.
TEST(NvidiaInfValueTest, OneFieldWithALoneQuoteIsRefusedByItsForm) {
  EXPECT_EQ(error_of(parse_inf_field_value("\"a\"b\"")), "Ambiguous NVIDIA INF quoted value");
  EXPECT_EQ(error_of(parse_inf_field_value("a\"b")), "Malformed NVIDIA INF quoted value");
  EXPECT_EQ(error_of(parse_inf_field_value(" \" ")), "Malformed NVIDIA INF quoted value");
  EXPECT_EQ(parse_inf_field_value(" \" a \" ").value(), " a ");
}

// An absent key or section is a success holding nullopt, so callers can tell it from a refusal;
// require_version_directive turns that absence into an error for the Version section. A line
// without an equals sign, such as DriverPackageType, is skipped.
TEST_F(NvidiaInfReaderTest, DirectivesAreFoundOnceIgnoringKeyCase) {
  const auto sections = sections_of(
      "[Version]\nDriverPackageType\nProvider = %NVIDIA%\n[Twice]\nk=1\nK=2\n[Broken]\nx=1\ny=\"2\n[Empty]\n");
  ASSERT_TRUE(sections);
  EXPECT_EQ(find_inf_directive(*sections, "version", "PROVIDER").value(), "%NVIDIA%");
  EXPECT_EQ(find_inf_directive(*sections, "version", "class").value(), std::nullopt);
  EXPECT_EQ(find_inf_directive(*sections, "empty", "k").value(), std::nullopt);
  EXPECT_EQ(find_inf_directive(*sections, "absent", "k").value(), std::nullopt);
  EXPECT_EQ(error_of(find_inf_directive(*sections, "twice", "k")), "NVIDIA INF field is duplicated");
  // The key x comes first and is well formed, yet the quote left open on the later y line refuses
  // the lookup: the search reads the whole section, which is also how it finds duplicates.
  EXPECT_EQ(error_of(find_inf_directive(*sections, "broken", "x")), "NVIDIA INF has unbalanced quoting");
  EXPECT_EQ(require_version_directive(*sections, "Provider").value(), "%NVIDIA%");
  EXPECT_EQ(error_of(require_version_directive(*sections, "DriverVer")), "NVIDIA INF is missing version/driverver");
}

// A field is either plain text or exactly one %token%, and the token's string must itself hold no
// percent sign, so nothing is expanded twice.
TEST_F(NvidiaInfReaderTest, IdentityStringsSubstituteOneWholeTokenAgreedByEveryLocale) {
  // DE is the same in Strings and Strings.0407 and missing from Strings.0409, so it resolves: a
  // locale that leaves a name out does not disagree. NVIDIA differs from its 0409 string in case
  // alone, and that is enough to refuse it.
  const auto sections = sections_of(
      "[Strings]\nNVIDIA = \"NVIDIA\"\nA-1.b_c = x\nPercent = \"50%\"\nEmpty = \"\"\nDE = \"Same\"\n"
      "[Strings.0407]\nDE = \"Same\"\n[Strings.0409]\nNVIDIA = \"Nvidia\"\n");
  ASSERT_TRUE(sections);
  struct Case {
    std::string field;
    std::string identity_or_error;
    bool resolves;
  };
  // Token names take letters, digits, hyphen, dot and underscore; an empty name or one with a
  // space is refused as a token. Empty results and text one byte over the identity bound are
  // refused as well, so a resolved identity is never blank.
  const std::vector<Case> cases{
      {"%DE%", "Same", true},
      {"\"Plain text\"", "Plain text", true},
      {"%A-1.b_c%", "x", true},
      {"%NVIDIA%", "NVIDIA INF identity string has differing locale overrides", false},
      {"%A%B", "Nested or unsupported NVIDIA INF identity string", false},
      {"x%A%", "Nested or unsupported NVIDIA INF identity string", false},
      {"%", "Nested or unsupported NVIDIA INF identity string", false},
      {"%Percent%", "Nested or unsupported NVIDIA INF identity string", false},
      {"%Empty%", "Nested or unsupported NVIDIA INF identity string", false},
      {"", "Nested or unsupported NVIDIA INF identity string", false},
      {std::string(kMaxNvidiaInfIdentityBytes + 1, 'a'), "Nested or unsupported NVIDIA INF identity string", false},
      {"%%", "Unsupported NVIDIA INF string token", false},
      {"%A B%", "Unsupported NVIDIA INF string token", false},
      {"%Missing%", "NVIDIA INF is missing strings/missing", false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.field);
    const auto identity = resolve_inf_identity_string(*sections, each.field);
    ASSERT_EQ(identity.has_value(), each.resolves);
    EXPECT_EQ(each.resolves ? *identity : identity.error().text, each.identity_or_error);
  }
}

}  // namespace
}  // namespace quillet::vendors::nvidia
