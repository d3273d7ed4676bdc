/*
 * Works out the user's application-data folders, the system directory and the folder for temporary
 * files. The first two start from the current machine root, asked for at each call, and a failure
 * there is handed back to the caller. The temporary folder depends on the environment alone and
 * has no error result.
 */
#include "platform/system_paths.h"

#include <stdlib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {
namespace {

// GetSystemDirectoryW's buffer; a path as long as this is refused like a failed call.
inline constexpr std::size_t kMaxSystemDirectoryUnits = 32'768;

// The user's profile folder inside the machine root, as the machine's facts name the user.
Result<std::filesystem::path> app_data_directory(std::string_view kind) {
  auto root = current_machine_root();
  if (!root) {
    return std::unexpected(root.error());
  }
  auto facts = root->read_machine();
  if (!facts) {
    return std::unexpected(with_context("Cannot resolve the user's application-data folder: ", facts.error()));
  }
  // The name becomes one folder under Users, so it must be a single path component: with a slash,
  // or as "..", the result would lead elsewhere.
  if (facts->user_name.empty() || facts->user_name.find('/') != std::string::npos || facts->user_name == "." ||
      facts->user_name == "..") {
    return fail("Cannot resolve the user's application-data folder: the machine names no valid user.");
  }
  return root->folder() / "drive_c" / "Users" / facts->user_name / "AppData" / kind;
}

}  // namespace

Result<std::filesystem::path> local_app_data_directory() { return app_data_directory("Local"); }

Result<std::filesystem::path> roaming_app_data_directory() { return app_data_directory("Roaming"); }

Result<std::filesystem::path> system_directory() {
  auto root = current_machine_root();
  if (!root) {
    return std::unexpected(root.error());
  }
  std::filesystem::path folder = root->system_directory();
  // The size counts bytes here, without a terminating zero: 32,767 pass, 32,768 do not.
  if (folder.native().size() >= kMaxSystemDirectoryUnits) {
    return fail("The system directory does not fit the system's buffer.");
  }
  return folder;
}

std::filesystem::path temporary_folder() {
  // An empty TMPDIR counts as unset.
  const char* named = ::getenv("TMPDIR");
  return named != nullptr && named[0] != '\0' ? std::filesystem::path(named) : std::filesystem::path("/tmp");
}

}  // namespace quillet::platform
