/*
 * Checks the function that prepares the cache folder against real entries in a temporary folder:
 * what it creates, what it refuses and which error text comes back. The plain tests call it once
 * or twice on a path of their own. The parameterized suite gives a set of path builders one shared
 * body, which snapshots the tree before and after the call, so a refusal that made a folder on its
 * way to the bad component would fail.
 */
#include "platform/cache_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLinkOrNonDirectory = "The cache path contains a link or non-directory.";

// Every entry below root, links not followed, to show that a refusal created nothing.
std::set<fs::path> entries_below(const fs::path& root) {
  // The default iterator lists a directory link as an entry but does not walk into it, so a folder
  // made behind a link to a sibling shows up under the sibling's own path. The set makes the
  // comparison independent of listing order.
  std::set<fs::path> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(entry.path());
  }
  return entries;
}

class CacheDirectoryTest : public ::testing::Test {
 protected:
  test::TempFolder temp;
};

TEST_F(CacheDirectoryTest, CreatesEveryMissingComponentPrivately) {
  const fs::path folder = temp.path() / "local" / "Quillet" / "data";

  ASSERT_TRUE(check_cache_path_components(folder));
  // The intermediate folders are checked as well as the last one, since each was missing and had
  // to be made with the same private mode.
  for (const fs::path& created : {temp.path() / "local", temp.path() / "local" / "Quillet", folder}) {
    // symlink_status looks at the name itself, so a link to a directory would not pass for a
    // created folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(created))) << created;
    EXPECT_EQ(fs::status(created).permissions(), fs::perms::owner_all) << created;
  }
  EXPECT_TRUE(check_cache_path_components(folder)) << "an existing folder passes again";
}

TEST_F(CacheDirectoryTest, RefusesRelativePath) {
  const auto checked = check_cache_path_components("local/Quillet");

  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, "The cache directory must be absolute.");
}

TEST_F(CacheDirectoryTest, CreationFailureCarriesTheSystemsText) {
  // A name of 300 bytes is over the 255 that Linux file systems commonly allow, so the failure
  // comes from the system and not from the link check.
  const fs::path folder = temp.path() / std::string(300, 'n') / "data";

  const auto checked = check_cache_path_components(folder);

  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, "Cannot create package cache: File name too long (os error 36).");
}

struct RefusedPath {
  const char* name;
  // Builds the refused path under the test's folder and answers it.
  std::function<fs::path(const fs::path& root)> arrange;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedPath.
void PrintTo(const RefusedPath& refused, std::ostream* out) { *out << refused.name; }

class CacheDirectoryRefusalTest : public CacheDirectoryTest, public ::testing::WithParamInterface<RefusedPath> {};

TEST_P(CacheDirectoryRefusalTest, RefusesWithoutCreatingAnything) {
  // The builder must run before the snapshot; otherwise its own link or file would count as
  // something the call created.
  const fs::path folder = GetParam().arrange(temp.path());
  const std::set<fs::path> before = entries_below(temp.path());

  const auto checked = check_cache_path_components(folder);

  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, kLinkOrNonDirectory);
  EXPECT_EQ(entries_below(temp.path()), before);
}

// Leaves a real directory beside the link, so a folder created through the link would appear under
// "real" in the snapshot.
fs::path real_folder_with_link(const fs::path& root) {
  fs::create_directory(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  return root / "link";
}

fs::path plain_file(const fs::path& root) {
  test::write_file(root / "file", "x");
  return root / "file";
}

INSTANTIATE_TEST_SUITE_P(
    Components, CacheDirectoryRefusalTest,
    ::testing::Values(RefusedPath{"LinkAsTheFolder", real_folder_with_link},
                      RefusedPath{"LinkAboveTheFolder",
                                  [](const fs::path& root) { return real_folder_with_link(root) / "data" / "more"; }},
                      RefusedPath{"DanglingLinkAboveTheFolder",
                                  [](const fs::path& root) {
                                    // The target is not created, so following the link finds
                                    // nothing, yet the name is taken and must be refused as a
                                    // link, not treated as missing.
                                    fs::create_directory_symlink(root / "nowhere", root / "dangling");
                                    return root / "dangling" / "data";
                                  }},
                      RefusedPath{"FileAsTheFolder", plain_file},
                      RefusedPath{"FileAboveTheFolder",
                                  [](const fs::path& root) { return plain_file(root) / "data"; }}),
    [](const ::testing::TestParamInfo<RefusedPath>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet::platform
