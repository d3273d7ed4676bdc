#pragma once

// The install-profile review's own strict INF reader, kept apart from the
// general INF lexer on purpose: the review must never guess, so every construct
// this reader does not model is refused with a fixed text instead of being read
// leniently. The value operations the review uses on top of it live here too.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet::vendors::nvidia {

// The bounds that keep every step linear and the memory of a hostile file small.
inline constexpr std::size_t kMaxInfClosureBytes = 16'777'216;
inline constexpr std::size_t kMaxInfClosureLineBytes = 65'536;
inline constexpr std::size_t kMaxInfClosureLines = 262'144;
inline constexpr std::size_t kMaxInfClosureSections = 16'384;
inline constexpr std::size_t kMaxInfSectionNameBytes = 255;
inline constexpr std::size_t kMaxDirectiveKeyBytes = 255;
inline constexpr std::size_t kMaxProfileFields = 4'096;
inline constexpr std::size_t kMaxInfExpansionDepth = 8;
inline constexpr std::size_t kMaxInfExpandedBytes = 65'536;
// Strings that expand to nothing never reach the byte bound, so the number of
// substitutions in one expansion is bounded too; nested empty strings would
// otherwise multiply at every level.
inline constexpr std::size_t kMaxInfTokenSubstitutions = 65'536;
inline constexpr std::size_t kMaxInfExpandedRecordBytes = 65'536;
inline constexpr std::size_t kMaxArchivePathBytes = 1'024;
inline constexpr std::size_t kMaxArchiveComponentBytes = 255;
inline constexpr std::uint32_t kMaxInfDirid = 65'535;

struct InfLine {
  // Without its comment, trimmed, never empty.
  std::string text{};
  // 1-based; blank and comment lines count.
  std::uint64_t line = 0;
};

struct InfClosure {
  // Keyed by the ASCII-lowercased section name.
  std::map<std::string, std::vector<InfLine>, std::less<>> sections{};
  std::size_t section_count = 0;
  // Keyed by the ASCII-lowercased key; values unquoted, not yet expanded.
  std::map<std::string, std::string, std::less<>> strings{};
};

struct InfDirective {
  // As written.
  std::string key{};
  std::string value{};
};

Result<InfClosure> read_inf_closure(std::string_view bytes);

Result<InfDirective> parse_inf_directive(std::string_view text);

// Nothing when the section or the key is absent; keys compare ignoring ASCII case.
Result<std::optional<std::string>> find_unique_directive(const InfClosure& closure, std::string_view section,
                                                         std::string_view key);

// One section's directives read once, so that many unique lookups in a large
// section stay linear; the lookups answer exactly as find_unique_directive.
struct DirectiveIndex {
  bool section_present = false;
  // The first line that is no directive fails every lookup.
  std::optional<std::string> first_error{};
  // Lowercased key to its values, in file order.
  std::map<std::string, std::vector<std::string>, std::less<>> values{};
};

DirectiveIndex index_section_directives(const InfClosure& closure, std::string_view section);

Result<std::optional<std::string>> find_indexed_directive(const DirectiveIndex& index, std::string_view section,
                                                          std::string_view key);

Result<std::vector<std::string>> split_profile_fields(std::string_view value);

// Callers pass depth 0.
Result<std::string> expand_inf_tokens(std::string_view text,
                                      const std::map<std::string, std::string, std::less<>>& strings,
                                      std::size_t depth);

Result<std::uint32_t> parse_profile_number(std::string_view text);

Result<void> check_archive_path(std::string_view path, bool single_name);

// Backslashes as slashes, ASCII-lowercased.
std::string archive_path_key(std::string_view path);

// The unique directive's value unquoted at both ends and expanded.
Result<std::optional<std::string>> directive_value(const InfClosure& closure, std::string_view section,
                                                   std::string_view key);

Result<std::vector<std::string>> expand_value_fields(const InfClosure& closure, std::string_view value);

Result<const std::vector<InfLine>*> section_lines(const InfClosure& closure, std::string_view name);

}  // namespace quillet::vendors::nvidia
