#pragma once

#include <atomic>
#include <chrono>

#include "base/clock.h"

namespace quillet::test {

// A clock that sets the cancel flag on its `trip`th reading, to cut a run off between two steps;
// a trip of 0 never cancels, which leaves it counting the readings a whole run takes.
class CancellingClock final : public base::MonotonicClock {
 public:
  CancellingClock(std::atomic<bool>& cancel, int trip) : cancel_(cancel), trip_(trip) {}
  std::chrono::nanoseconds now() override {
    if (++readings_ == trip_) cancel_ = true;
    return {};
  }
  int readings() const { return readings_; }

 private:
  std::atomic<bool>& cancel_;
  int trip_;
  int readings_ = 0;
};

}  // namespace quillet::test
