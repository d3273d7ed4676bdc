/*
 * Checks who may hold the instance lock of a folder and which text a refused caller gets. Each
 * test first puts something in the way, such as a lock in this process, a lock or record lock in a
 * forked child, or a planted file, and then calls acquire() on the same folder. Where the holder
 * can go away, a further acquire() must succeed.
 */
#include "engine/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/temp_folder.h"

namespace quillet::engine {
namespace {

constexpr char kCannotOpen[] =
    "Quillet Driver is already open or its local state cannot be locked. Close the other window and try again.";
constexpr char kAlreadyOpen[] = "Quillet Driver is already open. Use the existing window.";

// Runs `hold` in a child process that then waits until it is killed; returns once
// the child says it holds what it took.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& hold) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    // The child never leaves this branch, so it runs no further test code and no destructors; it
    // ends when stop() kills it.
    if (pid_ == 0) {
      ::close(ready[0]);
      const char answer = hold() ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // Starts as a refusal: if the child dies before writing, the closed pipe gives no byte and the
    // answer stays 'n'.
    char answer = 'n';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    if (answer != 'y') throw std::runtime_error("the child could not take its hold");
  }
  ~HoldingChild() { stop(); }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // Makes a second stop() harmless, as when a test calls it and the destructor follows, so no
      // signal goes to a pid that was already reaped.
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

class InstanceLockTest : public ::testing::Test {
 protected:
  std::filesystem::path lock_path() const { return folder_.path() / "instance.lock"; }

  test::TempFolder folder_;
};

TEST_F(InstanceLockTest, SecondHolderInTheSameProcessIsRefusedUntilTheFirstIsGone) {
  {
    Result<InstanceLock> first = InstanceLock::acquire(folder_.path());
    ASSERT_TRUE(first.has_value()) << first.error().text;
    Result<InstanceLock> second = InstanceLock::acquire(folder_.path());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text, kCannotOpen);
  }
  // Releasing the lock leaves the file in place, so its mere presence must not count as a lock.
  EXPECT_TRUE(std::filesystem::exists(lock_path()));
  EXPECT_TRUE(InstanceLock::acquire(folder_.path()).has_value());
}

TEST_F(InstanceLockTest, EngineInAnotherProcessHoldsTheLockForItsLife) {
  // The static keeps the lock alive after the lambda returns. It is set in the child alone, so the
  // parent holds nothing.
  HoldingChild child([&] { static auto held = InstanceLock::acquire(folder_.path()); return held.has_value(); });
  Result<InstanceLock> refused = InstanceLock::acquire(folder_.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kCannotOpen);

  child.stop();
  EXPECT_TRUE(InstanceLock::acquire(folder_.path()).has_value());
}

TEST_F(InstanceLockTest, ByteRangeLockOfAnotherProgramIsTheAlreadyOpenCase) {
  // Another program opened the file without the share refusal but holds a record lock on it.
  HoldingChild child([&] {
    const int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT, 0600);
    // A zeroed start and length cover the whole file. Record locks belong to a process and do not
    // conflict within it, hence the child.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0;
  });
  Result<InstanceLock> refused = InstanceLock::acquire(folder_.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kAlreadyOpen);
}

TEST_F(InstanceLockTest, PlantedLockFilesAreRefused) {
  const std::filesystem::path elsewhere = folder_.path() / "elsewhere";
  test::write_file(elsewhere, "");
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    const char* text;
  } cases[] = {
      {"symbolic link", [&](const auto& p) { std::filesystem::create_symlink(elsewhere, p); },
       "The application lock is not a regular file."},
      {"hard link", [&](const auto& p) { std::filesystem::create_hard_link(elsewhere, p); },
       "The application lock cannot be a reparse point."},
      {"directory", [](const auto& p) { std::filesystem::create_directory(p); }, kCannotOpen},
  };
  for (const auto& c : cases) {
    // remove_all() deletes a link and not its target, so the file elsewhere survives for the hard
    // link case.
    std::filesystem::remove_all(lock_path());
    c.plant(lock_path());
    Result<InstanceLock> refused = InstanceLock::acquire(folder_.path());
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().text, c.text) << c.name;
  }
}

}  // namespace
}  // namespace quillet::engine
