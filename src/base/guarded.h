#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace quillet::base {

// Data behind one mutex that a failed holder marks broken: when a holder leaves
// through an exception, or says so, the data may be half changed, and every later
// lock is refused for the rest of the process instead of handing it out.
template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) owner_->mark_broken();
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // For a holder that found its update impossible to finish consistently.
    void mark_broken() { owner_->mark_broken(); }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}
    Guard(Guarded& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Waits for the lock; nothing when the data is broken.
  std::optional<Guard> lock() {
    if (broken_.load()) return std::nullopt;
    Guard guard(*this);
    if (broken_.load()) return std::nullopt;
    return guard;
  }

  // Nothing when another holder has the lock or the data is broken; is_broken() tells which.
  std::optional<Guard> try_lock() {
    if (broken_.load()) return std::nullopt;
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock() || broken_.load()) return std::nullopt;
    return Guard(*this, std::move(held));
  }

  bool is_broken() const { return broken_.load(); }
  void mark_broken() { broken_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_;
};

// A gate that is taken by trying and never waited for: a second taker, on any
// thread including the holder's own, learns at once that someone holds it.
class Gate {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (gate_ != nullptr) gate_->taken_.store(false);
    }

   private:
    friend class Gate;
    explicit Hold(Gate& gate) : gate_(&gate) {}

    Gate* gate_;
  };

  std::optional<Hold> try_take() {
    if (taken_.exchange(true)) return std::nullopt;
    return Hold(*this);
  }

 private:
  std::atomic<bool> taken_{false};
};

}  // namespace quillet::base
