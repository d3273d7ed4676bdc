#pragma once

#include <filesystem>

#include "base/result.h"

namespace quillet::platform {

// Whether the folder (or, while it is missing, the folder it would be made in)
// lies on a local drive, fixed or removable as GetDriveTypeW answers, rather
// than on a network share or a file system that may lead to one.
Result<bool> is_on_local_drive(const std::filesystem::path& folder);

}  // namespace quillet::platform
