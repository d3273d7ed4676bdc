/*
 * Looks at the characters alone, whatever their number, and reports a placeholder as unavailable
 * rather than as a digest mismatch.
 */
#include "downloads/pinned_digest.h"

#include <algorithm>

namespace quillet::downloads {

bool is_placeholder_digest(std::string_view hex) {
  return !hex.empty() && std::ranges::all_of(hex, [](char c) { return c == '0'; });
}

Result<void> check_pinned_digest(std::string_view hex) {
  if (is_placeholder_digest(hex)) return fail(ErrorKind::unavailable, kUnknownPinnedDigestText);
  return {};
}

}  // namespace quillet::downloads
