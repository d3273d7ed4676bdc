#include "platform/boot_session.h"

#include <time.h>

#include <ctime>

#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {
namespace {

// STATUS_UNSUCCESSFUL: what the call answers when the machine gives no record.
constexpr std::int32_t kStatusUnsuccessful = static_cast<std::int32_t>(0xC0000001u);
constexpr std::size_t kIdentifierBytes = 16;
constexpr std::size_t kFirmwareTypeOffset = 16;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// The kernel is the machine root's: its boot environment record answers.
std::expected<BootEnvironmentAnswer, BootQueryGap> query_boot_environment() {
  BootEnvironmentAnswer answer;
  auto root = current_machine_root();
  auto environment = root ? root->read_boot_environment() : std::unexpected(root.error());
  if (!environment || environment->boot_identifier.size() != 2 * kIdentifierBytes) {
    answer.status = kStatusUnsuccessful;
    return answer;
  }
  if (!environment->ntdll_loaded) return std::unexpected(BootQueryGap::ntdll_not_loaded);
  if (!environment->query_exported) return std::unexpected(BootQueryGap::query_not_exported);
  for (std::size_t at = 0; at < kIdentifierBytes; ++at) {
    const int high = hex_value(environment->boot_identifier[2 * at]);
    const int low = hex_value(environment->boot_identifier[2 * at + 1]);
    if (high < 0 || low < 0) {
      answer.status = kStatusUnsuccessful;
      return answer;
    }
    answer.record[at] = static_cast<std::uint8_t>(high * 16 + low);
  }
  for (std::size_t at = 0; at < 4; ++at) {
    answer.record[kFirmwareTypeOffset + at] = static_cast<std::uint8_t>(environment->firmware_type >> (8 * at));
  }
  answer.status = environment->status;
  answer.returned_length = environment->returned_length;
  return answer;
}

// The machine root's boot began when its record says; a root that names no
// start runs since the host's own boot.
std::uint64_t milliseconds_since_boot() {
  auto root = current_machine_root();
  auto environment = root ? root->read_boot_environment() : std::unexpected(root.error());
  if (environment && environment->started_at) {
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    return now > *environment->started_at ? (now - *environment->started_at) * 1000 : 0;
  }
  timespec since_boot{};
  ::clock_gettime(CLOCK_BOOTTIME, &since_boot);
  return static_cast<std::uint64_t>(since_boot.tv_sec) * 1000 +
         static_cast<std::uint64_t>(since_boot.tv_nsec) / 1'000'000;
}

}  // namespace quillet::platform
