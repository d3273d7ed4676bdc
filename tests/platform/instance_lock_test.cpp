/*
 * Checks that one folder can be held by one InstanceLock at a time, and what a refused caller is
 * told. Holders that must live in another process run in a HoldingChild, whose constructor returns
 * only after the child has reported its hold over a pipe, so the parent's own acquire comes second
 * without sleeps or retries. The last test uses a held lock to clear stale temporary files. Each
 * test gets its own temporary folder, so no lock carries over from one to the next.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

// Both messages come with ErrorKind::busy, so the text alone tells the two causes apart.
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
    if (pid_ == 0) {
      ::close(ready[0]);
      const char answer = hold() ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // Stays 'n' if the child dies before answering: with the parent's write end closed, read then
    // meets end of file and leaves the byte alone. A failed fork ends in the same throw.
    char answer = 'n';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    if (answer != 'y') throw std::runtime_error("the child could not take its hold");
  }
  ~HoldingChild() { stop(); }

  // Waiting for the killed child matters as much as the signal: once waitpid returns, the kernel
  // has closed its descriptors and dropped its locks, so the caller can acquire at once. Clearing
  // pid_ makes a second call, such as the destructor's after an explicit stop, do nothing.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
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
    EXPECT_EQ(second.error().kind, ErrorKind::busy);
  }
  // The file outlives the lock, so its mere presence does not mean that the folder is held.
  EXPECT_TRUE(std::filesystem::exists(lock_path()));
  EXPECT_TRUE(InstanceLock::acquire(folder_.path()).has_value());
}

TEST_F(InstanceLockTest, EngineInAnotherProcessHoldsTheLockForItsLife) {
  HoldingChild child([&] {
    // Static, so the lock outlives this call and lasts until the child is killed.
    static auto held = InstanceLock::acquire(folder_.path());
    return held.has_value();
  });
  Result<InstanceLock> refused = InstanceLock::acquire(folder_.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kCannotOpen);
  EXPECT_EQ(refused.error().kind, ErrorKind::busy);

  child.stop();
  EXPECT_TRUE(InstanceLock::acquire(folder_.path()).has_value());
}

TEST_F(InstanceLockTest, ByteRangeLockOfAnotherProgramIsTheAlreadyOpenCase) {
  // Another program opened the file without the share refusal but holds a record lock on it.
  HoldingChild child([&] {
    const int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT, 0600);
    // Zeroed start and length cover the whole file, as a length of 0 reaches to its end. Record
    // locks belong to a process and never conflict within it, which is why a child has to take
    // this one.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0;
  });
  Result<InstanceLock> refused = InstanceLock::acquire(folder_.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kAlreadyOpen);
  EXPECT_EQ(refused.error().kind, ErrorKind::busy);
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
    // Clears the previous case's plant, directory included. A symbolic link is removed itself and
    // not followed, so elsewhere is still there for the hard link.
    std::filesystem::remove_all(lock_path());
    c.plant(lock_path());
    Result<InstanceLock> refused = InstanceLock::acquire(folder_.path());
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().text, c.text) << c.name;
  }
}

// What killed writers leave is removed when the folder is next held; a link named
// like a temporary file is neither followed nor removed, and files of any other
// naming, or anything but a plain file, stay.
TEST_F(InstanceLockTest, RemovesOnlyTheWritersOwnStaleTemporaryFiles) {
  namespace fs = std::filesystem;
  const fs::path folder = folder_.path() / "data";
  const fs::path outside = folder_.path() / "outside";
  fs::create_directories(folder);
  fs::create_directories(outside);
  test::write_file(outside / "target.tmp", "theirs");
  test::write_file(folder / "5f0c1a4e-8d2b-4c3a-9e7f-1b2c3d4e5f60.tmp", "half a write");
  test::write_file(folder / "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp", "");
  fs::create_symlink(outside / "target.tmp", folder / "11111111-2222-4333-8444-555555555555.tmp");
  fs::create_directory(folder / "66666666-7777-4888-9999-aaaaaaaaaaaa.tmp");
  // Near misses: upper-case digits, a further suffix, a third group starting with 1 instead of 4,
  // and names of quite another shape.
  const std::vector<std::string> others = {"5F0C1A4E-8D2B-4C3A-9E7F-1B2C3D4E5F60.tmp",
                                           "5f0c1a4e-8d2b-4c3a-9e7f-1b2c3d4e5f60.tmp.bak",
                                           "5f0c1a4e-8d2b-1c3a-9e7f-1b2c3d4e5f60.tmp", "notes.tmp", "settings.json"};
  for (const std::string& name : others) test::write_file(folder / name, "kept");

  auto lock = InstanceLock::acquire(folder);
  ASSERT_TRUE(lock.has_value()) << lock.error().text;
  lock->remove_stale_temporary_files();

  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "5f0c1a4e-8d2b-4c3a-9e7f-1b2c3d4e5f60.tmp")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp")));
  EXPECT_TRUE(fs::is_symlink(folder / "11111111-2222-4333-8444-555555555555.tmp"));
  EXPECT_EQ(test::read_file(outside / "target.tmp"), "theirs");
  EXPECT_TRUE(fs::is_directory(folder / "66666666-7777-4888-9999-aaaaaaaaaaaa.tmp"));
  for (const std::string& name : others) EXPECT_EQ(test::read_file(folder / name), "kept") << name;
}

}  // namespace
}  // namespace quillet::platform
