/*
 * Exercises encryption of small byte strings under a key kept in a file, using real key files in
 * temporary folders. A blob made by protect must come back from unprotect with the same key file
 * and must fail with another key or after a change. The key file appears on first use, so the
 * tests also cover its mode and size, the links and modes that are refused, and several threads
 * creating it at once.
 */
#include "platform/linux/data_protection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

using test::TempFolder;

TEST(DataProtection, RoundTripsAndCreatesAPrivateKeyFile) {
  TempFolder folder;
  const auto key_file = folder.path() / "protection.key";
  KeyFileDataProtection protection(key_file);
  // The last value is given an explicit length because it begins with a zero byte, at which a
  // plain C string would end.
  for (std::string_view bytes :
       {std::string_view(""), std::string_view("{\"format\":1}"), std::string_view("\0\xff", 2)}) {
    auto blob = protection.protect(bytes);
    ASSERT_TRUE(blob) << blob.error().text;
    // The blob grows by a fixed 32 bytes: an empty input gives 32, and the 12-byte JSON text gives
    // 44.
    EXPECT_EQ(blob->size(), 4 + 12 + bytes.size() + 16);
    EXPECT_TRUE(blob->starts_with(KeyFileDataProtection::kHeader));
    auto plain = protection.unprotect(*blob);
    ASSERT_TRUE(plain) << plain.error().text;
    EXPECT_EQ(*plain, bytes);
  }
  struct stat status {};
  ASSERT_EQ(::lstat(key_file.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare with owner read and write.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_size, 32);
  // Nothing else is left beside the key.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
            1);
}

TEST(DataProtection, FreshNonceForEveryBlob) {
  TempFolder folder;
  KeyFileDataProtection protection(folder.path() / "k");
  auto first = protection.protect("same bytes");
  auto second = protection.protect("same bytes");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // The 12 bytes after the 4-byte header are compared on their own, because the whole blobs could
  // also differ elsewhere.
  EXPECT_NE(first->substr(4, 12), second->substr(4, 12));
}

TEST(DataProtection, AnotherInstanceWithTheSameKeyFileReads) {
  TempFolder folder;
  auto blob = KeyFileDataProtection(folder.path() / "k").protect("saved scan");
  ASSERT_TRUE(blob);
  // Both objects are temporaries, so the second has nothing but the key file from which to learn
  // the key.
  auto plain = KeyFileDataProtection(folder.path() / "k").unprotect(*blob);
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(*plain, "saved scan");
}

TEST(DataProtection, ChangedBlobsAndOtherKeysAreRefused) {
  TempFolder folder;
  KeyFileDataProtection mine(folder.path() / "mine.key");
  KeyFileDataProtection theirs(folder.path() / "theirs.key");
  auto blob = mine.protect("secret scan");
  ASSERT_TRUE(blob);
  auto foreign = theirs.unprotect(*blob);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text, kProtectedDataUnreadableText);
  // Flips one bit in one byte per pass, from the header to the last byte. The 11-byte text makes a
  // blob of 43 bytes, so there are 43 passes.
  for (std::size_t at = 0; at < blob->size(); ++at) {
    std::string changed = *blob;
    changed[at] ^= 0x40;
    EXPECT_FALSE(mine.unprotect(changed)) << "byte " << at;
  }
  EXPECT_FALSE(mine.unprotect(blob->substr(0, blob->size() - 1)));
  EXPECT_FALSE(mine.unprotect(""));
  EXPECT_FALSE(mine.unprotect(*blob + "x"));
}

TEST(DataProtection, KeyFileThatIsALinkOrNotPrivateIsRefused) {
  TempFolder folder;
  // The target has the right length and, after the chmod, the right mode, so the link is the one
  // reason left for refusing it.
  test::write_file(folder.path() / "real.key", std::string(32, 'k'));
  ::chmod((folder.path() / "real.key").c_str(), 0600);
  std::filesystem::create_symlink(folder.path() / "real.key", folder.path() / "link.key");
  auto through_link = KeyFileDataProtection(folder.path() / "link.key").protect("x");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().text, kProtectionKeyNotPrivateText);

  // A dangling link is not followed to create a key where it points.
  std::filesystem::create_symlink(folder.path() / "elsewhere.key", folder.path() / "dangling.key");
  EXPECT_FALSE(KeyFileDataProtection(folder.path() / "dangling.key").protect("x"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere.key"));

  ::chmod((folder.path() / "real.key").c_str(), 0644);
  auto readable = KeyFileDataProtection(folder.path() / "real.key").protect("x");
  ASSERT_FALSE(readable);
  EXPECT_EQ(readable.error().text, kProtectionKeyNotPrivateText);

  // One byte short of the 32 a key file holds, and private, so the length alone decides.
  test::write_file(folder.path() / "short.key", std::string(31, 'k'));
  ::chmod((folder.path() / "short.key").c_str(), 0600);
  EXPECT_FALSE(KeyFileDataProtection(folder.path() / "short.key").protect("x"));

  auto missing_folder = KeyFileDataProtection(folder.path() / "no" / "k").protect("x");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().text.starts_with(kProtectionKeyUnavailablePrefix));
}

TEST(DataProtection, ConcurrentFirstUseAgreesOnOneKey) {
  TempFolder folder;
  // Sized before the threads start, so each writes its own element without a lock and no element
  // moves.
  std::vector<std::string> blobs(8);
  {
    // The jthreads join when this block ends, which must happen before the blobs are read below.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      threads.emplace_back([&, i] {
        // Every thread has its own instance, so they can agree on a key through the file alone.
        auto blob = KeyFileDataProtection(folder.path() / "k").protect("x");
        // A failure leaves the string empty, and the main thread reports it after the join.
        if (blob) {
          blobs[i] = *blob;
        }
      });
    }
  }
  KeyFileDataProtection reader(folder.path() / "k");
  for (const std::string& blob : blobs) {
    ASSERT_FALSE(blob.empty());
    EXPECT_TRUE(reader.unprotect(blob));
  }
}

}  // namespace
}  // namespace quillet::platform
