/*
 * Checks how an open file's identity is read, by comparing it with what fstat reports and by
 * linking and replacing real files. The helpers open a path and reduce it to an identity, so that
 * two readings of one path can be compared directly. An identity must survive reopening the file
 * and must change when another file takes over its name.
 */
#include "platform/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/linux/native_file.h"
#include "platform/linux/unique_fd.h"
#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

// O_NOFOLLOW makes the open fail on a link, so the identity cannot be that of a link's target.
FileHandle open_read(const std::filesystem::path& path) {
  FileHandle file = NativeFile::adopt(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)));
  EXPECT_TRUE(file.valid()) << path;
  return file;
}

FileIdentity identity_of(const std::filesystem::path& path) {
  const FileHandle file = open_read(path);
  auto identity = read_file_identity(file);
  EXPECT_TRUE(identity) << identity.error().text;
  // The fallback lets the calling test go on after the failed expectation instead of reading a
  // missing value.
  return identity.value_or(FileIdentity{});
}

TEST(FileIdentity, ReportsDeviceInodeLinksAndBirthTime) {
  test::TempFolder folder;
  const auto path = folder.path() / "package.exe";
  test::write_file(path, "bytes");
  const FileHandle file = open_read(path);
  struct stat facts {};
  ASSERT_EQ(::fstat(NativeFile::descriptor(file), &facts), 0);

  auto identity = read_file_identity(file);
  ASSERT_TRUE(identity) << identity.error().text;
  // dev_t is wider than 32 bits on Linux, so the expected value is cut down in the same way as the
  // field.
  EXPECT_EQ(identity->volume, static_cast<std::uint32_t>(facts.st_dev));
  EXPECT_EQ(identity->index, facts.st_ino);
  EXPECT_EQ(identity->link_count, 1u);
  // A FILETIME counts 100-nanosecond units from 1601; the file was born this run.
  const std::uint64_t born_seconds = identity->created / 10'000'000 - 11'644'473'600;
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(born_seconds, now);
  // The day is added on the left because the values are unsigned. A creation time of 0 would wrap
  // to a huge number and fail the check above.
  EXPECT_GE(born_seconds + 24 * 3600, now);

  // The new name is added while the handle stays open, so the second reading must ask the system
  // again to see 2.
  ASSERT_EQ(::link(path.c_str(), (folder.path() / "second-name").c_str()), 0);
  auto linked = read_file_identity(file);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->link_count, 2u);
}

TEST(FileIdentity, SameFileKeepsItAndAReplacedFileChangesIt) {
  test::TempFolder folder;
  const auto path = folder.path() / "package.exe";
  test::write_file(path, "first");
  const FileIdentity original = identity_of(path);
  EXPECT_EQ(identity_of(path), original);

  // Both files exist at once before the rename, so the replacement cannot be given the inode
  // number of the original.
  test::write_file(folder.path() / "replacement", "second");
  std::filesystem::rename(folder.path() / "replacement", path);
  EXPECT_NE(identity_of(path), original);
}

TEST(FileIdentity, ClosedDescriptorIsAnError) {
  auto identity = read_file_identity(FileHandle{});
  ASSERT_FALSE(identity);
  EXPECT_NE(identity.error().text.find("Bad file descriptor"), std::string::npos) << identity.error().text;
}

}  // namespace
}  // namespace quillet::platform
