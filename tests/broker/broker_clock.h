#pragma once

// One clock for the broker's tests: wall and monotonic time move together,
// only when a test sleeps or advances them, so windows of minutes take no time.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace quillet::broker {

class BrokerTestClock final : public base::WallClock, public base::MonotonicClock, public base::Sleeper {
 public:
  explicit BrokerTestClock(std::uint64_t unix_seconds) : start_seconds_(unix_seconds) {}

  std::uint64_t now_unix_seconds() override {
    return start_seconds_ + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now()).count());
  }
  std::chrono::nanoseconds now() override { return std::chrono::nanoseconds(elapsed_.load()); }
  // A sleep also yields for a moment of real time, so that another process
  // the test is talking to can make progress.
  void sleep_for(std::chrono::nanoseconds duration) override {
    advance(duration);
    real_sleeper_.sleep_for(std::chrono::microseconds(200));
  }
  void advance(std::chrono::nanoseconds duration) { elapsed_ += duration.count(); }

 private:
  std::uint64_t start_seconds_;
  std::atomic<std::int64_t> elapsed_{0};
  base::ThreadSleeper real_sleeper_;
};

}  // namespace quillet::broker
