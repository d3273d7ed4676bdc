/*
 * Sorts operation identities into canonical, readable but not canonical, and unreadable, and turns
 * canonical GUID text into bytes. An operation identity first meets the lenient spelling check and
 * then the strict version-4 check, so that each refusal gets its own message. Boot identities take
 * the other path, through parse_canonical_uuid.
 */
#include "model/operations/operation_identity.h"

#include <string>

#include "base/ascii.h"
#include "base/uuid.h"

namespace quillet::model {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kSimpleLength = 32;
constexpr std::size_t kHyphenatedLength = 36;

// Zero-based places in the 8-4-4-4-12 form: the first hyphen follows 8 digits, and the next is at
// 8 + 1 + 4 = 13.
bool is_hyphen_position(std::size_t at) { return at == 8 || at == 13 || at == 18 || at == 23; }

// The spellings that a lenient UUID reader accepts: 32 digits, the hyphenated
// 36 characters, either in braces or after "urn:uuid:", digits in either case.
bool reads_as_uuid(std::string_view text) {
  // The size test comes first because front() and back() need a non-empty view. Braces take only
  // the hyphenated form, 38 characters in all.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
    if (text.size() != kHyphenatedLength) {
      return false;
    }
  } else if (text.starts_with(kUrnPrefix)) {
    text.remove_prefix(kUrnPrefix.size());
    if (text.size() != kHyphenatedLength) {
      return false;
    }
  }
  if (text.size() == kSimpleLength) {
    for (char c : text) {
      if (!base::is_ascii_hex_digit(c)) {
        return false;
      }
    }
    return true;
  }
  if (text.size() != kHyphenatedLength) {
    return false;
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_hyphen_position(at) ? text[at] != '-' : !base::is_ascii_hex_digit(text[at])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_canonical_operation_identity(std::string_view text) { return base::parse_v4_uuid(text); }

IdentityForm operation_identity_form(std::string_view text) {
  if (!reads_as_uuid(text)) {
    return IdentityForm::unreadable;
  }
  return is_canonical_operation_identity(text) ? IdentityForm::canonical : IdentityForm::non_canonical;
}

Result<void> check_operation_identity(std::string_view text) {
  switch (operation_identity_form(text)) {
    case IdentityForm::canonical: return {};
    case IdentityForm::non_canonical: return fail(kNonCanonicalOperationIdentity);
    case IdentityForm::unreadable: break;
  }
  return fail(kInvalidOperationIdentity);
}

std::optional<base::UuidBytes> parse_canonical_uuid(std::string_view text) {
  if (!base::has_canonical_uuid_form(text)) return std::nullopt;
  base::UuidBytes bytes{};
  // Counts hex digits without hyphens, so digits 0 to 31 fill bytes 0 to 15.
  std::size_t digit = 0;
  for (char c : text) {
    if (c == '-') continue;
    // Subtracting 'a' is enough because the form check has already ruled out upper case.
    const int value = c <= '9' ? c - '0' : c - 'a' + 10;
    // The first digit of a pair is the high half: "3f" gives 0x30, then 0x3f.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  if (bytes == base::UuidBytes{}) return std::nullopt;
  return bytes;
}

// A boot identity is any GUID Windows gives, so no version is required.
bool is_canonical_boot_id(std::string_view text) { return parse_canonical_uuid(text).has_value(); }

}  // namespace quillet::model
