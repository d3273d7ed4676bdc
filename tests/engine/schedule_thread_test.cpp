#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>

#include "engine/engine.h"
#include "engine/engine_harness.h"
#include "engine/schedule_services.h"

namespace quillet::engine {
namespace {

using test_support::EngineHarness;

// A wait that ends when the test says so, or at once when the thread is stopped.
class SteppedWaiter final : public ScheduleWaiter {
 public:
  bool wait(std::stop_token stop, std::chrono::seconds duration) override {
    std::unique_lock lock(mutex_);
    ++waits_;
    last_duration_ = duration;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return ticks_ > 0; });
    if (stop.stop_requested()) {
      stopped_ = true;
      changed_.notify_all();
      return false;
    }
    --ticks_;
    return true;
  }
  void tick() {
    std::lock_guard lock(mutex_);
    ++ticks_;
    changed_.notify_all();
  }
  void await_waits(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waits_ >= count; });
  }
  void await_stopped() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_; });
  }
  std::chrono::seconds last_duration() {
    std::lock_guard lock(mutex_);
    return last_duration_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int waits_ = 0;
  int ticks_ = 0;
  bool stopped_ = false;
  std::chrono::seconds last_duration_{};
};

// Counts the calls; a due check can be held until the test releases it.
class CountingSchedule final : public ScheduleServices {
 public:
  Result<void> migrate_schedule_task() override {
    std::lock_guard lock(mutex_);
    ++migrations;
    return {};
  }
  Result<void> run_scheduled_scan(Engine&) override {
    std::unique_lock lock(mutex_);
    ++scans;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold; });
    return {};
  }
  void await_scans(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return scans >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold = false;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int migrations = 0;
  int scans = 0;
  bool hold = false;
};

class ScheduleThreadTest : public ::testing::Test {
 protected:
  EngineHarness harness_;
  SteppedWaiter waiter_;
  CountingSchedule schedule_;
};

TEST_F(ScheduleThreadTest, MigratesARegisteredTaskOnceAndChecksAfterEachWait) {
  model::Schedule registered = model::default_schedule();
  registered.task_registered = true;
  harness_.write("schedule.json", json::write(registered));
  auto engine = harness_.open_ok();
  ASSERT_TRUE(engine);
  start_schedule_thread(engine, schedule_, waiter_);
  waiter_.tick();
  waiter_.tick();
  schedule_.await_scans(2);
  waiter_.await_waits(3);
  EXPECT_EQ(waiter_.last_duration(), kScheduleCheckInterval);
  // Closing the engine interrupts the pending wait instead of sitting it out.
  engine.reset();
  waiter_.await_stopped();
  EXPECT_EQ(schedule_.migrations, 1);
  EXPECT_EQ(schedule_.scans, 2);
}

TEST_F(ScheduleThreadTest, AnEngineReleasedOnTheScheduleThreadClosesThereAndLeavesTheServicesAlone) {
  auto waiter = std::make_shared<SteppedWaiter>();
  auto engine = harness_.open_ok();
  ASSERT_TRUE(engine);
  schedule_.hold = true;
  start_schedule_thread(engine, schedule_, *waiter);
  waiter->tick();
  schedule_.await_scans(1);
  // The due check now holds the last owner: the engine closes on its own thread.
  // The engine's last member to go holds the last reference to the waiter: the
  // owner frees it the moment the engine has closed, before the thread that
  // closed it has ended.
  auto closed = std::make_shared<std::binary_semaphore>(0);
  std::shared_ptr<void> free_on_close(nullptr, [waiter, closed](void*) mutable {
    waiter.reset();
    closed->release();
  });
  engine->first_finding_notifier = [free_on_close] {};
  free_on_close.reset();
  waiter.reset();
  engine.reset();
  schedule_.release();
  closed->acquire();
  EXPECT_TRUE(harness_.open().has_value());
}

TEST(InterruptibleWait, AStopEndsTheWait) {
  InterruptibleWaiter waiter;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(waiter.wait(stop.get_token(), std::chrono::seconds(30)));
}

}  // namespace
}  // namespace quillet::engine
