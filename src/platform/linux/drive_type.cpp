#include "platform/drive_type.h"

#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/linux/system_error.h"

namespace quillet::platform {
namespace {

// The file systems whose data lives on another machine: NFS, SMB and CIFS (both
// dialects), AFS, Coda, NCP, 9P, Ceph, and FUSE, whose daemon may reach anywhere.
constexpr std::array<unsigned long, 10> kRemoteFileSystems{
    0x6969, 0x517B, 0xFF534D42, 0xFE534D42, 0x5346414F, 0x73757245, 0x564C, 0x01021997, 0x00C36400, 0x65735546,
};

}  // namespace

Result<bool> is_on_local_drive(const std::filesystem::path& folder) {
  // The drive is that of the nearest folder that exists, as a Windows path's
  // drive root exists whether or not the folder below it does.
  struct statfs seen {};
  std::filesystem::path existing = folder;
  while (::statfs(existing.c_str(), &seen) != 0) {
    if (errno != ENOENT || existing == existing.parent_path()) return fail_system(errno);
    existing = existing.parent_path();
  }
  const auto type = static_cast<unsigned long>(seen.f_type);
  return std::find(kRemoteFileSystems.begin(), kRemoteFileSystems.end(), type) == kRemoteFileSystems.end();
}

}  // namespace quillet::platform
