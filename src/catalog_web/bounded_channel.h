#pragma once

// A channel from several worker threads to one collector that holds at most a
// fixed number of messages: a sender waits for room, the collector learns when
// every sender has ended, and a collector that stops listening frees every
// waiting sender at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace quillet::catalog_web {

template <class T>
class BoundedChannel {
 public:
  BoundedChannel(std::size_t capacity, std::size_t senders) : capacity_(capacity), senders_(senders) {}
  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  // False when the collector has stopped listening; the message is then dropped.
  bool send(T message) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < capacity_ || !listening_; });
    if (!listening_) {
      return false;
    }
    queue_.push_back(std::move(message));
    lock.unlock();
    arrived_.notify_one();
    return true;
  }

  // Nothing once every sender has ended and every message was taken.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    return take(lock);
  }

  // Like receive(), but gives up after `patience`; `ended` tells the two nothings apart.
  std::optional<T> receive_for(std::chrono::milliseconds patience, bool& ended) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, patience, [&] { return !queue_.empty() || senders_ == 0; });
    ended = queue_.empty() && senders_ == 0;
    return take(lock);
  }

  // For senders started after the channel, before the collector first listens.
  void add_senders(std::size_t count) {
    std::lock_guard lock(mutex_);
    senders_ += count;
  }

  // Each sender calls this exactly once, however it ends.
  void sender_ended() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    arrived_.notify_all();
  }

  void stop_listening() {
    {
      std::lock_guard lock(mutex_);
      listening_ = false;
      queue_.clear();
    }
    room_.notify_all();
  }

 private:
  // Takes the oldest message, if any, and frees one waiting sender once the lock is let go.
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) {
      return std::nullopt;
    }
    T message = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    room_.notify_one();
    return message;
  }

  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable arrived_;
  std::deque<T> queue_;
  const std::size_t capacity_;
  std::size_t senders_;
  bool listening_ = true;
};

}  // namespace quillet::catalog_web
