/*
 * Converts paths between host and Windows forms by forwarding each call unchanged, so failures
 * reach the caller as they are.
 */
#include "platform/windows_paths.h"

#include "platform/linux/standin/machine_drives.h"

namespace quillet::platform {

Result<std::string> full_windows_path(const std::filesystem::path& path) { return windows_path_of(path); }

Result<std::filesystem::path> file_path_of(std::string_view windows_path) { return host_path_of(windows_path); }

}  // namespace quillet::platform
