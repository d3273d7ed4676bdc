/*
 * Exercises the text layer under the NVIDIA install profile: raw INF bytes become a closure of
 * sections and strings, and small parsers then work on single lines and values. Errors are
 * compared by their exact text, so rewording a message breaks these tests. Bounds are probed from
 * both sides where it matters, with the largest accepted input next to the first refused one. Most
 * tests are tables of input and expected outcome, and a large generated INF closes the file to
 * show that nothing is dropped at scale.
 */
#include "vendors/nvidia/nvidia_install_profile_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/utf16.h"

namespace quillet::vendors::nvidia {
namespace {

// Folds both outcomes into one string so that a table can compare them directly. The "(read)"
// marker stands for success and differs from the error texts expected here.
std::string closure_error(std::string_view bytes) {
  auto closure = read_inf_closure(bytes);
  return closure ? std::string("(read)") : closure.error().text;
}

TEST(InstallProfileParseTest, ReadsSectionsLinesAndStrings) {
  const std::string inf =
      "\xEF\xBB\xBF; header comment\r\n"
      "[Version]\r\n"
      "Signature = \"$Windows NT$\" ; trailing comment\r\n"
      "\r\n"
      "[Section016]\r\n"
      "DriverVer = 1/1/2026, 32.0.16.1692\r\n"
      "Note = \"a;b\" ; gone\r\n"
      "[Empty]\r\n"
      "[Strings]\r\n"
      "Disk = \"NVIDIA, Inc.\"\r\n";
  auto closure = read_inf_closure(inf);
  ASSERT_TRUE(closure) << closure.error().text;
  // Version, Section016, Empty and Strings make four: a section without lines counts, and so does
  // the strings section.
  EXPECT_EQ(closure->section_count, 4U);
  ASSERT_TRUE(closure->sections.contains("section016"));
  const std::vector<InfLine>& lines = closure->sections.at("section016");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].text, "DriverVer = 1/1/2026, 32.0.16.1692");
  // Line numbers start at 1 and count raw lines, so the leading comment, [Version], Signature, the
  // blank line and the section header put DriverVer at 6. Skipped lines must still advance the
  // counter.
  EXPECT_EQ(lines[0].line, 6U);
  // A quoted semicolon is content; the unquoted one starts the comment.
  EXPECT_EQ(lines[1].text, "Note = \"a;b\"");
  EXPECT_TRUE(closure->sections.at("empty").empty());
  EXPECT_EQ(closure->strings.at("disk"), "NVIDIA, Inc.");
}

TEST(InstallProfileParseTest, ReadsUtf16LeWithItsMark) {
  auto closure = read_inf_closure("\xFF\xFE" + base::encode_utf16le("[A]\nk=v\n"));
  ASSERT_TRUE(closure) << closure.error().text;
  EXPECT_EQ(closure->sections.at("a").front().text, "k=v");
  // A byte order mark with nothing after it reads as an INF without sections, while input of zero
  // bytes is refused in the table below.
  auto empty = read_inf_closure("\xFF\xFE");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->section_count, 0U);
}

TEST(InstallProfileParseTest, RefusesWhatItDoesNotModel) {
  struct Case {
    std::string bytes;
    std::string_view text;
  };
  // Inputs with a zero byte are built with an explicit length, because a plain literal would stop
  // at that byte. The encoding rows cover an odd byte count after the mark, a lone surrogate (00
  // D8 is 0xD800), a big-endian mark and a broken UTF-8 sequence. C2 85 is valid UTF-8 for U+0085,
  // so it fails as a control character and not as an encoding.
  const std::vector<Case> cases = {
      {"", "INF closure bytes exceed the bound"},
      {std::string("\xFF\xFE", 2) + "a", "Truncated INF UTF-16LE"},
      {std::string("\xFF\xFE\x00\xD8", 4), "Invalid INF UTF-16LE"},
      {std::string("\xFE\xFF\x00[", 4), "Unsupported INF encoding"},
      {"[A]\nk=\xC3(\n", "Unsupported INF encoding"},
      {"[A]\nk=\x01\n", "INF contains control characters"},
      {"[A]\nk=\xC2\x85\n", "INF contains control characters"},
      {"[A]\n" + std::string(kMaxInfClosureLineBytes + 1, 'x') + "\n", "INF closure line quota exceeded"},
      {"[A\n", "Malformed INF section"},
      {"[Version]\n[version]\n", "Ambiguous or unsupported INF section"},
      {"[ ]\n", "Ambiguous or unsupported INF section"},
      {"[a%b]\n", "Ambiguous or unsupported INF section"},
      {"[" + std::string(256, 's') + "]\n", "Ambiguous or unsupported INF section"},
      {"k=v\n[A]\n", "INF content precedes its section"},
      {"[A]\nk=v \\\n", "INF line continuation requires separate semantics review"},
      {"[Strings]\na=x,y\n", "Ambiguous INF string token"},
      {"[Strings]\na=x\nA=y\n", "Ambiguous INF string token"},
      {"[Strings]\nplain\n", "Expected a directive assignment"},
      {"[Strings]\na=\"x\n", "Unterminated quoted INF field"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(closure_error(item.bytes), item.text) << item.bytes.substr(0, 40);
  }
  // The header is the first line and the loop adds kMaxInfClosureLines - 1 blank ones, which lands
  // exactly on the limit. Blank lines therefore use up the quota, and one more newline exceeds it.
  std::string many_lines = "[A]\n";
  for (std::size_t line = 1; line < kMaxInfClosureLines; ++line) many_lines += "\n";
  EXPECT_EQ(closure_error(many_lines), "(read)");
  EXPECT_EQ(closure_error(many_lines + "\n"), "INF closure line quota exceeded");
  std::string many_sections;
  // The inclusive bound writes one section more than the limit. The names are all different, so
  // the refusal comes from the count and not from a duplicate.
  for (std::size_t section = 0; section <= kMaxInfClosureSections; ++section) {
    many_sections += "[s" + std::to_string(section) + "]\n";
  }
  EXPECT_EQ(closure_error(many_sections), "Ambiguous or unsupported INF section");
}

TEST(InstallProfileParseTest, DirectivesAndUniqueLookups) {
  // The first equals sign splits the line and both sides are trimmed, so the later "=" stays in
  // the value. Spaces, dots and hyphens are accepted inside a key.
  auto directive = parse_inf_directive("  Copy Files.x-1 =  a = b ");
  ASSERT_TRUE(directive);
  EXPECT_EQ(directive->key, "Copy Files.x-1");
  EXPECT_EQ(directive->value, "a = b");
  EXPECT_EQ(parse_inf_directive("word").error().text, "Expected a directive assignment");
  EXPECT_EQ(parse_inf_directive(" = v").error().text, "Unsupported directive key");
  EXPECT_EQ(parse_inf_directive("%k% = v").error().text, "Unsupported directive key");

  // Reading keeps both "A" and "a", since a repeated directive is only an error for the lookup
  // that asks for it. That is why B still resolves in the same section.
  auto closure = read_inf_closure("[Dirs]\nA = 1\na = 2\nB = 3\n[Files]\nnvlddmkm.sys\nkey = 1\n");
  ASSERT_TRUE(closure);
  EXPECT_EQ(find_unique_directive(*closure, "Dirs", "B").value(), "3");
  // An absent key and an absent section both give a successful lookup with no value. Callers that
  // need the section to exist use section_lines, which reports it as missing.
  EXPECT_EQ(find_unique_directive(*closure, "Dirs", "C").value(), std::nullopt);
  EXPECT_EQ(find_unique_directive(*closure, "Absent", "C").value(), std::nullopt);
  EXPECT_EQ(find_unique_directive(*closure, "Dirs", "A").error().text, "Ambiguous duplicate A in [Dirs]");
  // A section that must hold directives only refuses a plain line even when the key is there.
  EXPECT_EQ(find_unique_directive(*closure, "Files", "key").error().text, "Expected a directive assignment");
  EXPECT_EQ(section_lines(*closure, "Missing").error().text, "Referenced section [Missing] is missing");

  // The index read once answers every lookup as the direct lookup does.
  for (const std::string_view section : {"Dirs", "Files", "Absent"}) {
    const DirectiveIndex index = index_section_directives(*closure, section);
    for (const std::string_view key : {"A", "b", "C", "key"}) {
      auto direct = find_unique_directive(*closure, section, key);
      auto indexed = find_indexed_directive(index, section, key);
      // Success must agree before either result is opened, because the branches below read the
      // value or the error of both sides.
      ASSERT_EQ(direct.has_value(), indexed.has_value()) << section << " " << key;
      if (direct) {
        EXPECT_EQ(*direct, *indexed) << section << " " << key;
      } else {
        EXPECT_EQ(direct.error().text, indexed.error().text) << section << " " << key;
      }
    }
  }
}

TEST(InstallProfileParseTest, SplitsFields) {
  using Fields = std::vector<std::string>;
  EXPECT_EQ(split_profile_fields("a, b ,c").value(), (Fields{"a", "b", "c"}));
  EXPECT_EQ(split_profile_fields("a,").value(), (Fields{"a", ""}));
  EXPECT_EQ(split_profile_fields("  ").value(), (Fields{""}));
  // Quotes protect the spaces inside them and a doubled quote becomes one, while blanks outside
  // the quotes are dropped.
  EXPECT_EQ(split_profile_fields(" \" x \"\"y\"\" \" , z").value(), (Fields{" x \"y\" ", "z"}));
  EXPECT_EQ(split_profile_fields("a\"b").error().text, "Unescaped quote inside INF field");
  EXPECT_EQ(split_profile_fields("\"a\" b").error().text, "Trailing text after a quoted INF field");
  EXPECT_EQ(split_profile_fields("\"a").error().text, "Unterminated quoted INF field");
  // N commas separate N + 1 fields, so kMaxProfileFields - 1 commas give exactly the permitted
  // number and one more comma exceeds it.
  EXPECT_TRUE(split_profile_fields(std::string(kMaxProfileFields - 1, ',')));
  EXPECT_EQ(split_profile_fields(std::string(kMaxProfileFields, ',')).error().text, "INF field count exceeded");
}

TEST(InstallProfileParseTest, ExpandsTokens) {
  // The keys are lower case and the map compares them exactly, so %NAME% can only resolve because
  // the token is lowered before the lookup.
  const std::map<std::string, std::string, std::less<>> strings = {{"name", "nvlddmkm"},
                                                                   {"self", "%self%"},
                                                                   {"outer", "%name%.sys"},
                                                                   {"big", std::string(40'000, 'b')},
                                                                   {"empty", ""}};
  struct Case {
    std::string_view text;
    std::string_view expanded_or_error;
  };
  // Numeric tokens are directory ids: they are range checked and left in place, so %13% survives
  // expansion. Named tokens are expanded again in their result, which takes %outer% through
  // %name%.sys to nvlddmkm.sys. 65536 parses but is out of range, while 99999999999 already fails
  // as a number. One 40,000 byte string fits a field; two together make 80,000 and do not.
  const std::vector<Case> cases = {
      {"%13%\\nvlddmkm.sys", "%13%\\nvlddmkm.sys"},
      {"%NAME%.sys", "nvlddmkm.sys"},
      {"%outer%", "nvlddmkm.sys"},
      {"100%%", "100%"},
      {"%0%", "Unsupported INF dirid token"},
      {"%65536%", "Unsupported INF dirid token"},
      {"%99999999999%", "Invalid numeric INF value"},
      {"%self%", "INF string expansion cycle/depth exceeded"},
      {"%open", "Unterminated INF token"},
      {"%Nope%", "Unresolved INF string token %Nope%"},
      {"%big%%big%", "INF expanded field limit exceeded"},
  };
  for (const Case& item : cases) {
    auto expanded = expand_inf_tokens(item.text, strings, 0);
    EXPECT_EQ(expanded ? *expanded : expanded.error().text, item.expanded_or_error) << item.text;
  }
  // Empty strings never reach the byte bound; their count is bounded instead.
  std::string empties;
  for (std::size_t index = 0; index <= kMaxInfTokenSubstitutions; ++index) empties += "%empty%";
  EXPECT_EQ(expand_inf_tokens(empties, strings, 0).error().text, "INF expanded field limit exceeded");

  auto closure = read_inf_closure(std::string("[S]\nk=\"%big%\"\n[Strings]\nbig=") + std::string(40'000, 'b') + "\n");
  ASSERT_TRUE(closure);
  // Each field fits its own limit here, but the two together break the limit for the whole record,
  // which is checked separately.
  EXPECT_EQ(expand_value_fields(*closure, "%big%,%big%").error().text, "INF expanded record exceeds its byte limit");
  // The size is exactly 40,000, so the quotes around the stored value are gone and the token has
  // been expanded.
  EXPECT_EQ(directive_value(*closure, "S", "k").value()->size(), 40'000U);
}

TEST(InstallProfileParseTest, ParsesNumbers) {
  struct Case {
    std::string_view text;
    std::string_view value_or_error;
  };
  // Values must fit 32 bits in both notations: 4294967295 is the last one accepted. Leading zeros
  // do not switch to octal, a sign is refused, and a token such as %flags% has to be expanded
  // before it gets here.
  const std::vector<Case> cases = {
      {"0x1F", "31"},
      {" 0X7c7f ", "31871"},
      {"007", "7"},
      {"4294967295", "4294967295"},
      {"0xFFFFFFFF", "4294967295"},
      {"0x", "Invalid hexadecimal INF value"},
      {"0x1G", "Invalid hexadecimal INF value"},
      {"0x100000000", "Invalid hexadecimal INF value"},
      {"", "Unresolved numeric INF value"},
      {"+1", "Unresolved numeric INF value"},
      {"%flags%", "Unresolved numeric INF value"},
      {"4294967296", "Invalid numeric INF value"},
  };
  for (const Case& item : cases) {
    auto number = parse_profile_number(item.text);
    EXPECT_EQ(number ? std::to_string(*number) : number.error().text, item.value_or_error) << item.text;
  }
}

TEST(InstallProfileParseTest, ChecksArchivePaths) {
  struct Case {
    std::string path;
    bool single_name;
    std::string_view error;
  };
  // Both slash styles separate components, and each component is judged on its own. A leading dot
  // is accepted but a trailing dot or space is not. Reserved device names match in any case and
  // with an extension, so con.txt is refused, while lpt10 is an ordinary name because only one
  // digit may follow LPT.
  const std::vector<Case> cases = {
      {"Display.Driver/nvlddmkm.sys", false, ""},
      {"Display.Driver\\lib\\.hidden", false, ""},
      {"Display.Driver/nvlddmkm.sys", true, "INF archive/source path is not a bounded relative name"},
      {"/abs", false, "INF archive/source path is not a bounded relative name"},
      {std::string(kMaxArchivePathBytes + 1, 'a'), false, "INF archive/source path is not a bounded relative name"},
      {"a/../b", false, "INF archive/source path contains a forbidden component"},
      {"a//b", false, "INF archive/source path contains a forbidden component"},
      {"a/b ", false, "INF archive/source path contains a forbidden component"},
      {"a/b.", false, "INF archive/source path contains a forbidden component"},
      {" a", false, "INF archive/source path contains a forbidden component"},
      {"a:b", false, "INF archive/source path contains a forbidden component"},
      {"a/con.txt", false, "INF archive/source path is a reserved Windows name"},
      {"LPT1", true, "INF archive/source path is a reserved Windows name"},
      {"lpt0", true, "INF archive/source path is a reserved Windows name"},
      {"lpt10", true, ""},
  };
  for (const Case& item : cases) {
    auto checked = check_archive_path(item.path, item.single_name);
    EXPECT_EQ(checked ? std::string() : checked.error().text, item.error) << item.path;
  }
  // The key folds case and slash style, so two spellings of one path compare equal.
  EXPECT_EQ(archive_path_key("Display.Driver\\Lib/X64"), "display.driver/lib/x64");
}

// Tens of thousands of lines over thousands of sections: it must finish and read every line.
TEST(InstallProfileParseTest, LargeGeneratedInfReadsWhole) {
  constexpr std::size_t kSections = 4'000;
  constexpr std::size_t kLinesPerSection = 40;
  std::string inf = "[Strings]\nroot = \"Display\"\n";
  for (std::size_t section = 0; section < kSections; ++section) {
    inf += "[Files." + std::to_string(section) + "]\n";
    for (std::size_t line = 0; line < kLinesPerSection; ++line) {
      inf += "file" + std::to_string(line) + " = 1,%root%\\x64, 4096 ; size\n";
    }
  }
  auto closure = read_inf_closure(inf);
  ASSERT_TRUE(closure) << closure.error().text;
  EXPECT_EQ(closure->section_count, kSections + 1);
  const std::vector<InfLine>& last = closure->sections.at("files." + std::to_string(kSections - 1));
  ASSERT_EQ(last.size(), kLinesPerSection);
  // Two lines come before the first generated section and each section takes its header plus 40
  // lines, so the last line is 2 + 4,000 * 41 = 164,002.
  EXPECT_EQ(last.back().line, 2 + kSections * (kLinesPerSection + 1));
  EXPECT_EQ(expand_value_fields(*closure, "1,%root%\\x64, 4096").value()[1], "Display\\x64");
}

}  // namespace
}  // namespace quillet::vendors::nvidia
