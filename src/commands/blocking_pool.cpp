/*
 * Runs submitted tasks on a fixed set of threads, which take them from one shared queue in the
 * order they were queued. Shutdown empties that queue under the lock, so a worker that wakes up
 * finds nothing left and returns, while a task already taken runs to its end.
 */
#include "commands/blocking_pool.h"

#include <utility>

#include "platform/thread_name.h"

namespace quillet::commands {

BlockingPool::BlockingPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

BlockingPool::~BlockingPool() {
  std::deque<Queued> left;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(queue_);
  }
  wake_.notify_all();
  for (Queued& queued : left) {
    if (queued.task.cancelled) queued.task.cancelled("task " + std::to_string(queued.id) + " was cancelled");
  }
  // Destroying a jthread joins it, so this line waits for the running tasks while the mutex and
  // queue their workers use still exist.
  threads_.clear();
}

std::uint64_t BlockingPool::submit(Task task) {
  std::uint64_t id = 0;
  {
    const std::lock_guard lock(mutex_);
    id = next_id_++;
    if (stopping_) {
      task.cancelled("task " + std::to_string(id) + " was cancelled");
      return id;
    }
    queue_.push_back({id, std::move(task)});
  }
  wake_.notify_one();
  return id;
}

void BlockingPool::work() {
  platform::name_current_thread("command-pool");
  for (;;) {
    Queued next{};
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run outside the lock, so that a long task holds up neither submit nor the other workers.
    next.task.run();
  }
}

}  // namespace quillet::commands
