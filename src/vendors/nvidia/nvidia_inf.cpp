/*
 * Parses the text of an NVIDIA INF into named sections of joined lines and answers lookups on
 * them. Bytes are decoded first, then the text is split into sections under a time and cancel
 * budget, and directives, field lists and identity strings are read from the result. Comments are
 * stripped again at lookup, since a line with unbalanced quotes is stored as it stands. Doubtful
 * input such as duplicates or nested tokens is refused, not resolved by picking one reading.
 */
#include "vendors/nvidia/nvidia_inf.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/ascii.h"
#include "base/white_space.h"
#include "formats/inf/inf_lexer.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kSizeText = "NVIDIA INF size exceeds the supported bound";
constexpr std::string_view kTruncatedUtf16Text = "NVIDIA INF contains truncated UTF-16LE";
constexpr std::string_view kInvalidUtf16Text = "NVIDIA INF contains invalid UTF-16LE";
constexpr std::string_view kEncodingText = "NVIDIA INF encoding is unsupported";
constexpr std::string_view kControlText = "NVIDIA INF contains unsupported control characters";
constexpr std::string_view kQuotingText = "NVIDIA INF has unbalanced quoting";
constexpr std::string_view kLineBoundText = "NVIDIA INF line bound exceeded";
constexpr std::string_view kMalformedHeadingText = "Malformed NVIDIA INF section heading";
constexpr std::string_view kLogicalLineBoundText = "NVIDIA INF logical line bound exceeded";
constexpr std::string_view kInvalidSectionText = "Invalid NVIDIA INF section";
constexpr std::string_view kSectionNameText = "Duplicate, unsupported or excessive NVIDIA INF sections";
constexpr std::string_view kDataBeforeSectionText = "NVIDIA INF data appears before a section";
constexpr std::string_view kTruncatedContinuationText = "NVIDIA INF continuation is truncated";
constexpr std::string_view kNonAssignmentText = "NVIDIA INF metadata contains a non-assignment";
constexpr std::string_view kEmptyKeyText = "NVIDIA INF metadata key is empty";
constexpr std::string_view kDuplicateFieldText = "NVIDIA INF field is duplicated";
constexpr std::string_view kMissingPrefix = "NVIDIA INF is missing ";
constexpr std::string_view kUnbalancedFieldsText = "Unbalanced NVIDIA INF fields";
constexpr std::string_view kFieldCountText = "NVIDIA INF field count exceeds the bound";
constexpr std::string_view kAmbiguousQuotedText = "Ambiguous NVIDIA INF quoted value";
constexpr std::string_view kMalformedQuotedText = "Malformed NVIDIA INF quoted value";
constexpr std::string_view kStringTokenText = "Unsupported NVIDIA INF string token";
constexpr std::string_view kLocaleOverrideText = "NVIDIA INF identity string has differing locale overrides";
constexpr std::string_view kNestedIdentityText = "Nested or unsupported NVIDIA INF identity string";
constexpr std::string_view kCancelledText = "NVIDIA INF inspection cancelled";
constexpr std::string_view kTimeBudgetText = "NVIDIA INF inspection exceeded its time budget";

constexpr std::string_view kVersionSection = "version";
constexpr std::string_view kStringsSection = "strings";
constexpr std::string_view kLocaleStringsPrefix = "strings.";

// The decoding and the physical lines under NVIDIA's own bounds and words.
constexpr formats::inf::InfDecoding kDecoding{.max_bytes = kMaxNvidiaInfBytes,
                                              .size = kSizeText,
                                              .truncated_utf16 = kTruncatedUtf16Text,
                                              .invalid_utf16 = kInvalidUtf16Text,
                                              .nul = {},
                                              .encoding = kEncodingText,
                                              .drop_undecodable_comment_lines = false,
                                              .control_characters = kControlText};
// Too many lines and an overlong line give the same text. The byte limit is also the one
// LogicalLine applies to a joined line, so continuation cannot build a longer line than could be
// written directly.
constexpr formats::inf::InfLineLimits kLineLimits{.count = kLineBoundText,
                                                  .length = kLineBoundText,
                                                  .max_lines = kMaxNvidiaInfLines,
                                                  .max_line_bytes = kMaxNvidiaInfLineBytes};

// The key is lowered for the message: a missing "DriverVer" in the version section reads "NVIDIA
// INF is missing version/driverver".
Error missing_directive(std::string_view section, std::string_view key) {
  std::string text(kMissingPrefix);
  text += section;
  text += '/';
  text += base::ascii_lower(key);
  return Error{std::move(text), ErrorKind::invalid, 0};
}

// The logical line being joined from continued physical lines.
class LogicalLine {
 public:
  // The pieces are joined with nothing between them: "a = 1, \" followed by "2" becomes "a = 1,
  // 2". The size is tested after each piece, so a long run of continuations stops at the first one
  // past the bound.
  Result<void> append(std::string_view content) {
    pending_ += content;
    if (pending_.size() > kMaxNvidiaInfLineBytes) return fail(kLogicalLineBoundText);
    return {};
  }
  // The trimmed line, leaving nothing pending.
  std::string take() {
    std::string line(base::trim_white_space(pending_));
    pending_.clear();
    return line;
  }
  bool empty() const { return pending_.empty(); }

 private:
  std::string pending_;
};

struct PhysicalLineContent {
  std::string_view content;
  bool continues = false;
};

// Gives the part of one physical line that counts, and whether the next line continues it.
Result<PhysicalLineContent> line_content(std::string_view line) {
  auto stripped = strip_inf_comment(line);
  if (!stripped) {
    // Unbalanced quotes do not fail the parse here. The line is kept whole and never continues,
    // and it causes an error later if a lookup reads its section. A heading is the exception,
    // because the lines after it would otherwise land in the wrong section.
    const std::string_view leading = base::trim_white_space(line);
    // Only leading white space matters here; the trimmed form starts where it does.
    if (leading.starts_with('[')) return fail(kMalformedHeadingText);
    return PhysicalLineContent{leading, false};
  }
  std::string_view content = *stripped;
  // The backslash is looked for after the comment is gone, so one inside a comment does not
  // continue the line.
  if (content.ends_with('\\')) {
    content.remove_suffix(1);
    return PhysicalLineContent{content, true};
  }
  return PhysicalLineContent{content, false};
}

// Either opens a section, moving `current` to it, or adds the line to the section that is open.
// Blank lines are dropped.
Result<void> add_logical_line(NvidiaInfSections& sections, NvidiaInfSections::iterator& current, std::string line) {
  if (line.empty()) return {};
  if (line.front() == '[') {
    // The size test covers a lone "[", for which the length passed to substr would wrap around.
    if (line.size() < 2 || line.back() != ']') return fail(kInvalidSectionText);
    std::string name = base::ascii_lower(std::string_view(line).substr(1, line.size() - 2));
    // Names are lowered before the duplicate test, so "[Version]" and "[VERSION]" clash. Spaces
    // inside the brackets are not trimmed, so "[ Version ]" is refused. The count is tested before
    // inserting, so exactly kMaxNvidiaInfSections sections can exist.
    if (!is_nvidia_inf_name(name) || sections.size() >= kMaxNvidiaInfSections || sections.contains(name)) {
      return fail(kSectionNameText);
    }
    current = sections.emplace(std::move(name), std::vector<std::string>{}).first;
    return {};
  }
  // `current` stays at end() until the first heading, which is how data above it is noticed.
  if (current == sections.end()) return fail(kDataBeforeSectionText);
  current->second.push_back(std::move(line));
  return {};
}

}  // namespace

bool is_nvidia_inf_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_nvidia_inf_name(std::string_view text) {
  return !text.empty() && text.size() <= kMaxNvidiaInfNameBytes &&
         std::ranges::all_of(text, is_nvidia_inf_name_character);
}

// The deadline is fixed at this moment, so time spent between start and the parse counts as well.
// The budget stores pointers, so the clock and the cancel flag must outlive it.
InfInspectionBudget InfInspectionBudget::start(base::MonotonicClock& clock, const std::atomic<bool>* cancel) {
  return InfInspectionBudget{cancel, &clock, clock.now() + kNvidiaInfInspectionLimit};
}

// Cancellation is tested first and wins when both apply. Reaching the deadline exactly already
// counts as timed out. A null flag or clock switches off its own test.
Result<void> check_inf_inspection_budget(const InfInspectionBudget& budget) {
  if (budget.cancel != nullptr && budget.cancel->load()) return fail(ErrorKind::cancelled, kCancelledText);
  if (budget.clock != nullptr && budget.clock->now() >= budget.deadline) {
    return fail(ErrorKind::timed_out, kTimeBudgetText);
  }
  return {};
}

Result<std::string> decode_nvidia_inf_text(std::string_view bytes) {
  return formats::inf::decode_inf_text(bytes, kDecoding);
}

Result<std::string_view> strip_inf_comment(std::string_view line) {
  return formats::inf::strip_inf_comment(line, kQuotingText);
}

// Takes over the text and keeps it alive for the split. The sections hold their own strings, so
// nothing in the result points into `owned`.
Result<NvidiaInfSections> parse_nvidia_inf_sections(std::string text, const InfInspectionBudget& budget) {
  const std::string owned = std::move(text);
  return split_nvidia_inf_sections(owned, budget);
}

Result<NvidiaInfSections> split_nvidia_inf_sections(std::string_view text, const InfInspectionBudget& budget) {
  NvidiaInfSections sections;
  auto current = sections.end();
  LogicalLine pending;
  // The budget check is passed to the line loop, so a long text can be stopped midway. An error
  // from any step ends the loop, and the sections gathered so far are discarded.
  auto lines = formats::inf::for_each_inf_line(
      text,
      [&](std::string_view line) -> Result<void> {
        auto content = line_content(line);
        if (!content) return fail(content.error());
        if (auto joined = pending.append(content->content); !joined) return fail(joined.error());
        if (content->continues) return {};
        return add_logical_line(sections, current, pending.take());
      },
      kLineLimits, [&] { return check_inf_inspection_budget(budget); }, kNvidiaInfBudgetLineStride);
  if (!lines) return fail(lines.error());
  // Text still pending after the last line means the line it was to be joined with never came.
  if (!pending.empty()) return fail(kTruncatedContinuationText);
  return sections;
}

// Splits at the first "=", so "Key = a=b" gives "Key" and "a=b". An empty value is allowed, an
// empty key is not. The result is made of views, so the line must outlive it.
Result<InfAssignment> split_inf_assignment(std::string_view line) {
  auto stripped = strip_inf_comment(line);
  if (!stripped) return fail(stripped.error());
  const std::size_t equals = stripped->find('=');
  if (equals == std::string_view::npos) return fail(kNonAssignmentText);
  const std::string_view key = base::trim_white_space(stripped->substr(0, equals));
  if (key.empty()) return fail(kEmptyKeyText);
  return InfAssignment{key, base::trim_white_space(stripped->substr(equals + 1))};
}

// A missing section and a missing key both give an empty optional, whereas "Key =" gives a present
// but empty value. Section names are stored in lower case, and the callers here pass them that
// way. The value is a view into `sections`, which must outlive it.
Result<std::optional<std::string_view>> find_inf_directive(const NvidiaInfSections& sections, std::string_view section,
                                                           std::string_view key) {
  const auto found = sections.find(section);
  if (found == sections.end()) return std::optional<std::string_view>{};
  std::optional<std::string_view> value;
  // The scan goes on after a match in order to find a second one. As a result, a line with
  // unbalanced quotes anywhere in the section fails the lookup, even if it belongs to another key.
  for (const std::string& line : found->second) {
    auto stripped = strip_inf_comment(line);
    if (!stripped) return fail(stripped.error());
    const std::size_t equals = stripped->find('=');
    // Lines without "=" are passed over here, while split_inf_assignment treats them as errors.
    if (equals == std::string_view::npos) continue;
    if (!base::equal_ignore_ascii_case(base::trim_white_space(stripped->substr(0, equals)), key)) continue;
    if (value) return fail(kDuplicateFieldText);
    value = base::trim_white_space(stripped->substr(equals + 1));
  }
  return value;
}

Result<std::string_view> require_version_directive(const NvidiaInfSections& sections, std::string_view key) {
  auto found = find_inf_directive(sections, kVersionSection, key);
  if (!found) return fail(found.error());
  // Presence is all that is required: a directive with an empty value is returned as an empty
  // view.
  if (!*found) return fail(missing_directive(kVersionSection, key));
  return **found;
}

Result<std::vector<std::string>> split_inf_fields(std::string_view value) {
  std::vector<std::string> fields;
  auto split = formats::inf::for_each_inf_field(
      value,
      [&](std::string_view text) -> Result<void> {
        auto field = parse_inf_field_value(text);
        if (!field) return fail(field.error());
        fields.push_back(std::move(*field));
        return {};
      },
      kUnbalancedFieldsText);
  if (!split) return fail(split.error());
  // Exactly kMaxNvidiaInfFields fields are still accepted. The count is taken after the split, so
  // a malformed field is reported before an excessive number of them.
  if (fields.size() > kMaxNvidiaInfFields) return fail(kFieldCountText);
  return fields;
}

// Quotes must enclose the whole trimmed text or not occur at all; a lone quote character is
// malformed. An unquoted value is returned trimmed, while white space inside quotes is kept.
Result<std::string> parse_inf_field_value(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
    const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
    std::string value;
    value.reserve(inner.size());
    for (std::size_t at = 0; at < inner.size(); ++at) {
      // A doubled quote stands for one. The text "a""b" has the inner part a""b and yields a"b,
      // the extra step skipping the second quote. In "a"b" the inner quote is followed by b, so
      // the value is refused.
      if (inner[at] == '"') {
        if (at + 1 >= inner.size() || inner[at + 1] != '"') return fail(kAmbiguousQuotedText);
        ++at;
      }
      value += inner[at];
    }
    return value;
  }
  if (trimmed.find('"') != std::string_view::npos) return fail(kMalformedQuotedText);
  return std::string(trimmed);
}

// Turns a literal or a %token% into its final text. Surrounding quotes are removed first, so
// "%Name%" in quotes is looked up just as the bare token is.
Result<std::string> resolve_inf_identity_string(const NvidiaInfSections& sections, std::string_view field_text) {
  auto value = parse_inf_field_value(field_text);
  if (!value) return fail(value.error());
  std::string identity = std::move(*value);
  if (identity.size() >= 2 && identity.front() == '%' && identity.back() == '%') {
    const std::string token = identity.substr(1, identity.size() - 2);
    // "%%" leaves an empty token, which is not a valid name and is refused here.
    if (!is_nvidia_inf_name(token)) return fail(kStringTokenText);
    auto found = find_inf_directive(sections, kStringsSection, token);
    if (!found) return fail(found.error());
    if (!*found) return fail(missing_directive(kStringsSection, token));
    auto resolved = parse_inf_field_value(**found);
    if (!resolved) return fail(resolved.error());
    // Sections are sorted by name, so those starting with "strings." lie side by side and the loop
    // can stop at the first other name. A locale section without the token is skipped, and one
    // that repeats the same value is accepted; a differing value is refused, since the identity
    // would then depend on the locale.
    for (auto locale = sections.lower_bound(kLocaleStringsPrefix);
         locale != sections.end() && locale->first.starts_with(kLocaleStringsPrefix); ++locale) {
      auto overridden = find_inf_directive(sections, locale->first, token);
      if (!overridden) return fail(overridden.error());
      if (!*overridden) continue;
      auto local = parse_inf_field_value(**overridden);
      if (!local) return fail(local.error());
      if (*local != *resolved) return fail(kLocaleOverrideText);
    }
    identity = std::move(*resolved);
  }
  // Applies to literals and resolved tokens alike. Substitution is done once, so a "%" left in the
  // text, as when one token resolves to another, is refused along with empty and overlong results.
  if (identity.empty() || identity.size() > kMaxNvidiaInfIdentityBytes || identity.find('%') != std::string::npos) {
    return fail(kNestedIdentityText);
  }
  return identity;
}

}  // namespace quillet::vendors::nvidia
