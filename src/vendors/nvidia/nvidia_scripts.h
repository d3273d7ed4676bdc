#pragma once

// The source's own PowerShell script, built into its library byte for byte.

#include <span>
#include <string_view>

#include "windows_services/embedded_scripts.h"

namespace quillet::vendors::nvidia {

// The read-only preflight of one install profile, with the shared preflight functions in front.
std::string_view nvidia_preflight_script();

std::span<const windows_services::EmbeddedScript> embedded_scripts();

}  // namespace quillet::vendors::nvidia
