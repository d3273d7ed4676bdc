#pragma once

// Who the running process is.

namespace quillet::platform {

// Whether the process runs with the system's unrestricted account (root on Linux), where the web
// view's own sandbox cannot start.
bool process_is_superuser();

}  // namespace quillet::platform
