#pragma once

#include <string_view>

namespace quillet::platform {

// Names the calling thread for debuggers and the system's process listings
// (at most 15 bytes are kept).
void name_current_thread(std::string_view name);

}  // namespace quillet::platform
