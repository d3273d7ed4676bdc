#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace quillet::engine {

// The exclusive hold on `instance.lock` in the application-data folder: while one
// engine lives, no second window and no scheduled scan can open the same state.
// Closing the descriptor (destroying the lock) releases it; the file stays on disk.
class InstanceLock {
 public:
  // Takes the lock at once or fails; it never waits for another holder.
  static Result<InstanceLock> acquire(const std::filesystem::path& app_data_dir);

 private:
  explicit InstanceLock(platform::UniqueFd file) : file_(std::move(file)) {}

  platform::UniqueFd file_;
};

}  // namespace quillet::engine
