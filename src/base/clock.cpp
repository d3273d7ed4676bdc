#include "base/clock.h"

#include <thread>

namespace quillet::base {

std::uint64_t SystemWallClock::now_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 reads as the epoch rather than wrapping to a far future.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::chrono::nanoseconds SystemMonotonicClock::now() { return std::chrono::steady_clock::now().time_since_epoch(); }

void ThreadSleeper::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

std::uint64_t ManualClock::now_unix_seconds() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now_).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace quillet::base
