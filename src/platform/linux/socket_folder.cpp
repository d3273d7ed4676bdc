/*
 * Keeps a folder open by descriptor and builds paths through /proc/self/fd, so they work in this
 * process while the object lives.
 */
#include "platform/socket_folder.h"

#include <fcntl.h>

#include <string>

#include "platform/linux/unique_fd.h"

namespace quillet::platform {

struct SocketFolder::Held {
  UniqueFd folder;
};

SocketFolder::SocketFolder(std::unique_ptr<Held> held) : held_(std::move(held)) {}
SocketFolder::SocketFolder(SocketFolder&&) noexcept = default;
SocketFolder& SocketFolder::operator=(SocketFolder&&) noexcept = default;
SocketFolder::~SocketFolder() = default;

Result<SocketFolder> SocketFolder::hold(const std::filesystem::path& folder) {
  UniqueFd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!held.valid()) return fail_system(errno, "Cannot open the folder " + folder.string() + ": ");
  return SocketFolder(std::make_unique<Held>(Held{std::move(held)}));
}

// With descriptor 7, "a.sock" becomes "/proc/self/fd/7/a.sock"; the path still reaches the held
// folder after a rename, and its length does not depend on the folder's depth.
std::filesystem::path SocketFolder::path_of(std::string_view name) const {
  return std::filesystem::path("/proc/self/fd") / std::to_string(held_->folder.get()) / name;
}

}  // namespace quillet::platform
