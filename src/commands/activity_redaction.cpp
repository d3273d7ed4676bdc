#include "commands/activity_redaction.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/uuid.h"
#include "catalog_readers/pattern.h"
#include "hardware_queries/hardware_id.h"

namespace quillet::commands {
namespace {

struct RedactionRuleText {
  std::string_view category;
  std::string_view pattern;
  std::string_view replacement;
};

// In this order: a path rule must not see the address a URL rule already took,
// and the generic token rules come last so that the named forms keep their category.
constexpr std::array<RedactionRuleText, 14> kRedactionRuleTexts{{
    {"private-key", R"((?s)-----BEGIN [A-Z ]*PRIVATE KEY-----.*?-----END [A-Z ]*PRIVATE KEY-----)",
     "[redacted-private-key]"},
    {"credential-or-identity",
     R"RE((?im)\b(?:authorization|proxy-authorization|password|passwd|pwd|(?:access[_ -]?|refresh[_ -]?|id[_ -]?)?token|api[_ -]?key|client[_ -]?secret|secret|cookie|set-cookie|session(?:id|[_ -]id)?|license[_ -]?key|serial(?:number|[_ -]number)?|machine[_ -]?name|computer[_ -]?name|user[_ -]?name|ip[_ -]?address)\s*["']?\s*[:=]\s*(?:"(?:\\.|[^"\\\r\n])*"|'(?:\\.|[^'\\\r\n])*'|[^,;\r\n]+))RE",
     "[redacted-credential-or-identity]"},
    {"credential", R"((?i)\b(?:Bearer|Basic)\s+[A-Za-z0-9_./+=-]+)", "[redacted-credential]"},
    {"url", R"RE((?i)\b[a-z][a-z0-9+.-]{1,15}://[^\s<>"']+)RE", "[redacted-url]"},
    {"email", R"([\p{L}\p{N}._%+\-]+@[\p{L}\p{N}.\-]+\.[\p{L}]{2,})", "[redacted-email]"},
    // Its pattern is made from the Windows bus enumerators (device_id_pattern).
    {"device-id", {}, "[redacted-device-id]"},
    {"path", R"RE((?i)(?:\b[a-z]:[\\/]|\\\\|//|%[a-z][a-z0-9_]*%[\\/])[^\r\n"'<>|]+)RE", "[redacted-path]"},
    {"path", R"RE((?m)(^|[\s("'=])/(?:[^\r\n"'<>|]+))RE", "${1}[redacted-path]"},
    {"network-id", R"((?i)\b[0-9a-f]{2}(?:[:-][0-9a-f]{2}){5}\b)", "[redacted-network-id]"},
    {"identifier", R"((?i)\{?[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\}?)",
     "[redacted-identifier]"},
    // Published secret-key prefixes (with their live, test and project markers) and the
    // personal, OAuth, user-to-server, server-to-server, refresh and fine-grained tokens
    // of the code-hosting services.
    {"credential",
     R"((?i)\b(?:(?:sk|rk|pk)[_-](?:(?:live|test|proj)[_-])?|gh[pousr]_|github_pat_|glpat-|glrt-|gloas-)[A-Za-z0-9_-]{12,}\b)",
     "[redacted-credential]"},
    // Cloud access-key identifiers.
    {"credential", R"(\bAKIA[A-Z0-9]{16}\b)", "[redacted-credential]"},
    {"credential", R"(\b[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)", "[redacted-credential]"},
    {"opaque-value", R"([A-Za-z0-9_+=/-]{48,})", "[redacted-opaque-value]"},
}};

// A Windows bus enumerator, its backslash and the rest of the device ID.
std::string device_id_pattern() {
  std::string pattern = R"RE((?i)\b(?:)RE";
  std::string_view separator;
  for (const std::string_view enumerator : hardware_queries::kDeviceEnumerators) {
    pattern += separator;
    pattern += enumerator;
    separator = "|";
  }
  return pattern + R"RE()\\[^\s"'<>|,;]+)RE";
}

// The extraction runs the rules before the first identifier rule: GUIDs and tokens stay for its searches.
constexpr std::size_t kRulesBeforeIdentifiers = 9;

constexpr std::string_view kOperationIdPattern =
    R"((?i)\boperation(?:[_ -]?id)?\s*[:=#]?\s*([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\b)";
// Group 1 is a written HRESULT, group 2 a decimal code after its label.
constexpr std::string_view kResultCodePattern =
    R"((?i)\b0x([0-9a-f]{8})\b|\b(?:hresult|h_result|win32(?: error)?|error code)\s*[:=]?\s*(-?[0-9]{1,10})\b)";
constexpr std::string_view kPackageSha256Pattern = R"((?i)\bSHA-?256\s*[:=]\s*([0-9a-f]{64})\b)";

struct RedactionRule {
  std::string_view category;
  catalog_readers::Pattern pattern;
  std::string_view replacement;
};

struct CompiledPatterns {
  std::vector<RedactionRule> rules;
  catalog_readers::Pattern operation_ids;
  catalog_readers::Pattern result_codes;
  catalog_readers::Pattern package_sha256;
};

// The patterns are fixed: one that does not compile is a defect of this file, which the tests show at once.
catalog_readers::Pattern compile_fixed(std::string_view expression) {
  auto pattern = catalog_readers::Pattern::compile(expression);
  if (!pattern) {
    std::fprintf(stderr, "A fixed activity export pattern does not compile: %s\n", pattern.error().text.c_str());
    std::abort();
  }
  return std::move(*pattern);
}

// Compiled once; other threads wait for the first and share the result read-only.
const CompiledPatterns& compiled_patterns() {
  static const CompiledPatterns compiled = [] {
    std::vector<RedactionRule> rules;
    for (const RedactionRuleText& rule : kRedactionRuleTexts) {
      const std::string pattern = rule.pattern.empty() ? device_id_pattern() : std::string(rule.pattern);
      rules.push_back({rule.category, compile_fixed(pattern), rule.replacement});
    }
    return CompiledPatterns{std::move(rules), compile_fixed(kOperationIdPattern), compile_fixed(kResultCodePattern),
                            compile_fixed(kPackageSha256Pattern)};
  }();
  return compiled;
}

bool is_filtered_character(char32_t c) {
  return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The text without the invisible and control characters that could hide what a reader sees;
// tab and line feed stay. The text is valid UTF-8, as every history entry is.
std::string filter_characters(std::string_view text, bool& removed) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
      c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    if (is_filtered_character(c)) {
      removed = true;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

// A search the matcher cannot finish lists nothing: the values are a convenience beside the redacted text.
std::vector<catalog_readers::Pattern::Groups> matches_of(const catalog_readers::Pattern& pattern,
                                                         std::string_view text) {
  return pattern.match_all(text).value_or(std::vector<catalog_readers::Pattern::Groups>{});
}

void sort_unique(std::vector<std::string>& values) {
  std::ranges::sort(values);
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

std::string result_code_text(std::uint32_t value) {
  std::array<char, 11> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "0x%08X", static_cast<unsigned>(value));
  return buffer.data();
}

// A decimal code taken as a 32-bit value: negatives as their two's complement.
std::optional<std::uint32_t> decimal_result_code(std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (value < -2'147'483'648LL || value > 4'294'967'295LL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

SanitizedText sanitize_activity_text(std::string_view text) {
  const SanitizedText oversize{std::string(kOversizeTextMarker), {std::string(kOversizeTextCategory)}};
  if (text.size() > kMaxRedactedTextBytes) return oversize;
  SanitizedText sanitized;
  bool removed = false;
  sanitized.text = filter_characters(text, removed);
  if (removed) sanitized.categories.emplace_back(kControlCharactersCategory);
  for (const RedactionRule& rule : compiled_patterns().rules) {
    auto replaced = rule.pattern.replace_all(sanitized.text, rule.replacement);
    // A text the matcher cannot finish within its limits is not shown at all: leaving it
    // unredacted would let the one text the rules could not examine leave the PC.
    if (!replaced) return oversize;
    if (*replaced == sanitized.text) continue;
    sanitized.text = std::move(*replaced);
    sanitized.categories.emplace_back(rule.category);
  }
  sort_unique(sanitized.categories);
  return sanitized;
}

ExtractedIdentifiers extract_activity_identifiers(std::string_view text) {
  ExtractedIdentifiers found;
  if (text.size() > kMaxRedactedTextBytes) return found;
  bool removed = false;
  std::string current = filter_characters(text, removed);
  const CompiledPatterns& compiled = compiled_patterns();
  for (std::size_t rule = 0; rule < kRulesBeforeIdentifiers; ++rule) {
    auto replaced = compiled.rules[rule].pattern.replace_all(current, compiled.rules[rule].replacement);
    if (!replaced) return {};
    current = std::move(*replaced);
  }
  for (const catalog_readers::Pattern::Groups& groups : matches_of(compiled.operation_ids, current)) {
    if (auto id = canonical_uuid_text(groups[0].value_or(""))) found.operation_ids.push_back(std::move(*id));
  }
  for (const catalog_readers::Pattern::Groups& groups : matches_of(compiled.result_codes, current)) {
    std::optional<std::uint32_t> value;
    if (groups[1]) {
      value = decimal_result_code(*groups[1]);
    } else if (groups[0]) {
      std::uint32_t written = 0;
      std::from_chars(groups[0]->data(), groups[0]->data() + groups[0]->size(), written, 16);
      value = written;
    }
    if (value) found.result_codes.push_back(result_code_text(*value));
  }
  for (const catalog_readers::Pattern::Groups& groups : matches_of(compiled.package_sha256, current)) {
    std::string digest(groups[0].value_or(""));
    std::ranges::transform(digest, digest.begin(), [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c; });
    found.package_sha256.push_back(std::move(digest));
  }
  sort_unique(found.operation_ids);
  sort_unique(found.result_codes);
  sort_unique(found.package_sha256);
  return found;
}

std::optional<std::string> canonical_uuid_text(std::string_view text) {
  if (!base::has_canonical_uuid_form(text) || text == "00000000-0000-0000-0000-000000000000") return std::nullopt;
  return std::string(text);
}

}  // namespace quillet::commands
