/*
 * Checks that a cached cabinet is proved against its recorded digest and size before its members
 * are handed out. The fixture builds one cabinet in memory, cache() writes bytes to a temporary
 * folder with a receipt for the genuine cabinet, and verify() runs the check with the fixture's
 * cancel flag and clock. Tests then alter the bytes, the receipt, the file's availability or the
 * time, and compare the exact refusal text.
 */
#include "catalog_packages/catalog_package.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "downloads/cache_files.h"
#include "support/cabinet_fixture.h"
#include "support/temp_folder.h"

namespace quillet::catalog_packages {
namespace {

const std::string kInf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile=net.cat\r\n";
const std::string kCat = "0\x82 catalog";

// A monotonic clock that moves on by `step` each time it is read.
class SteppingClock final : public base::MonotonicClock {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
  // The step is added before returning, so with a step of 20 seconds the readings are 20, 40, 60
  // and so on.
  std::chrono::nanoseconds now() override { return now_ += step_; }

 private:
  std::chrono::nanoseconds step_;
  std::chrono::nanoseconds now_{};
};

class CatalogPackageTest : public ::testing::Test {
 protected:
  CatalogPackageTest()
      : cabinet_(test::make_cabinet({{"net.inf", kInf}, {"net.sys", "driver"}, {"net.cat", kCat}}, true)) {}

  // The cabinet as the cache keeps it, with the receipt the download recorded.
  StagedCatalogPackage cache(std::string_view bytes) {
    const std::filesystem::path path = cache_.path() / "3f2b8a4c-0d1e-4f5a-9b6c-7d8e9f0a1b2c.cab";
    test::write_file(path, bytes);
    // Digest and size come from cabinet_, not from `bytes`. Passing altered bytes therefore yields
    // a receipt that disagrees with the file on disk.
    return {path, base::sha256_hex(cabinet_), cabinet_.size()};
  }

  Result<std::vector<CabMember>> verify(const StagedCatalogPackage& package,
                                        CabInspectionMode mode = CabInspectionMode::metadata) {
    return verify_staged_catalog_package(package, cancel_, mode, clock_);
  }

  std::string cabinet_;
  test::TempFolder cache_;
  std::atomic<bool> cancel_{false};
  base::ManualClock clock_;
};

std::string error_of(const Result<std::vector<CabMember>>& result) {
  return result ? std::string("(passed)") : result.error().text;
}

TEST_F(CatalogPackageTest, ProvesTheCachedFileThenAnswersTheRequestedMembers) {
  const StagedCatalogPackage package = cache(cabinet_);
  const auto metadata = verify(package);
  ASSERT_TRUE(metadata) << metadata.error().text;
  // Metadata mode leaves net.sys out and returns the INF and the catalog; full mode below returns
  // all three members.
  EXPECT_EQ(*metadata, (std::vector<CabMember>{{"net.inf", kInf}, {"net.cat", kCat}}));

  const auto full = verify(package, CabInspectionMode::full);
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(full->size(), 3u);
  EXPECT_EQ(test::read_file(package.path), cabinet_);
}

TEST_F(CatalogPackageTest, RefusesAFileThatIsNotTheRecordedPackageBeforeReadingItsCabinet) {
  std::string broken_header = cabinet_;
  // The length stays the same, so the size check cannot catch this one and the digest has to. Had
  // the cabinet been parsed first, the damaged header would have been reported instead of the
  // mismatch.
  broken_header[0] = 'X';
  struct Case {
    const char* label;
    std::string bytes;
    std::string_view text;
  };
  // One byte too many has its own text, while a short file is reported as a mismatch, just like
  // changed content.
  const std::vector<Case> cases = {
      {"a byte more", cabinet_ + "x", kPackageExceedsSizeText},
      {"a byte less", cabinet_.substr(0, cabinet_.size() - 1), kPackageMismatchText},
      {"a changed byte", broken_header, kPackageMismatchText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_of(verify(cache(c.bytes))), c.text);
    EXPECT_EQ(test::read_file(cache_.path() / "3f2b8a4c-0d1e-4f5a-9b6c-7d8e9f0a1b2c.cab"), c.bytes);
  }

  StagedCatalogPackage tiny = cache(cabinet_);
  // The file on disk is intact here; the recorded size alone, one byte under the smallest possible
  // cabinet, is refused.
  tiny.size_bytes = formats::kMinCabFileBytes - 1;
  EXPECT_EQ(error_of(verify(tiny)), kInvalidStagedSizeText);
  // A bare file name has no parent folder to open, which is refused with its own text even though
  // digest and size are right.
  EXPECT_EQ(error_of(verify({"net.cab", tiny.sha256, cabinet_.size()})), kMissingPackageDirectoryText);
  EXPECT_FALSE(verify({cache_.path() / "absent.cab", tiny.sha256, cabinet_.size()}));
}

TEST_F(CatalogPackageTest, RefusesAFileSomeoneElseHolds) {
  const StagedCatalogPackage package = cache(cabinet_);
  const auto folder = downloads::open_cache_directory(cache_.path(), false);
  ASSERT_TRUE(folder);
  // `held` has to stay in scope until verify has run, because the refusal depends on the handle
  // still being open.
  const auto held = downloads::open_cache_file_exclusive(*folder, package.path.filename().string(), false, false);
  ASSERT_TRUE(held);
  EXPECT_EQ(error_of(verify(package)), downloads::kCannotOpenExclusiveText);
}

TEST_F(CatalogPackageTest, StopsWhenCancelledOrOutOfTime) {
  const StagedCatalogPackage package = cache(cabinet_);
  cancel_ = true;
  EXPECT_EQ(error_of(verify(package)), kCatalogCancelledText);
  // Without this reset the next check would report cancellation and never show the time limit.
  cancel_ = false;

  // Each reading of the clock takes twenty seconds: the minute runs out on the way.
  SteppingClock slow(std::chrono::seconds(20));
  EXPECT_EQ(error_of(verify_staged_catalog_package(package, cancel_, CabInspectionMode::metadata, slow)),
            kCatalogTimeLimitText);

  // A deadline equal to the current time already counts as reached, while one nanosecond ahead
  // still passes. This relies on clock_ standing still between the readings.
  const PackageDeadline reached{&cancel_, &clock_, clock_.now()};
  EXPECT_EQ(check_catalog_package_deadline(reached).error().text, kCatalogTimeLimitText);
  const PackageDeadline ahead{&cancel_, &clock_, clock_.now() + std::chrono::nanoseconds(1)};
  EXPECT_TRUE(check_catalog_package_deadline(ahead));
}

}  // namespace
}  // namespace quillet::catalog_packages
