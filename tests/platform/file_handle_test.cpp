#include "platform/file_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

#include "platform/linux/native_file.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {
namespace {

bool is_open(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

FileHandle open_null() {
  FileHandle file = NativeFile::adopt(UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  EXPECT_TRUE(file.valid());
  return file;
}

// The file closes exactly once, with its last owner: a moved-from handle closes
// nothing, and a handle given another file closes the one it held.
TEST(FileHandle, ClosesItsFileOnceWithItsLastOwner) {
  EXPECT_FALSE(FileHandle{}.valid());
  FileHandle kept;
  int first = -1;
  {
    FileHandle original = open_null();
    first = NativeFile::descriptor(original);
    kept = std::move(original);
    EXPECT_FALSE(original.valid());
    EXPECT_EQ(NativeFile::descriptor(original), -1);
  }
  ASSERT_TRUE(is_open(first));
  EXPECT_EQ(NativeFile::descriptor(kept), first);

  FileHandle replaced = open_null();
  const int second = NativeFile::descriptor(replaced);
  replaced = std::move(kept);
  EXPECT_FALSE(is_open(second));
  EXPECT_TRUE(is_open(first));
  {
    const FileHandle last(std::move(replaced));
    EXPECT_FALSE(replaced.valid());
    EXPECT_TRUE(last.valid());
  }
  EXPECT_FALSE(is_open(first));
}

}  // namespace
}  // namespace quillet::platform
