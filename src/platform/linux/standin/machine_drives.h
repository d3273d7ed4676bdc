#pragma once

// The machine's drives are folders of the machine root: "drive_c" is drive C:.
// Only the stand-in turns a Windows path into the host path that holds it.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::platform {

// The Windows path of a host path on one of the machine's drives, and back.
Result<std::string> windows_path_of(const std::filesystem::path& host_path);
Result<std::filesystem::path> host_path_of(std::string_view windows_path);

}  // namespace quillet::platform
