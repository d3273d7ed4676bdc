#pragma once

// The process's environment block.

#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

// GetEnvironmentVariableW: the variable's value as it was set, or nothing when
// it is not set.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace quillet::platform
