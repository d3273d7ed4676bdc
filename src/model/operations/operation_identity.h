#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/uuid.h"

namespace quillet::model {

inline constexpr std::string_view kInvalidOperationIdentity = "The operation identity is invalid.";
inline constexpr std::string_view kNonCanonicalOperationIdentity = "The operation requires a canonical random UUID.";

// True only for a random version-4 UUID with the RFC 4122 variant in canonical
// lower-case hyphenated form: the only form that may name a protected folder,
// so two spellings of one UUID can never reach two folders.
bool is_canonical_operation_identity(std::string_view text);

enum class IdentityForm { canonical, non_canonical, unreadable };

// Which of the forms below the text has, for boundaries that answer their own refusals.
IdentityForm operation_identity_form(std::string_view text);

// Tells the two refusals apart: text that no UUID reader would take is invalid;
// a UUID in another spelling (upper case, braces, "urn:uuid:", no hyphens) or of
// another version or variant is not canonical.
Result<void> check_operation_identity(std::string_view text);

// The 16 bytes of a GUID in its one canonical spelling (36 lower-case
// characters in 8-4-4-4-12 groups), whatever its version; nothing for any other
// spelling and for the nil GUID, so two texts of one value never both pass.
std::optional<base::UuidBytes> parse_canonical_uuid(std::string_view text);

// A boot identity as Windows gives it: any non-nil GUID in lower-case 8-4-4-4-12 form.
bool is_canonical_boot_id(std::string_view text);

}  // namespace quillet::model
