#pragma once

// The threads that command operations run on, so that the window's thread never waits for the
// engine, a file or the network. Tasks are numbered in the order they are submitted.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::commands {

// Enough that long scans and exports never starve the short reads that poll beside them.
inline constexpr std::size_t kBlockingPoolThreads = 16;

class BlockingPool {
 public:
  struct Task {
    std::function<void()> run;
    // Called instead of run for a task that never started because the pool shut down,
    // with the description "task <id> was cancelled".
    std::function<void(const std::string& description)> cancelled;
  };

  explicit BlockingPool(std::size_t threads = kBlockingPoolThreads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Cancels the tasks that have not started and waits for the running ones.
  ~BlockingPool();

  // The task's number.
  std::uint64_t submit(Task task);

 private:
  struct Queued {
    std::uint64_t id;
    Task task;
  };
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace quillet::commands
