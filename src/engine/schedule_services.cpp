#include "engine/schedule_services.h"

#include <condition_variable>
#include <mutex>

namespace quillet::engine {

bool InterruptibleWaiter::wait(std::stop_token stop, std::chrono::seconds duration) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate is the stop request itself, so a stop wakes the wait at once.
  woken.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace quillet::engine
