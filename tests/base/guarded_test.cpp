/*
 * Exercises a lock wrapper whose guard gives access to the value, and a gate that admits one taker
 * at a time. A guard holds its lock until it is destroyed, so the tests end its scope or reset it
 * before asking again. Once the value is broken, by a call or by an exception leaving the holder,
 * later lock attempts are refused.
 */
#include "base/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace quillet::base {
namespace {

TEST(Guarded, HolderLeavingThroughAnExceptionBreaksTheDataForGood) {
  Guarded<std::vector<int>> numbers;
  {
    auto guard = numbers.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(1);
  }
  EXPECT_THROW(
      {
        auto guard = numbers.lock();
        (*guard)->push_back(2);
        throw std::runtime_error("failed half-way");
      },
      std::runtime_error);
  EXPECT_TRUE(numbers.is_broken());
  EXPECT_FALSE(numbers.lock().has_value());
}

TEST(Guarded, HolderCanMarkTheDataBroken) {
  Guarded<int> value(5);
  {
    auto guard = value.lock();
    guard->mark_broken();
  }
  EXPECT_FALSE(value.lock().has_value());
}

TEST(Guarded, TryLockIsRefusedWhileHeldOrBroken) {
  Guarded<int> value(0);
  {
    auto held = value.lock();
    // The attempt comes from another thread because a standard mutex must not be tried again by
    // the thread that already owns it.
    std::thread([&] { EXPECT_FALSE(value.try_lock().has_value()); }).join();
  }
  auto taken = value.try_lock();
  ASSERT_TRUE(taken.has_value());
  taken->mark_broken();
  // Released first, so that the refusal below comes from the broken mark and not from a lock still
  // held.
  taken.reset();
  EXPECT_FALSE(value.try_lock().has_value());
  EXPECT_TRUE(value.is_broken());
}

TEST(Guarded, ExceptionInFlightBeforeTheLockDoesNotBreakIt) {
  // A lock taken inside a destructor that runs during unwinding is not the failing holder.
  Guarded<int> value(0);
  struct Unwinder {
    Guarded<int>* value;
    // Runs while the exception is already unwinding, so a guard that broke the value for any
    // exception in flight at release would fail here.
    ~Unwinder() {
      auto guard = value->lock();
      **guard = 1;
    }
  };
  EXPECT_THROW(
      {
        Unwinder unwinder{&value};
        throw std::runtime_error("elsewhere");
      },
      std::runtime_error);
  EXPECT_FALSE(value.is_broken());
}

TEST(Gate, SecondTakerIsRefusedAtOnceUntilReleased) {
  Gate gate;
  auto first = gate.try_take();
  ASSERT_TRUE(first.has_value());
  bool refused_elsewhere = false;
  std::jthread other([&] { refused_elsewhere = !gate.try_take().has_value(); });
  // Joining before the read keeps the plain bool free of a data race.
  other.join();
  EXPECT_TRUE(refused_elsewhere);
  first.reset();
  EXPECT_TRUE(gate.try_take().has_value());
}

}  // namespace
}  // namespace quillet::base
