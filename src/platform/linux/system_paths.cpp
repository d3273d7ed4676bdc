#include "platform/system_paths.h"

#include <stdlib.h>

#include <cstddef>

#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {
namespace {

// GetSystemDirectoryW's buffer; a path as long as this is refused like a failed call.
inline constexpr std::size_t kMaxSystemDirectoryUnits = 32'768;

}  // namespace

Result<std::filesystem::path> system_directory() {
  auto root = current_machine_root();
  if (!root) {
    return std::unexpected(root.error());
  }
  std::filesystem::path folder = root->system_directory();
  if (folder.native().size() >= kMaxSystemDirectoryUnits) {
    return fail("The system directory does not fit the system's buffer.");
  }
  return folder;
}

std::filesystem::path temporary_folder() {
  const char* named = ::getenv("TMPDIR");
  return named != nullptr && named[0] != '\0' ? std::filesystem::path(named) : std::filesystem::path("/tmp");
}

}  // namespace quillet::platform
