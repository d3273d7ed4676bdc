#include "platform/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <limits>

#include "platform/linux/native_file.h"
#include "platform/linux/system_error.h"

namespace quillet::platform {

namespace {

// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr std::int64_t kFiletimeEpochOffsetSeconds = 11'644'473'600;
constexpr std::uint64_t kFiletimeUnitsPerSecond = 10'000'000;
constexpr std::uint32_t kNanosecondsPerFiletimeUnit = 100;

}  // namespace

Result<FileIdentity> read_file_identity(const FileHandle& file) {
  struct statx facts {};
  constexpr unsigned kWanted = STATX_INO | STATX_NLINK | STATX_BTIME;
  if (::statx(NativeFile::descriptor(file), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kWanted, &facts) != 0) {
    return fail_system(errno);
  }
  if ((facts.stx_mask & STATX_BTIME) == 0) {
    return fail("The file system does not report the file's creation time, so the file's identity cannot be checked.");
  }
  // Seconds before 1601 have no FILETIME, and the largest FILETIME is about 58,000 years on.
  constexpr std::int64_t kMaxSeconds =
      static_cast<std::int64_t>(std::numeric_limits<std::uint64_t>::max() / kFiletimeUnitsPerSecond) -
      kFiletimeEpochOffsetSeconds - 1;
  const std::int64_t seconds = facts.stx_btime.tv_sec;
  if (seconds < -kFiletimeEpochOffsetSeconds || seconds > kMaxSeconds) {
    return fail("The file's creation time lies outside the range of a Windows file time.");
  }
  const std::uint64_t created =
      static_cast<std::uint64_t>(seconds + kFiletimeEpochOffsetSeconds) * kFiletimeUnitsPerSecond +
      facts.stx_btime.tv_nsec / kNanosecondsPerFiletimeUnit;
  // Linux device numbers have a 12-bit major and a 20-bit minor part, so their
  // usual encoding fits the 32 bits of a volume serial number exactly.
  const auto volume = static_cast<std::uint32_t>(makedev(facts.stx_dev_major, facts.stx_dev_minor));
  return FileIdentity{.volume = volume, .index = facts.stx_ino, .created = created, .link_count = facts.stx_nlink};
}

}  // namespace quillet::platform
