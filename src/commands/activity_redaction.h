#pragma once

// The text machinery of the activity export: free texts pass a fixed table of
// redaction rules before they leave the PC, and the operation identifiers,
// result codes and SHA-256 values a text states are lifted out first so that
// these facts survive the redaction.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::commands {

// A longer title or detail is not examined at all: the rules' work stays bounded.
inline constexpr std::size_t kMaxRedactedTextBytes = 8'192;
inline constexpr std::string_view kOversizeTextMarker = "[omitted: text exceeds the safe export limit]";
inline constexpr std::string_view kOversizeTextCategory = "oversize-text";
inline constexpr std::string_view kControlCharactersCategory = "control-characters";

struct SanitizedText {
  std::string text;
  // Sorted by byte value, without repeats.
  std::vector<std::string> categories;
};

struct ExtractedIdentifiers {
  // Each sorted by byte value, without repeats.
  std::vector<std::string> operation_ids;
  std::vector<std::string> result_codes;
  std::vector<std::string> package_sha256;
};

SanitizedText sanitize_activity_text(std::string_view text);
ExtractedIdentifiers extract_activity_identifiers(std::string_view text);
// The text when it is a UUID in hyphenated lower case other than the nil UUID.
std::optional<std::string> canonical_uuid_text(std::string_view text);

}  // namespace quillet::commands
