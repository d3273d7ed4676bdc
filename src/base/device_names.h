#pragma once

// The one rule for names Windows takes for a device: every check that judges a
// file or folder name asks it, so that no spelling slips past one of them.

#include <string_view>

namespace quillet::base {

// Whether Windows opens `name` (one file or folder name) as a device whatever
// its extension: CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, and COM or LPT
// with one digit 0 to 9 or a superscript one, two or three, in any letter case,
// with any spaces and dots ending the stem before the extension ("CON .json",
// "nul. .inf").
bool is_reserved_device_name(std::string_view name);

}  // namespace quillet::base
