#pragma once

// The digests a build pins for the fixed packages it offers. Until the release
// process enters a reviewed file's digest, the build carries zeros in its
// place; no real file has that digest, so a package pinned to it is refused
// before any byte is fetched rather than after the whole of it.

#include <string_view>

#include "base/result.h"

namespace quillet::downloads {

inline constexpr std::string_view kUnknownPinnedDigestText =
    "This version of Quillet Driver does not yet know the reviewed digest of this package, so it cannot verify the "
    "package and does not download it.";

// Whether a hexadecimal digest is the placeholder of one not yet entered: zeros alone.
bool is_placeholder_digest(std::string_view hex);

// Nothing, or the refusal of a package whose pinned digest is a placeholder.
Result<void> check_pinned_digest(std::string_view hex);

}  // namespace quillet::downloads
