#include "vendors/nvidia/nvidia_install_profile_parse.h"

#include <limits>

#include "base/ascii.h"
#include "base/device_names.h"
#include "base/white_space.h"
#include "formats/inf/inf_lexer.h"

namespace quillet::vendors::nvidia {
namespace {

// The length of the white-space character at `position`, 0 when there is none.
std::size_t profile_white_space_at(std::string_view text, std::size_t position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  std::size_t length = 1;
  char32_t code_point = lead;
  if (lead >= 0xF0) {
    length = 4;
    code_point = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0x80) {
    return 0;
  }
  if (position + length > text.size()) return 0;
  for (std::size_t index = 1; index < length; ++index) {
    const auto next = static_cast<unsigned char>(text[position + index]);
    if ((next & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return base::is_white_space(code_point) ? length : 0;
}

// The decoding and the physical lines under the review's own bounds and words;
// an open quote is read as text, a comment never starting inside it.
constexpr formats::inf::InfDecoding kClosureDecoding{.max_bytes = kMaxInfClosureBytes,
                                                     .size = "INF closure bytes exceed the bound",
                                                     .truncated_utf16 = "Truncated INF UTF-16LE",
                                                     .invalid_utf16 = "Invalid INF UTF-16LE",
                                                     .nul = {},
                                                     .encoding = "Unsupported INF encoding",
                                                     .drop_undecodable_comment_lines = false,
                                                     .control_characters = "INF contains control characters"};
constexpr formats::inf::InfLineLimits kClosureLineLimits{.count = "INF closure line quota exceeded",
                                                         .length = "INF closure line quota exceeded",
                                                         .max_lines = kMaxInfClosureLines,
                                                         .max_line_bytes = kMaxInfClosureLineBytes};

bool is_key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

Result<void> read_section_header(std::string_view text, InfClosure& closure, std::vector<InfLine>*& current) {
  if (text.size() < 2 || text.back() != ']') return fail("Malformed INF section");
  const std::string name = base::ascii_lower(base::trim_white_space(text.substr(1, text.size() - 2)));
  if (name.empty() || name.size() > kMaxInfSectionNameBytes || name.find_first_of("\"%[]") != std::string::npos ||
      closure.section_count >= kMaxInfClosureSections || closure.sections.contains(name)) {
    return fail("Ambiguous or unsupported INF section");
  }
  current = &closure.sections[name];
  ++closure.section_count;
  return {};
}

Result<void> fill_strings(InfClosure& closure) {
  const auto found = closure.sections.find("strings");
  if (found == closure.sections.end()) return {};
  for (const InfLine& line : found->second) {
    auto directive = parse_inf_directive(line.text);
    if (!directive) return fail(directive.error());
    auto fields = split_profile_fields(directive->value);
    if (!fields) return fail(fields.error());
    if (fields->size() != 1) return fail("Ambiguous INF string token");
    if (!closure.strings.emplace(base::ascii_lower(directive->key), std::move(fields->front())).second) {
      return fail("Ambiguous INF string token");
    }
  }
  return {};
}

bool is_forbidden_component(std::string_view component) {
  if (component.empty() || component == "." || component == ".." || component.size() > kMaxArchiveComponentBytes ||
      component.front() == ' ' || component.back() == ' ' || component.back() == '.') {
    return true;
  }
  for (const char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return true;
    if (std::string_view("\"%*:<>?|").find(c) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Result<InfClosure> read_inf_closure(std::string_view bytes) {
  auto text = formats::inf::decode_inf_text(bytes, kClosureDecoding);
  if (!text) return fail(text.error());

  InfClosure closure;
  std::vector<InfLine>* current = nullptr;
  std::uint64_t number = 0;
  auto lines = formats::inf::for_each_inf_line(
      *text,
      [&](std::string_view line) -> Result<void> {
        ++number;
        auto content = formats::inf::strip_inf_comment(line, {});
        if (!content) return fail(content.error());
        if (content->empty()) return {};
        if (content->front() == '[') return read_section_header(*content, closure, current);
        if (current == nullptr) return fail("INF content precedes its section");
        if (content->back() == '\\') return fail("INF line continuation requires separate semantics review");
        current->push_back({.text = std::string(*content), .line = number});
        return {};
      },
      kClosureLineLimits);
  if (!lines) return fail(lines.error());
  if (auto strings = fill_strings(closure); !strings) return fail(strings.error());
  return closure;
}

Result<InfDirective> parse_inf_directive(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return fail("Expected a directive assignment");
  const std::string_view key = base::trim_white_space(text.substr(0, equals));
  if (key.empty() || key.size() > kMaxDirectiveKeyBytes) return fail("Unsupported directive key");
  for (const char c : key) {
    if (!is_key_byte(c)) return fail("Unsupported directive key");
  }
  return InfDirective{.key = std::string(key), .value = std::string(base::trim_white_space(text.substr(equals + 1)))};
}

Result<std::optional<std::string>> find_unique_directive(const InfClosure& closure, std::string_view section,
                                                         std::string_view key) {
  const auto found = closure.sections.find(base::ascii_lower(section));
  if (found == closure.sections.end()) return std::optional<std::string>{};
  std::optional<std::string> value;
  for (const InfLine& line : found->second) {
    auto directive = parse_inf_directive(line.text);
    if (!directive) return fail(directive.error());
    if (!base::equal_ignore_ascii_case(directive->key, key)) continue;
    if (value) return fail("Ambiguous duplicate " + std::string(key) + " in [" + std::string(section) + "]");
    value = std::move(directive->value);
  }
  return value;
}

DirectiveIndex index_section_directives(const InfClosure& closure, std::string_view section) {
  DirectiveIndex index;
  const auto found = closure.sections.find(base::ascii_lower(section));
  if (found == closure.sections.end()) return index;
  index.section_present = true;
  for (const InfLine& line : found->second) {
    auto directive = parse_inf_directive(line.text);
    if (!directive) {
      index.first_error = directive.error().text;
      return index;
    }
    index.values[base::ascii_lower(directive->key)].push_back(std::move(directive->value));
  }
  return index;
}

Result<std::optional<std::string>> find_indexed_directive(const DirectiveIndex& index, std::string_view section,
                                                          std::string_view key) {
  if (!index.section_present) return std::optional<std::string>{};
  if (index.first_error) return fail(*index.first_error);
  const auto found = index.values.find(base::ascii_lower(key));
  if (found == index.values.end()) return std::optional<std::string>{};
  if (found->second.size() > 1) {
    return fail("Ambiguous duplicate " + std::string(key) + " in [" + std::string(section) + "]");
  }
  return std::optional<std::string>(found->second.front());
}

Result<std::vector<std::string>> split_profile_fields(std::string_view value) {
  std::vector<std::string> fields;
  std::size_t position = 0;
  while (true) {
    if (fields.size() == kMaxProfileFields) return fail("INF field count exceeded");
    while (position < value.size()) {
      const std::size_t length = profile_white_space_at(value, position);
      if (length == 0) break;
      position += length;
    }
    if (position < value.size() && value[position] == '"') {
      std::string field;
      ++position;
      bool closed = false;
      while (position < value.size()) {
        if (value[position] == '"') {
          if (position + 1 < value.size() && value[position + 1] == '"') {
            field.push_back('"');
            position += 2;
            continue;
          }
          ++position;
          closed = true;
          break;
        }
        field.push_back(value[position++]);
      }
      if (!closed) return fail("Unterminated quoted INF field");
      while (position < value.size() && value[position] != ',') {
        const std::size_t length = profile_white_space_at(value, position);
        if (length == 0) return fail("Trailing text after a quoted INF field");
        position += length;
      }
      fields.push_back(std::move(field));
    } else {
      const std::size_t comma = value.find(',', position);
      const std::string_view raw =
          value.substr(position, comma == std::string_view::npos ? value.size() - position : comma - position);
      if (raw.find('"') != std::string_view::npos) return fail("Unescaped quote inside INF field");
      fields.emplace_back(base::trim_white_space(raw));
      position += raw.size();
    }
    if (position >= value.size()) return fields;
    ++position;  // the comma
  }
}

namespace {

Result<std::string> expand_tokens(std::string_view text, const std::map<std::string, std::string, std::less<>>& strings,
                                  std::size_t depth, std::size_t& substitutions) {
  if (depth > kMaxInfExpansionDepth) return fail("INF string expansion cycle/depth exceeded");
  std::string out;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t percent = text.find('%', position);
    if (percent == std::string_view::npos) {
      out.append(text.substr(position));
      break;
    }
    out.append(text.substr(position, percent - position));
    if (percent + 1 < text.size() && text[percent + 1] == '%') {
      out.push_back('%');
      position = percent + 2;
    } else {
      const std::size_t close = text.find('%', percent + 1);
      if (close == std::string_view::npos) return fail("Unterminated INF token");
      const std::string_view token = text.substr(percent + 1, close - percent - 1);
      const bool digits = !token.empty() && token.find_first_not_of("0123456789") == std::string_view::npos;
      if (digits) {
        auto dirid = parse_profile_number(token);
        if (!dirid) return fail(dirid.error());
        if (*dirid < 1 || *dirid > kMaxInfDirid) return fail("Unsupported INF dirid token");
        out.append(text.substr(percent, close - percent + 1));
      } else {
        const auto found = strings.find(base::ascii_lower(token));
        if (found == strings.end()) return fail("Unresolved INF string token %" + std::string(token) + "%");
        if (++substitutions > kMaxInfTokenSubstitutions) return fail("INF expanded field limit exceeded");
        auto expanded = expand_tokens(found->second, strings, depth + 1, substitutions);
        if (!expanded) return fail(expanded.error());
        out.append(*expanded);
      }
      position = close + 1;
    }
    if (out.size() > kMaxInfExpandedBytes) return fail("INF expanded field limit exceeded");
  }
  if (out.size() > kMaxInfExpandedBytes) return fail("INF expanded field limit exceeded");
  return out;
}

}  // namespace

Result<std::string> expand_inf_tokens(std::string_view text,
                                      const std::map<std::string, std::string, std::less<>>& strings,
                                      std::size_t depth) {
  std::size_t substitutions = 0;
  return expand_tokens(text, strings, depth, substitutions);
}

Result<std::uint32_t> parse_profile_number(std::string_view text) {
  text = base::trim_white_space(text);
  if (text.starts_with("0x") || text.starts_with("0X")) {
    const std::string_view digits = text.substr(2);
    if (digits.empty()) return fail("Invalid hexadecimal INF value");
    std::uint64_t value = 0;
    for (const char c : digits) {
      if (!base::is_ascii_hex_digit(c)) return fail("Invalid hexadecimal INF value");
      const char lower = base::ascii_lower(c);
      value = value * 16 + static_cast<std::uint64_t>(lower <= '9' ? lower - '0' : lower - 'a' + 10);
      if (value > std::numeric_limits<std::uint32_t>::max()) return fail("Invalid hexadecimal INF value");
    }
    return static_cast<std::uint32_t>(value);
  }
  if (text.empty()) return fail("Unresolved numeric INF value");
  std::uint64_t value = 0;
  bool overflow = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return fail("Unresolved numeric INF value");
    if (!overflow) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      overflow = value > std::numeric_limits<std::uint32_t>::max();
    }
  }
  if (overflow) return fail("Invalid numeric INF value");
  return static_cast<std::uint32_t>(value);
}

Result<void> check_archive_path(std::string_view path, bool single_name) {
  if (path.empty() || path.size() > kMaxArchivePathBytes || path.front() == '/' || path.front() == '\\' ||
      (single_name && path.find_first_of("/\\") != std::string_view::npos)) {
    return fail("INF archive/source path is not a bounded relative name");
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view component =
        path.substr(start, end == std::string_view::npos ? path.size() - start : end - start);
    if (is_forbidden_component(component)) return fail("INF archive/source path contains a forbidden component");
    if (base::is_reserved_device_name(component)) return fail("INF archive/source path is a reserved Windows name");
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

std::string archive_path_key(std::string_view path) {
  std::string key = base::ascii_lower(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

Result<std::optional<std::string>> directive_value(const InfClosure& closure, std::string_view section,
                                                   std::string_view key) {
  auto found = find_unique_directive(closure, section, key);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>{};
  std::string_view value = **found;
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  auto expanded = expand_inf_tokens(value, closure.strings, 0);
  if (!expanded) return fail(expanded.error());
  return std::optional<std::string>(std::move(*expanded));
}

Result<std::vector<std::string>> expand_value_fields(const InfClosure& closure, std::string_view value) {
  auto fields = split_profile_fields(value);
  if (!fields) return fail(fields.error());
  std::size_t total = 0;
  for (std::string& field : *fields) {
    auto expanded = expand_inf_tokens(field, closure.strings, 0);
    if (!expanded) return fail(expanded.error());
    total += expanded->size();
    if (total > kMaxInfExpandedRecordBytes) return fail("INF expanded record exceeds its byte limit");
    field = std::move(*expanded);
  }
  return fields;
}

Result<const std::vector<InfLine>*> section_lines(const InfClosure& closure, std::string_view name) {
  const auto found = closure.sections.find(base::ascii_lower(name));
  if (found == closure.sections.end()) return fail("Referenced section [" + std::string(name) + "] is missing");
  return &found->second;
}

}  // namespace quillet::vendors::nvidia
