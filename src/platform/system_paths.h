#pragma once

// The folders Windows names for the program.

#include <filesystem>

#include "base/result.h"

namespace quillet::platform {

// GetSystemDirectoryW: the machine's System32 folder.
Result<std::filesystem::path> system_directory();

// The process's temporary folder, as GetTempPathW gives it.
std::filesystem::path temporary_folder();

}  // namespace quillet::platform
