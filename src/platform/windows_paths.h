#pragma once

// Every file has one Windows path ("C:\Program Files\Maker\app.exe"): the path
// that Windows shows, records in the registry and checks ownership by. The file
// calls of this program take a std::filesystem::path; on Windows that is the
// same path, and these two calls change only its form.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::platform {

// GetFullPathNameW: the full Windows path of a path that the file calls take.
Result<std::string> full_windows_path(const std::filesystem::path& path);

// The path that the file calls take for a full Windows path.
Result<std::filesystem::path> file_path_of(std::string_view windows_path);

}  // namespace quillet::platform
