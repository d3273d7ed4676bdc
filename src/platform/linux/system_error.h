#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::platform {

// The system's message for an errno value, as the sentence shown after a colon in
// user-facing texts: "Permission denied (os error 13)."
std::string system_error_text(int errnum);

// The kind a failure with this errno value has: mostly I/O, but a missing file is
// not found and a lock held elsewhere is busy, so callers can tell them apart.
ErrorKind system_error_kind(int errnum);

// The failure value whose text is prefix + system_error_text(errnum), with the
// errno value as its code.
std::unexpected<Error> fail_system(int errnum, std::string_view prefix = {});

}  // namespace quillet::platform
