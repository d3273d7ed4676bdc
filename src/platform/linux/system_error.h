#pragma once

#include <expected>
#include <string>

#include "base/result.h"

namespace quillet::platform {

// The system's message for an errno value, as the sentence shown after a colon in
// user-facing texts: "Permission denied (os error 13)."
std::string system_error_text(int errnum);

// The failure value whose text is system_error_text(errnum).
std::unexpected<Error> fail_system(int errnum);

}  // namespace quillet::platform
