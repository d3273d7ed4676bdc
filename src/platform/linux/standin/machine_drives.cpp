/*
 * Translates between Windows paths and host paths by treating the "drive_" folders under the
 * current machine root as drive letters. Both directions work on the text of the path and do not
 * check that the file exists, but both ask for the current machine root, which may create it on
 * first use.
 */
#include "platform/linux/standin/machine_drives.h"

#include <cerrno>
#include <system_error>

#include "base/ascii.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/system_error.h"

namespace quillet::platform {
namespace {

// The drive folders of the machine root are "drive_" and a lower-case letter.
inline constexpr std::string_view kDriveFolderPrefix = "drive_";
inline constexpr std::string_view kExtendedLengthPrefix = "\\\\?\\";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Result<std::filesystem::path> drives_folder() {
  auto root = current_machine_root();
  if (!root) {
    return std::unexpected(root.error());
  }
  std::error_code error;
  auto folder = std::filesystem::canonical(root->folder(), error);
  if (error) {
    return fail_system(error.value(), "Cannot resolve the machine root: ");
  }
  return folder;
}

}  // namespace

// The root is resolved through its links before the comparison, so the host path has to be a
// resolved one as well. With the root at /m, "/m/drive_c/Windows/INF" becomes "C:\Windows\INF",
// and "/m/drive_c" alone becomes "C:\".
Result<std::string> windows_path_of(const std::filesystem::path& host_path) {
  auto drives = drives_folder();
  if (!drives) {
    return std::unexpected(drives.error());
  }
  const std::filesystem::path relative = host_path.lexically_normal().lexically_relative(*drives);
  auto part = relative.begin();
  const std::string drive = part == relative.end() ? std::string() : part->string();
  if (drive.size() != kDriveFolderPrefix.size() + 1 || !drive.starts_with(kDriveFolderPrefix) ||
      !is_ascii_letter(drive.back())) {
    return fail("The path " + host_path.string() + " is not on one of the machine's drives.");
  }
  std::string windows{base::ascii_upper(drive.back()), ':', '\\'};
  // The drive part already ends in a backslash, so the first name is added without one.
  bool first = true;
  for (++part; part != relative.end(); ++part) {
    const std::string name = part->string();
    if (name.empty() || name == "." || name.find('\\') != std::string::npos) {
      continue;
    }
    if (!first) {
      windows += '\\';
    }
    windows += name;
    first = false;
  }
  return windows;
}

Result<std::filesystem::path> host_path_of(std::string_view windows_path) {
  if (windows_path.starts_with(kExtendedLengthPrefix)) {
    windows_path.remove_prefix(kExtendedLengthPrefix.size());
  }
  // A drive-relative path such as "C:notes" and a network path both fail here, with the same error
  // as a file that is not there.
  if (windows_path.size() < 3 || !is_ascii_letter(windows_path[0]) || windows_path[1] != ':' ||
      (windows_path[2] != '\\' && windows_path[2] != '/')) {
    return fail_system(ENOENT);
  }
  auto root = current_machine_root();
  if (!root) {
    return std::unexpected(root.error());
  }
  std::filesystem::path host = root->folder() / (std::string(kDriveFolderPrefix) + base::ascii_lower(windows_path[0]));
  std::string_view rest = windows_path.substr(3);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\\/");
    const std::string_view name = rest.substr(0, end);
    // Doubled or trailing separators give empty names, which are skipped: "C:\a\\b\" leads to
    // drive_c/a/b.
    if (!name.empty()) {
      host /= std::string(name);
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return host;
}

}  // namespace quillet::platform
