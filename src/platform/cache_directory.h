#pragma once

#include <filesystem>

#include "base/result.h"

namespace quillet::platform {

// The rule for the application-data folder: the path must be absolute, every
// existing component of it a real directory (no symbolic link, no file), and the
// missing components are then created.
Result<void> check_cache_path_components(const std::filesystem::path& folder);

}  // namespace quillet::platform
