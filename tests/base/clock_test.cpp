/*
 * Checks the hand-driven clock against exact times, and the system clocks only for plausible
 * values.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

TEST(Clock, ManualClockMovesOnlyWhenToldOrSleeping) {
  ManualClock clock(1'700'000'000);
  EXPECT_EQ(clock.now_unix_seconds(), 1'700'000'000u);
  clock.sleep_for(std::chrono::milliseconds(1500));
  // The remaining half second must be kept inside the clock: the next 500 ms completes second 2.
  EXPECT_EQ(clock.now_unix_seconds(), 1'700'000'001u);  // whole seconds, rounded down
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(clock.now_unix_seconds(), 1'700'000'002u);
  EXPECT_EQ(clock.now(), std::chrono::seconds(1'700'000'002));
}

TEST(Clock, SystemClocksAreSane) {
  SystemWallClock wall;
  EXPECT_GT(wall.now_unix_seconds(), 1'600'000'000u);
  SystemMonotonicClock monotonic;
  const auto first = monotonic.now();
  // Two quick reads may return the same tick, so equality is allowed.
  EXPECT_LE(first, monotonic.now());
}

}  // namespace
}  // namespace quillet::base
