#pragma once

// The running operation's cancel request as a source sees it: it can look at the
// request and hand the flag to a step that watches it itself, and nothing else of
// the operation.

#include <atomic>

namespace quillet::sources {

class CancelToken {
 public:
  explicit CancelToken(const std::atomic<bool>& flag) : flag_(&flag) {}

  bool cancelled() const { return flag_->load(); }
  // For worker threads waiting on the network and child processes.
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  const std::atomic<bool>* flag_;
};

}  // namespace quillet::sources
