#pragma once

#include <chrono>
#include <cstdint>

namespace quillet::base {

// Time as the records keep it: whole Unix seconds from the precise system clock.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::uint64_t now_unix_seconds() = 0;
};

// Elapsed time that never jumps with the wall clock; used for deadlines and pacing.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::nanoseconds now() = 0;
};

// Waiting is injected so that tests of pacing and time-outs do not really wait.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

class SystemWallClock final : public WallClock {
 public:
  std::uint64_t now_unix_seconds() override;
};

class SystemMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() override;
};

class ThreadSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::nanoseconds duration) override;
};

// A clock for tests: time moves only when told, and sleeping advances it.
class ManualClock final : public WallClock, public MonotonicClock, public Sleeper {
 public:
  explicit ManualClock(std::uint64_t unix_seconds = 0) : now_(std::chrono::seconds(unix_seconds)) {}

  std::uint64_t now_unix_seconds() override;
  std::chrono::nanoseconds now() override { return now_; }
  void sleep_for(std::chrono::nanoseconds duration) override { advance(duration); }
  void advance(std::chrono::nanoseconds duration) { now_ += duration; }

 private:
  std::chrono::nanoseconds now_;
};

}  // namespace quillet::base
