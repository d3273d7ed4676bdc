#include "platform/cache_directory.h"

#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/linux/system_error.h"

namespace quillet::platform {
namespace {

constexpr std::string_view kNotAbsoluteText = "The cache directory must be absolute.";
constexpr std::string_view kLinkOrNonDirectoryText = "The cache path contains a link or non-directory.";
constexpr std::string_view kCannotCreatePrefix = "Cannot create package cache: ";

// The folders hold the user's own records; no other account needs to list them.
constexpr mode_t kCreatedFolderMode = 0700;

// Windows refuses a directory that carries a reparse point without the
// name-surrogate bit (one that stores data but redirects nowhere) with a text of
// its own. Linux directories carry no such data: a component is either a real
// directory, a symbolic link (the name surrogate) or some other file, and both of
// the latter get the same refusal.
Result<void> check_component(const std::filesystem::path& component) {
  struct stat seen {};
  // A component that cannot be looked at, a missing one above all, is left to the
  // creation step, which reports a real problem with the system's own text.
  if (::lstat(component.c_str(), &seen) != 0 || S_ISDIR(seen.st_mode)) {
    return {};
  }
  return fail(std::string(kLinkOrNonDirectoryText));
}

Result<void> create_missing_components(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const std::filesystem::path& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), kCreatedFolderMode) != 0 && errno != EEXIST) {
      return fail_system(errno, kCannotCreatePrefix);
    }
  }
  return {};
}

}  // namespace

Result<void> check_cache_path_components(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) {
    return fail(std::string(kNotAbsoluteText));
  }
  for (std::filesystem::path component = folder;; component = component.parent_path()) {
    if (auto checked = check_component(component); !checked) {
      return checked;
    }
    if (component == component.parent_path()) {
      break;
    }
  }
  return create_missing_components(folder);
}

}  // namespace quillet::platform
