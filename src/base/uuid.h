#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::base {

using UuidBytes = std::array<std::uint8_t, 16>;

// Where fresh identifiers come from; tests inject a predictable source.
class UuidSource {
 public:
  virtual ~UuidSource() = default;
  // A random version-4 UUID in canonical lower-case hyphenated form.
  virtual Result<std::string> next_v4() = 0;
};

// Draws 16 bytes from the system's random source (OpenSSL).
class RandomUuidSource final : public UuidSource {
 public:
  Result<std::string> next_v4() override;
};

// Sets the version-4 and RFC 4122 variant bits and formats the canonical text.
std::string format_v4_uuid(UuidBytes bytes);

// True for 36 characters of lower-case hexadecimal with hyphens after the 8th,
// 12th, 16th and 20th digit, whatever the version.
bool has_canonical_uuid_form(std::string_view text);

// True only for the canonical form (36 characters, lower-case hexadecimal,
// hyphens after the 8th, 12th, 16th and 20th digit) of a version-4, RFC 4122 UUID.
bool parse_v4_uuid(std::string_view text);

// A UUID in any of its usual text forms, digits in either case: hyphenated,
// 32 plain digits, braced or as a URN. A review identity that reads as a UUID
// but is not in its canonical form is a stale or forged review, not a typo.
std::optional<UuidBytes> parse_uuid_text(std::string_view text);
// The canonical lower-case hyphenated text of the bytes as they are.
std::string format_uuid(const UuidBytes& bytes);
// The version number of the bytes (4 for a random UUID).
constexpr std::uint8_t uuid_version(const UuidBytes& bytes) { return static_cast<std::uint8_t>(bytes[6] >> 4); }

// The process-wide random source, for code that has no injected one.
UuidSource& system_uuid_source();

}  // namespace quillet::base
