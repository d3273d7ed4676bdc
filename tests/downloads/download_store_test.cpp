/*
 * Checks what stores kept in a cache folder share: taking a lock file, publishing a record through
 * a partial file, reading it back within a bound, and adding up use against limits. Each store
 * brings its own rules and texts in small structs, and the tests vary one field at a time to see
 * which refusal comes back. The fixture keeps everything in one "store" subfolder, which hold()
 * creates and which must exist before names() can list it. The limit test needs no disk at all.
 */
#include "downloads/download_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <span>
#include <string>

#include "support/temp_folder.h"

namespace quillet::downloads {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBusy = "The store is busy.";
constexpr std::string_view kHasData = "The store lock has data.";

// The span views the caller's text without copying it, so the text must outlive each use of the
// span.
std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

class DownloadStoreTest : public ::testing::Test {
 protected:
  HeldDirectoryChain hold() {
    auto chain = open_cache_directory(temp.path() / "store", true);
    if (!chain) throw std::runtime_error(chain.error().text);
    return std::move(*chain);
  }

  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp.path() / "store")) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  test::TempFolder temp;
};

TEST_F(DownloadStoreTest, TheLockIsRefusedInTheStoresWordsRatherThanAwaited) {
  const HeldDirectoryChain folder = hold();
  const StoreLockRules rules{.file_name = "store.lock", .busy_text = kBusy, .has_data_text = kHasData};
  {
    auto held = lock_store(folder, rules);
    ASSERT_TRUE(held) << held.error().text;
    // The first lock is still held in this block, so the call has to answer at once; if it waited
    // for the lock, the test would never finish.
    auto second = lock_store(folder, rules);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::busy);
    EXPECT_EQ(second.error().text, kBusy);
  }
  EXPECT_TRUE(lock_store(folder, rules)) << "free once the holder let it go";

  test::write_file(temp.path() / "store" / "store.lock", "x");
  auto with_data = lock_store(folder, rules);
  ASSERT_FALSE(with_data);
  EXPECT_EQ(with_data.error().text, kHasData);
  // The file still has its one byte. Leaving out the text for data is what lets the same lock
  // succeed.
  EXPECT_TRUE(lock_store(folder, {.file_name = "store.lock", .busy_text = kBusy})) << "a store that allows data";

  // A lock file with a second name is another holder's for one store, a broken file rule for another.
  test::write_file(temp.path() / "other.lock", "");
  fs::create_hard_link(temp.path() / "other.lock", temp.path() / "store" / "linked.lock");
  // The flag does not let the file through; it only changes which refusal the caller hears.
  auto as_busy = lock_store(folder, {.file_name = "linked.lock", .busy_text = kBusy, .irregular_is_busy = true});
  ASSERT_FALSE(as_busy);
  EXPECT_EQ(as_busy.error().text, kBusy);
  auto as_linked = lock_store(folder, {.file_name = "linked.lock", .busy_text = kBusy});
  ASSERT_FALSE(as_linked);
  EXPECT_EQ(as_linked.error().text, kLinkedFileText);
}

TEST_F(DownloadStoreTest, ARecordIsPublishedWholeOrItsPartialIsLetGoAsTheStoreSays) {
  const HeldDirectoryChain folder = hold();
  test::write_file(temp.path() / "store" / "record.json", "existing");
  const StoreFailureText not_published{.text = "Not published.", .kind = ErrorKind::io};

  // A store that never replaces a record keeps the old one; the partial stays or goes by its rule.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    // The record exists and replacing is not asked for, so publication fails after the partial has
    // been written. That makes the partial's fate visible.
    auto refused = write_store_record(folder, "record.partial", "record.json", bytes_of("new"),
                                      {.keep_failed_partial = keep, .cannot_publish = not_published});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, not_published.text);
    EXPECT_EQ(refused.error().kind, ErrorKind::io);
    EXPECT_EQ(test::read_file(temp.path() / "store" / "record.json"), "existing");
    EXPECT_EQ(names().contains("record.partial"), keep);
    // Clears the partial left by the first round, so that the second starts without one. When none
    // was left, remove just returns false.
    fs::remove(temp.path() / "store" / "record.partial");
  }

  // Replacing is allowed here, so only the hook can stop the publication. Its error comes back
  // unchanged, the old record stays and the partial is gone.
  auto refused_late = write_store_record(
      folder, "record.partial", "record.json", bytes_of("new"),
      {.replace = true, .before_publish = [] { return Result<void>(fail("Another state is newer.")); }});
  ASSERT_FALSE(refused_late);
  EXPECT_EQ(refused_late.error().text, "Another state is newer.");
  EXPECT_EQ(names(), (std::set<std::string>{"record.json"}));

  bool published = false;
  ASSERT_TRUE(write_store_record(folder, "record.partial", "record.json", bytes_of("new"),
                                 {.replace = true, .published = [&published] { published = true; }}));
  EXPECT_TRUE(published);
  EXPECT_EQ(names(), (std::set<std::string>{"record.json"}));

  const StoreRecordTexts texts{.too_large = "Too large.", .cannot_read = {.text = "Cannot read."}, .grew = "Grew."};
  auto file = open_cache_file_exclusive(folder, "record.json", false, false);
  ASSERT_TRUE(file);
  // The record is the three bytes "new", so a bound of 3 passes and a bound of 2 is refused, even
  // on a handle that has already been read once.
  auto whole = read_store_record(*file, 3, texts);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(*whole, "new");
  auto bounded = read_store_record(*file, 2, texts);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().text, "Too large.");
}

TEST(StoreUseTest, TheLimitsAreReachedNotPassed) {
  const StoreLimits limits{.max_bytes = 10,
                           .max_files = 2,
                           .overflow_text = "Overflow.",
                           .full_text = "Full.",
                           .full_kind = ErrorKind::busy};
  StoreUse use(limits);
  ASSERT_TRUE(use.add(6));
  // Passing false adds the bytes without counting another file, so the sum is 10 bytes in one
  // file.
  ASSERT_TRUE(use.add(4, false));
  EXPECT_TRUE(use.check()) << "ten bytes and one file fit";
  // One more byte would make 11 of 10. Asking for room adds nothing, so the next check still
  // passes.
  EXPECT_FALSE(use.check_room(1));
  ASSERT_TRUE(use.add(0));
  EXPECT_TRUE(use.check()) << "two files fit";
  // A third empty file leaves the bytes at 10 and passes only the file limit of 2.
  ASSERT_TRUE(use.add(0));
  auto full = use.check();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, "Full.");
  EXPECT_EQ(full.error().kind, ErrorKind::busy);

  StoreUse empty(limits);
  EXPECT_TRUE(empty.check_room(10));
  EXPECT_FALSE(empty.check_room(11));
  // Adding does not compare with the limits, so even this amount is accepted. The next byte would
  // wrap the 64-bit sum to zero and hide the excess, so add refuses it.
  ASSERT_TRUE(empty.add(UINT64_MAX));
  auto overflow = empty.add(1);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().text, "Overflow.");
}

}  // namespace
}  // namespace quillet::downloads
