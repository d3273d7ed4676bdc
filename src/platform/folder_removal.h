#pragma once

#include <filesystem>

#include "base/result.h"

namespace quillet::platform {

// RemoveDirectoryW: removes an empty folder, never following a link at its name.
Result<void> remove_empty_folder(const std::filesystem::path& path);

}  // namespace quillet::platform
