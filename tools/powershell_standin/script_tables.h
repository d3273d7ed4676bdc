#pragma once

// The tables of every library that embeds scripts, collected when the build is configured.

#include <span>

#include "windows_services/embedded_scripts.h"

namespace quillet::standin {

std::span<const std::span<const windows_services::EmbeddedScript>> script_tables();

}  // namespace quillet::standin
