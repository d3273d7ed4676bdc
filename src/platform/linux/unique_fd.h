#pragma once

#include <errno.h>
#include <unistd.h>

#include <utility>

#include "base/result.h"
#include "platform/linux/system_error.h"

namespace quillet::platform {

// Owns one open descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      UniqueFd old(std::exchange(fd_, std::exchange(other.fd_, -1)));
    }
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Hands the descriptor to a new owner.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes now and reports the outcome: for a written file a failed close can
  // mean bytes that never reached the disk.
  Result<void> close() {
    if (::close(std::exchange(fd_, -1)) != 0) {
      return fail_system(errno);
    }
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace quillet::platform
