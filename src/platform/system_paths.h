#pragma once

// The folders Windows names for the program.

#include <filesystem>

#include "base/result.h"

namespace quillet::platform {

// GetSystemDirectoryW: the machine's System32 folder.
Result<std::filesystem::path> system_directory();

// SHGetKnownFolderPath with FOLDERID_LocalAppData and FOLDERID_RoamingAppData: the signed-in
// user's own application-data folders, which may not exist yet.
Result<std::filesystem::path> local_app_data_directory();
Result<std::filesystem::path> roaming_app_data_directory();

// The process's temporary folder, as GetTempPathW gives it.
std::filesystem::path temporary_folder();

}  // namespace quillet::platform
