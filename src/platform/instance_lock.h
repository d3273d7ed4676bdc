#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"

namespace quillet::platform {

// The exclusive hold on `instance.lock` in the application-data folder: while one
// engine lives, no second window and no scheduled scan can open the same state.
// Destroying the lock releases it; the file stays on disk.
class InstanceLock {
 public:
  // Takes the lock at once or fails; it never waits for another holder.
  static Result<InstanceLock> acquire(const std::filesystem::path& app_data_dir);

  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

  // Removes the temporary files that writers killed part-way left in the folder:
  // only plain files with the atomic writer's own naming, found through the
  // folder held since the lock was taken, never through a link. The hold keeps
  // every other writer of this folder away, so none of them is still in use. A
  // file that cannot be removed stays for the next open.
  void remove_stale_temporary_files() const;

 private:
  struct Held;
  explicit InstanceLock(std::unique_ptr<Held> held);

  std::unique_ptr<Held> held_;
};

}  // namespace quillet::platform
