#pragma once

#include <string_view>

namespace quillet::base {

// The one place the program's version is written; the configuration, the
// diagnostics and the updater all read it from here.
inline constexpr std::string_view kApplicationVersion = "2.0.4";

}  // namespace quillet::base
