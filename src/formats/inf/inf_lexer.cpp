/*
 * Turns INF bytes into text, the text into a map of sections, and answers lookups on that map. A
 * caller decodes first: parse_inf_sections takes decoded text and feeds it line by line to a
 * SectionBuilder, which strips comments and files each entry under the last header seen. Lookups
 * and %token% substitution then read the finished map. A refusal ends the step it occurs in, so no
 * partial text or map comes back.
 */
#include "formats/inf/inf_lexer.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "base/white_space.h"

namespace quillet::formats::inf {

namespace {

constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kVersionSection = "version";
constexpr std::string_view kStringsSection = "strings";
constexpr std::string_view kInterfacesSuffix = ".interfaces";
constexpr std::string_view kDelRegPrefix = "delreg_";
// The one continued line Windows' own network INFs carry, read as a plain entry.
constexpr std::string_view kDelRegNdiLine = "hkr, ndi\\";

// Rebuilds text that is not UTF-8 with its comment lines emptied, so that
// comments in other code pages, as vendors write them, do not matter.
Result<std::string> drop_comment_lines(std::string_view text, std::string_view encoding_refusal) {
  std::string rebuilt;
  rebuilt.reserve(text.size());
  std::size_t start = 0;
  // A CR LF pair ends two lines here, the second empty: "a\r\nb" becomes "a\n\nb\n". The blank
  // lines add no entries, but they count towards the line limit when the text is parsed.
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(" \t");
    // Only a line that begins with a semicolon, after blanks, is emptied. A comment behind an
    // entry stays, so stray bytes in it still fail the UTF-8 check below.
    if (first == std::string_view::npos || line[first] != ';') rebuilt += line;
    rebuilt += '\n';
    start = end + 1;
  }
  if (!base::is_valid_utf8(rebuilt)) return fail(encoding_refusal);
  return rebuilt;
}

bool is_continued_line_exception(std::string_view section, std::string_view line) {
  return section.starts_with(kDelRegPrefix) && base::equal_ignore_ascii_case(line, kDelRegNdiLine);
}

// The section table builder: one header or entry per line.
class SectionBuilder {
 public:
  Result<void> add_line(std::string_view raw) {
    const auto stripped = strip_inf_comment(raw);
    if (!stripped) return fail(stripped.error());
    const std::string_view line = *stripped;
    if (line.empty()) return {};
    // The comment is gone by now, so a backslash that ends a comment does not count. In [DelReg_X]
    // the line "HKR, Ndi\" passes and, having no equals sign, becomes a keyless entry.
    if (line.back() == '\\' && !(current_ && is_continued_line_exception(current_->first, line))) {
      return fail(kInfContinuedLineText);
    }
    if (line.front() == '[') return add_header(line);
    return add_entry(line);
  }

  InfSections take() { return std::move(sections_); }

 private:
  Result<void> add_header(std::string_view line) {
    const std::size_t close = line.find(']', 1);
    if (close == std::string_view::npos) return fail(kInfSectionText);
    std::string name = base::ascii_lower(line.substr(1, close - 1));
    const std::string_view after = base::trim_white_space(line.substr(close + 1));
    // A bar may follow the bracket only in a header such as "[Foo.Interfaces] |"; a bare
    // "[.Interfaces] |" fails the size test.
    const bool interface_bar =
        after == "|" && name.size() > kInterfacesSuffix.size() && name.ends_with(kInterfacesSuffix);
    if (!after.empty() && !interface_bar) return fail(kInfSectionText);
    if (name.empty() || name.size() > kMaxInfSectionNameBytes || sections_.size() >= kMaxInfSections) {
      return fail(kInfDuplicateSectionText);
    }
    const auto [inserted, fresh] = sections_.try_emplace(std::move(name));
    if (!fresh) return fail(kInfDuplicateSectionText);
    // Map nodes stay put on later inserts, so this pointer holds while sections_ grows. After
    // take() it points into the map handed out, so the builder must not be fed again.
    current_ = &*inserted;
    return {};
  }

  Result<void> add_entry(std::string_view line) {
    // The first equals sign splits the line: "A = b=c" gives key "a" and value "b=c". Repeated
    // keys are kept here, and lookup_field decides about them.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      if (!current_) return fail(kInfEntryOutsideText);
      current_->second.push_back(InfEntry{{}, std::string(line)});
      return {};
    }
    const std::string_view key = base::trim_white_space(line.substr(0, equals));
    if (!current_ || key.empty()) return fail(kInfMalformedEntryText);
    std::string folded = base::ascii_lower(key);
    if (folded == "driverver" && current_->first != kVersionSection) return fail(kInfInstallDriverVerText);
    current_->second.push_back(
        InfEntry{std::move(folded), std::string(base::trim_white_space(line.substr(equals + 1)))});
    return {};
  }

  InfSections sections_{};
  InfSections::value_type* current_ = nullptr;
};

Result<std::string> lookup_field(const InfSections& sections, std::string_view section, std::string_view key,
                                 const InfLookup& lookup) {
  // Names and keys are stored in lower case and compared exactly, so callers must pass both in
  // lower case.
  const auto found = sections.find(std::string(section));
  if (found == sections.end()) return fail(kInfMissingMetadataText);
  const InfEntry* match = nullptr;
  for (const InfEntry& entry : found->second) {
    if (entry.key != key) continue;
    // A second entry with the same key is refused even when its value is the same.
    if (match) return fail(kInfMissingFieldText);
    match = &entry;
  }
  if (!match) return fail(kInfMissingFieldText);
  if (lookup.refuse_keyless_entries &&
      std::ranges::any_of(found->second, [](const InfEntry& entry) { return entry.key.empty(); })) {
    return fail(kInfMalformedMetadataText);
  }
  return match->value;
}

Result<std::string> substitute_string(const InfSections& sections, std::string_view value, const InfLookup& lookup) {
  // "%Mfg%" looks up "mfg", while "%Mfg% Inc" and a lone "%" are plain values.
  if (value.size() < 2 || value.front() != '%' || value.back() != '%') return std::string(trim_inf_quotes(value));
  const auto found =
      lookup_field(sections, kStringsSection, base::ascii_lower(value.substr(1, value.size() - 2)), lookup);
  if (!found) return fail(found.error());
  // Substitution goes one level deep: a percent sign anywhere in the replacement is refused, so no
  // unresolved token is passed on.
  if (found->contains('%')) return fail(kInfNestedStringText);
  return std::string(trim_inf_quotes(*found));
}

}  // namespace

std::string_view trim_inf_quotes(std::string_view value) {
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  return value;
}

Result<std::string> decode_inf_text(std::string_view bytes, const InfDecoding& decoding) {
  if (bytes.empty() || bytes.size() > decoding.max_bytes) return fail(decoding.size);
  std::string text;
  if (bytes.starts_with(kUtf16Mark)) {
    const std::string_view units = bytes.substr(kUtf16Mark.size());
    if (units.size() % 2 != 0) return fail(decoding.truncated_utf16);
    auto decoded = base::decode_utf16le(units);
    if (!decoded) return fail(decoding.invalid_utf16);
    text = std::move(*decoded);
  } else {
    if (bytes.starts_with(kUtf8Mark)) bytes.remove_prefix(kUtf8Mark.size());
    // This runs before the UTF-8 check, since NUL is itself valid UTF-8 and would pass it.
    if (!decoding.nul.empty() && bytes.contains('\0')) return fail(decoding.nul);
    if (base::is_valid_utf8(bytes)) {
      text.assign(bytes);
    } else if (!decoding.drop_undecodable_comment_lines) {
      return fail(decoding.encoding);
    } else {
      auto rebuilt = drop_comment_lines(bytes, decoding.encoding);
      if (!rebuilt) return fail(rebuilt.error());
      text = std::move(*rebuilt);
    }
  }
  // Judged on the final text, so control characters in comment lines that were dropped no longer
  // matter.
  if (!decoding.control_characters.empty() && base::has_control_character_except_layout(text)) {
    return fail(decoding.control_characters);
  }
  return text;
}

Result<std::string_view> strip_inf_comment(std::string_view line, std::string_view quoting) {
  bool quoted = false;
  std::size_t end = 0;
  for (; end < line.size(); ++end) {
    // A doubled quote flips the state twice and leaves it as it was. In 'a = "x;y" ; z' the first
    // semicolon is quoted, so the result is 'a = "x;y"'.
    if (line[end] == '"') quoted = !quoted;
    if (line[end] == ';' && !quoted) break;
  }
  if (quoted && !quoting.empty()) return fail(quoting);
  return base::trim_white_space(line.substr(0, end));
}

Result<std::vector<std::string>> split_inf_fields(std::string_view value) {
  std::vector<std::string> fields;
  auto split = for_each_inf_field(
      value,
      [&](std::string_view field) -> Result<void> {
        // Blanks go before quotes, so spaces inside the quotes survive. An empty value still gives
        // one empty field, and "a,,b" gives three.
        fields.emplace_back(trim_inf_quotes(base::trim_white_space(field)));
        return {};
      },
      kInfQuotingText);
  if (!split) return fail(split.error());
  return fields;
}

Result<InfSections> parse_inf_sections(std::string_view text) {
  SectionBuilder builder;
  auto lines = for_each_inf_line(text, [&](std::string_view line) { return builder.add_line(line); });
  if (!lines) return fail(lines.error());
  return builder.take();
}

Result<std::string> lookup_inf_field(const InfSections& sections, std::string_view section, std::string_view key,
                                     const InfLookup& lookup) {
  return lookup_field(sections, section, key, lookup);
}

Result<std::string> substitute_inf_string(const InfSections& sections, std::string_view value,
                                          const InfLookup& lookup) {
  return substitute_string(sections, value, lookup);
}

}  // namespace quillet::formats::inf
