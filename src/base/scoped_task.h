#pragma once

// One piece of work on a thread of its own, joined before its owner goes: the
// owner's scope is the thread's scope, on every path.

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace quillet::base {

template <class T>
class ScopedTask {
 public:
  // A thread that cannot be started reads as one that ended abnormally.
  template <class Body>
  explicit ScopedTask(Body body) {
    try {
      thread_ = std::jthread([this, body = std::move(body)]() mutable {
        // Anything thrown inside is an abnormal end that the joiner reports;
        // letting it escape would end the process.
        try {
          result_.emplace(body());
        } catch (...) {
          result_.reset();
        }
      });
    } catch (const std::system_error&) {
      result_.reset();
    }
  }
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;

  // Waits for the thread; nothing when it ended abnormally. Called once, by one thread.
  std::optional<T> join() {
    if (thread_.joinable()) thread_.join();
    return std::move(result_);
  }

 private:
  std::optional<T> result_{};
  // Declared last, so that it is joined before the result it writes goes away.
  std::jthread thread_{};
};

}  // namespace quillet::base
