/*
 * Tries the attribute, delete and folder-creation calls on a small tree holding a file, a folder,
 * a working link and a dangling one. SetUp builds that tree afresh for each test, so a test may
 * delete from it freely. The common thread is that a link is treated as an object of its own, and
 * that a missing name is told apart from a real failure.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(temp.path() / "folder");
    test::write_file(temp.path() / "file", "12345");
    fs::create_symlink(temp.path() / "folder", temp.path() / "link");
    // "gone" is not created anywhere, so following this link would find nothing.
    fs::create_symlink(temp.path() / "gone", temp.path() / "dangling");
  }

  test::TempFolder temp;
};

// The callers tell a link from its target, a missing name from a path that
// runs through a file, and a plain file's size from anything else.
TEST_F(FileSystemTest, ReadsWhatANameHoldsWithoutFollowingALink) {
  const struct {
    std::string name;
    std::optional<std::uint32_t> attributes;  // nothing when no object has the name
    std::uint64_t size;
  } cases[] = {
      {"file", kFileAttributeArchive, 5},
      {"folder", kFileAttributeDirectory, 0},
      {"link", kFileAttributeReparsePoint, 0},
      {"dangling", kFileAttributeReparsePoint, 0},
      {"missing", std::nullopt, 0},
      {"folder/missing", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto found = read_file_attributes(temp.path() / c.name);
    ASSERT_TRUE(found) << c.name << ": " << found.error().text;
    // The result has two layers: the outer one says whether the call worked, the inner one whether
    // the name exists. This must be fatal, since the inner value is read below.
    ASSERT_EQ(found->has_value(), c.attributes.has_value()) << c.name;
    if (!c.attributes) continue;
    EXPECT_EQ((*found)->attributes, *c.attributes) << c.name;
    EXPECT_EQ((*found)->size, c.size) << c.name;
  }

  // A path that runs through a file is an error, whereas "folder/missing" above is a success
  // without a value.
  auto through_file = read_file_attributes(temp.path() / "file" / "inside");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().kind, ErrorKind::not_found);
  EXPECT_EQ(through_file.error().text, "Not a directory");
}

TEST_F(FileSystemTest, DeletesTheNameItselfAndTakesAGoneNameForDone) {
  ASSERT_TRUE(delete_file(temp.path() / "link"));
  // symlink_status looks at the link itself. Plain exists would follow it, find the folder and
  // report true even with the link still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / "link")));
  EXPECT_TRUE(fs::is_directory(temp.path() / "folder")) << "a link's target stays";
  ASSERT_TRUE(delete_file(temp.path() / "file"));
  EXPECT_FALSE(fs::exists(temp.path() / "file"));
  // The file went two lines up, so this call meets a missing name and must still succeed.
  EXPECT_TRUE(delete_file(temp.path() / "file"));
}

TEST_F(FileSystemTest, CreatesEveryMissingFolder) {
  const fs::path deep = temp.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_folders(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(create_folders(deep)) << "an existing folder is no failure";
  // "file" is a plain file, so no folder can be made below it.
  EXPECT_FALSE(create_folders(temp.path() / "file" / "below"));
}

}  // namespace
}  // namespace quillet::platform
