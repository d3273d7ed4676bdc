#pragma once

// A local socket's path is limited to 107 bytes, which a per-user data folder deep inside the
// user's profile can pass. Holding the folder open gives every name inside it a short path
// through the process's own descriptor table, so the socket still lies in that private folder.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace quillet::platform {

class SocketFolder {
 public:
  // Holds the existing folder; a link in its place is refused.
  static Result<SocketFolder> hold(const std::filesystem::path& folder);
  SocketFolder(SocketFolder&&) noexcept;
  SocketFolder& operator=(SocketFolder&&) noexcept;
  ~SocketFolder();

  // The short path of a name inside the folder, valid while this object lives.
  std::filesystem::path path_of(std::string_view name) const;

 private:
  struct Held;
  explicit SocketFolder(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace quillet::platform
