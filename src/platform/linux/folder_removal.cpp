#include "platform/folder_removal.h"

#include <unistd.h>

#include <cerrno>

#include "platform/linux/system_error.h"

namespace quillet::platform {

Result<void> remove_empty_folder(const std::filesystem::path& path) {
  // rmdir refuses a link (ENOTDIR) and a folder that still holds anything.
  if (::rmdir(path.c_str()) != 0) {
    return fail_system(errno);
  }
  return {};
}

}  // namespace quillet::platform
