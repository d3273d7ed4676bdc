/*
 * Drives the cache folder functions against real files: opening a directory chain, taking files in
 * it exclusively, removing partials, making operation locks, publishing packages and checking the
 * quota. Most tests get a held chain from the fixture, pass it with a bare file name to the
 * function, and then look at the disk through ordinary paths. Refusals are compared by their exact
 * text, so a change of wording fails here. File objects act when they are destroyed or moved, so
 * the inner blocks and moves decide what is left on disk.
 */
#include "downloads/cache_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "support/temp_folder.h"

namespace quillet::downloads {
namespace {

namespace fs = std::filesystem;

// Every entry below root, links not followed, to show what a call left behind.
std::set<std::string> entries_below(const fs::path& root) {
  std::set<std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(fs::relative(entry.path(), root).string());
  }
  return entries;
}

// The length is set without writing the bytes, so on a file system with sparse files a case of
// several gigabytes takes almost no disk space.
void make_sized_file(const fs::path& path, std::uint64_t size) {
  test::write_file(path, "");
  fs::resize_file(path, size);
}

class CacheFilesTest : public ::testing::Test {
 protected:
  // Throws instead of asserting, because a fatal gtest assertion can only be used in a function
  // that returns void. Missing levels of the path are created.
  HeldDirectoryChain hold(const fs::path& path) {
    auto chain = open_cache_directory(path, true);
    if (!chain) throw std::runtime_error(chain.error().text);
    return std::move(*chain);
  }

  test::TempFolder temp;
};

struct PathCase {
  const char* name;
  std::string path;
  const char* text;
};

TEST_F(CacheFilesTest, PathFormIsCheckedBeforeAnythingIsTouched) {
  const std::string base = temp.path().string();
  // On POSIX a backslash is an ordinary character in a name, so that case shows the check treating
  // it as a separator too. The byte C3 begins a two-byte UTF-8 sequence that the string then cuts
  // short.
  const PathCase cases[] = {
      {"relative", "cache/packages", "An ordinary absolute cache directory is required."},
      {"parent step", base + "/a/../b", "An ordinary absolute cache directory is required."},
      {"parent step behind a backslash", base + "/a\\..\\b", "An ordinary absolute cache directory is required."},
      {"current step", base + "/./b", "An ordinary absolute cache directory is required."},
      {"invalid UTF-8", base + "/caf\xC3", "The cache path is not valid Unicode"},
      {"remote root", "//server/share/cache", "Cache paths cannot be remote paths, aliases or alternate streams."},
      {"alternate stream", base + "/cache:stream", "Cache paths cannot be remote paths, aliases or alternate streams."},
      {"final period", base + "/cache./x", "Cache paths cannot be remote paths, aliases or alternate streams."},
      {"final space", base + "/cache /x", "Cache paths cannot be remote paths, aliases or alternate streams."},
  };
  for (const PathCase& c : cases) {
    const auto chain = open_cache_directory(c.path, true);
    ASSERT_FALSE(chain) << c.name;
    EXPECT_EQ(chain.error().text, c.text) << c.name;
  }
  // Creation was allowed in every call above, so an empty folder shows that each path was refused
  // before its first level was made.
  EXPECT_TRUE(entries_below(temp.path()).empty());
}

TEST_F(CacheFilesTest, CreatesMissingLevelsOnlyWhenAsked) {
  const fs::path folder = temp.path() / "AppData" / "packages";

  const auto refused = open_cache_directory(folder, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Choose an existing local directory; the selected folder is unavailable.");
  EXPECT_TRUE(entries_below(temp.path()).empty());

  // The refusal comes first because this call makes the folders. It also shows that one trailing
  // slash does not spoil the form of a path.
  ASSERT_TRUE(open_cache_directory(folder.string() + "/", true));
  EXPECT_EQ(entries_below(temp.path()), (std::set<std::string>{"AppData", "AppData/packages"}));
  // This is mode 0700: the owner may do everything, the group and others nothing.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(open_cache_directory(folder, false)) << "an existing folder is held without creating";
}

TEST_F(CacheFilesTest, RefusesLinksAndFilesAnywhereOnThePath) {
  fs::create_directory(temp.path() / "real");
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
  test::write_file(temp.path() / "file", "x");

  // The link is tried as the last step and as a middle one, and a file as a middle one. With
  // creation allowed, following the link would have made "below" inside "real".
  for (const fs::path& path : {temp.path() / "link", temp.path() / "link" / "below", temp.path() / "file" / "below"}) {
    const auto chain = open_cache_directory(path, true);
    ASSERT_FALSE(chain) << path;
    EXPECT_EQ(chain.error().text, "The cache path contains a link or non-directory.") << path;
  }
  EXPECT_TRUE(fs::is_empty(temp.path() / "real")) << "nothing was created through the link";
}

TEST_F(CacheFilesTest, AFolderThatCannotBeOpenedNamesItself) {
  // Root passes permission checks, so the folder would open and the expected refusal would not
  // come.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  const fs::path closed = temp.path() / "closed";
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms::none);

  const auto chain = open_cache_directory(closed / "packages", true);
  // Restored before the assertions, since a failing ASSERT leaves the test at once and would leave
  // a folder that its owner cannot list.
  fs::permissions(closed, fs::perms::owner_all);

  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error().text, "Cannot inspect the cache directory: Permission denied (os error 13).");
}

TEST_F(CacheFilesTest, FilesAreNamedThroughTheHeldFolderNotItsPath) {
  const HeldDirectoryChain chain = hold(temp.path() / "packages");
  fs::create_directory(temp.path() / "elsewhere");
  // Renaming a directory does not disturb a handle already open on it. After the swap the old path
  // leads to "elsewhere", so code that joined that path with the file name would create the file
  // there, while the held handle still means "moved".
  fs::rename(temp.path() / "packages", temp.path() / "moved");
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "packages");

  auto file = create_exclusive_package_file(chain, "a.part");
  ASSERT_TRUE(file);
  file->set_keep(true);

  EXPECT_TRUE(fs::exists(temp.path() / "moved" / "a.part"));
  EXPECT_TRUE(fs::is_empty(temp.path() / "elsewhere"));
}

TEST_F(CacheFilesTest, CacheFilesAreOpenedWithNoSharing) {
  const HeldDirectoryChain chain = hold(temp.path());
  test::write_file(temp.path() / "download.lock", "");

  auto first = open_cache_file_exclusive(chain, "download.lock", true, false);
  ASSERT_TRUE(first) << first.error().text;
  // Both opens come from one process, so the exclusion must hold between two handles and not just
  // between two processes.
  const auto second = open_cache_file_exclusive(chain, "download.lock", false, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "Cannot exclusively open the cache file");
  EXPECT_EQ(second.error().kind, ErrorKind::busy);

  { auto released = std::move(*first); }
  // The block above moves the file into a local that ends at its brace, so the hold is released
  // there although "first" itself is still in scope.
  EXPECT_TRUE(open_cache_file_exclusive(chain, "download.lock", false, false)) << "free once the holder closed it";
  // The handle from the line before was a temporary and is already closed, so this refusal comes
  // from the existing name and not from a lock.
  const auto created_again = open_cache_file_exclusive(chain, "download.lock", true, true);
  ASSERT_FALSE(created_again) << "a new file never opens an existing name";
  EXPECT_EQ(created_again.error().text, "Cannot exclusively open the cache file");
}

TEST_F(CacheFilesTest, OnlyPlainFilesWithOneNameAreCacheFiles) {
  const HeldDirectoryChain chain = hold(temp.path());
  test::write_file(temp.path() / "linked", "x");
  // A hard link raises the link count of the file itself, so "linked" is refused too, although it
  // is a regular file and was the first name.
  fs::create_hard_link(temp.path() / "linked", temp.path() / "second-name");
  fs::create_symlink(temp.path() / "linked", temp.path() / "symbolic");
  fs::create_directory(temp.path() / "folder");
  // A plain read-only open of a FIFO waits for a writer, so this case also shows that the call
  // returns instead of hanging.
  ASSERT_EQ(::mkfifo((temp.path() / "pipe").c_str(), 0600), 0);

  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"linked", "Cache files cannot be reparse points or hard links."},
      {"pipe", "Cache files cannot be reparse points or hard links."},
      {"folder", "The cache object is not a regular file."},
      {"symbolic", "Cannot exclusively open the cache file"},
  };
  for (const auto& c : cases) {
    const auto opened = open_cache_file_exclusive(chain, c.name, false, false);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().text, c.text) << c.name;
  }
}

TEST_F(CacheFilesTest, IncompleteFilesAreRemovedThroughTheirLock) {
  const HeldDirectoryChain chain = hold(temp.path());
  test::write_file(temp.path() / "left.part", "partial");
  test::write_file(temp.path() / "held.part", "partial");
  auto holder = open_cache_file_exclusive(chain, "held.part", false, false);
  ASSERT_TRUE(holder);

  EXPECT_TRUE(remove_incomplete_file(chain, "left.part"));
  // A file that is held and a name that does not exist give the same text, so a caller cannot tell
  // the two apart by it.
  for (const char* name : {"held.part", "missing.part"}) {
    const auto removed = remove_incomplete_file(chain, name);
    ASSERT_FALSE(removed) << name;
    EXPECT_EQ(removed.error().text, "Cannot lock an incomplete cache file for removal") << name;
  }
  // The holder is still alive here, so the held file has survived an attempt to remove it and not
  // merely been missed.
  EXPECT_EQ(entries_below(temp.path()), (std::set<std::string>{"held.part"}));
}

// Checks on several threads each make an operation lock while others sweep the abandoned ones. A
// sweep that could reach a lock in the moment between its making and its locking would take it from
// the operation that made it, and then that operation's files too, as on a loaded machine.
TEST_F(CacheFilesTest, ASweepNeverTakesALockBeingMade) {
  // Enough rounds to meet the moment many times over while the sweep loops beside them.
  constexpr int kRounds = 5'000;
  const HeldDirectoryChain chain = hold(temp.path());
  std::atomic<bool> making{true};
  std::atomic<int> taken{0};
  std::thread sweeper([&] {
    while (making.load()) {
      // A successful open is what counts as taking the lock. The handle is a temporary, closed
      // before the counter goes up, so the sweeper does not keep it into the next turn.
      if (open_cache_file_exclusive(chain, "check.lock", false, false)) taken.fetch_add(1);
    }
  });
  int refused = 0;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The lock lives for one round and takes its name with it when destroyed. That is why the same
    // name can be made again each time and why the folder must be empty at the end.
    auto lock = create_operation_lock(chain, "check.lock");
    if (!lock) {
      ++refused;
      // Failures are counted and not asserted inside the loop: a fatal assertion would return
      // while the sweeper is still joinable, and destroying a joinable std::thread ends the
      // process.
      continue;
    }
    // Looks by path while the lock is still held. A failed look and a missing name both count as
    // lost, since either way the maker cannot show that its lock is in place.
    const auto named = platform::look_without_following(temp.path() / "check.lock");
    if (!named || !*named) ++lost;
  }
  // The flag must fall before the join, or the sweeper would loop forever. The join must come
  // before the last checks, so that no open is still under way when they run.
  making.store(false);
  sweeper.join();
  EXPECT_EQ(taken.load(), 0) << "the sweep held a lock its maker had just made";
  EXPECT_EQ(refused, 0) << "a lock could not be made while the sweep held it";
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(entries_below(temp.path()), (std::set<std::string>{}));
}

TEST_F(CacheFilesTest, PackageFilesVanishUnlessPublishedOrKept) {
  const HeldDirectoryChain chain = hold(temp.path());
  test::write_file(temp.path() / "taken.part", "theirs");

  const auto over_existing = create_exclusive_package_file(chain, "taken.part");
  ASSERT_FALSE(over_existing);
  EXPECT_EQ(over_existing.error().text, "Cannot create an exclusive catalog package file");
  // A refused creation must not run the clean-up that belongs to a file it made, or the other
  // owner's data would go.
  EXPECT_EQ(test::read_file(temp.path() / "taken.part"), "theirs");

  { ASSERT_TRUE(create_exclusive_package_file(chain, "dropped.part")); }
  {
    auto kept = create_exclusive_package_file(chain, "kept.part");
    ASSERT_TRUE(kept);
    // The file in the line above this block went as soon as its temporary was destroyed. With this
    // flag set, the object's end leaves the file in place.
    kept->set_keep(true);
  }
  EXPECT_EQ(entries_below(temp.path()), (std::set<std::string>{"kept.part", "taken.part"}));
}

TEST_F(CacheFilesTest, PublishingNeverReplacesAFile) {
  const HeldDirectoryChain chain = hold(temp.path());
  test::write_file(temp.path() / "final.verified", "theirs");

  auto clashing = create_exclusive_package_file(chain, "a.part");
  ASSERT_TRUE(clashing);
  // The file is handed over by move, so after a refusal the caller no longer owns it and the
  // partial, not marked to be kept, is removed.
  const auto refused = rename_by_handle(std::move(*clashing), "final.verified");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "The verified catalog package could not be published; existing files were preserved.");
  EXPECT_EQ(entries_below(temp.path()), (std::set<std::string>{"final.verified"})) << "the unpublished file is gone";
  EXPECT_EQ(test::read_file(temp.path() / "final.verified"), "theirs");

  auto kept = create_exclusive_package_file(chain, "b.part");
  ASSERT_TRUE(kept);
  kept->set_keep(true);
  // The keep mark travels with the moved object, so the same refusal leaves this partial where it
  // is.
  ASSERT_FALSE(rename_by_handle(std::move(*kept), "final.verified"));
  EXPECT_TRUE(fs::exists(temp.path() / "b.part")) << "a kept file survives a refused publication";

  auto fresh = create_exclusive_package_file(chain, "c.part");
  ASSERT_TRUE(fresh);
  const std::string bytes = "package";
  ASSERT_TRUE(fresh->file().write_all(std::as_bytes(std::span(bytes))));
  // The returned path is the folder plus the new name. The bytes written under the partial name
  // are found there and the partial name is gone, so this is a move and not a copy.
  const auto published = rename_by_handle(std::move(*fresh), "c.verified");
  ASSERT_TRUE(published) << published.error().text;
  EXPECT_EQ(*published, temp.path() / "c.verified");
  EXPECT_EQ(test::read_file(*published), "package");
  EXPECT_FALSE(fs::exists(temp.path() / "c.part"));
}

TEST_F(CacheFilesTest, PublicationNamesStayInTheFolder) {
  const HeldDirectoryChain chain = hold(temp.path());
  // The name with a NUL is built with its length, 5, because a string made from the bare literal
  // would end before the NUL and lose the case.
  for (const std::string& name : {std::string(""), std::string(".."), std::string("../escape"), std::string("a\\b"),
                                  std::string("nul\0x", 5), std::string(33'000, 'n')}) {
    // Creating "a.part" again in each round works only because the refused publication before it
    // removed its partial.
    auto file = create_exclusive_package_file(chain, "a.part");
    ASSERT_TRUE(file);
    const auto refused = rename_by_handle(std::move(*file), name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text, "Invalid catalog package publication path.") << name;
  }
  EXPECT_TRUE(entries_below(temp.path()).empty());
}

TEST_F(CacheFilesTest, StagingQuotaCountsEntriesAndBytes) {
  const fs::path folder = temp.path() / "packages";
  const HeldDirectoryChain chain = hold(folder);
  constexpr const char* kFull =
      "The download cache is full. Remove previously staged development packages before downloading more.";

  EXPECT_TRUE(check_staging_cache_quota(chain, kStagingCacheMaxBytes)) << "exactly 5 GiB in an empty folder";
  const auto alone = check_staging_cache_quota(chain, kStagingCacheMaxBytes + 1);
  ASSERT_FALSE(alone) << "an empty folder does not let any size through";
  EXPECT_EQ(alone.error().text, kFull);

  make_sized_file(folder / "big.verified", kStagingCacheMaxBytes - 10);
  // With 10 bytes left under the limit, a request for 10 just fits and one for 11 does not.
  EXPECT_TRUE(check_staging_cache_quota(chain, 10));
  const auto over = check_staging_cache_quota(chain, 11);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, kFull);

  // The loop makes 62 files, which with the big one gives 63 entries. The new file would be the
  // 64th and is allowed; one entry more on disk makes it the 65th. They are empty, so only the
  // count can refuse.
  for (int i = 1; i < 63; ++i) {
    make_sized_file(folder / ("entry-" + std::to_string(i)), 0);
  }
  EXPECT_TRUE(check_staging_cache_quota(chain, 0)) << "63 entries and the new file";
  make_sized_file(folder / "entry-63", 0);
  const auto crowded = check_staging_cache_quota(chain, 0);
  ASSERT_FALSE(crowded) << "the 64th entry";
  EXPECT_EQ(crowded.error().text, kFull);
}

}  // namespace
}  // namespace quillet::downloads
