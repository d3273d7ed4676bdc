/*
 * Runs the download of a catalog cabinet into a cache folder against a local HTTPS server, from
 * the address check to reuse, eviction, locking and SHA-1 digests of held files. The fixture
 * builds one cabinet, has the server answer kPath with it and derives a matching request from the
 * same bytes, so a test can spoil one thing and expect one error text. Besides that text, tests
 * look at the names left in the cache folder and at how many requests reached the server.
 * GoogleTest builds a new fixture for each test, so folder, server and cancel flag start fresh.
 */
#include "catalog/packages/catalog_package_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "catalog/cabinet_fixture.h"
#include "downloads/cache_files.h"
#include "platform/file_cursor.h"
#include "platform/linux/test_seams.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"

namespace quillet::catalog {
namespace {

const std::string kPath = "/d/msdownload/update/driver/drvs/2026/12/net_3f2b8a4c.cab";
const std::string kUrl = "https://catalog.s.download.windowsupdate.com" + kPath;

class CatalogPackageDownloadTest : public ::testing::Test {
 protected:
  CatalogPackageDownloadTest()
      : cabinet_(test::make_cabinet({{"net.inf", "[Version]\r\n"}, {"net.cat", "0\x82 catalog"}}, true)),
        network_(server_) {
    server_.script(kPath, test::ScriptedResponse{.body = cabinet_});
  }

  // Digest and size come from the very bytes the server is scripted with, so this request succeeds
  // until a test changes the response or the cache.
  CatalogPackageRequest request() const { return {kUrl, base::sha256_hex(cabinet_), cabinet_.size()}; }

  Result<StagedCatalogPackage> download(const CatalogPackageRequest& wanted) {
    return download_catalog_package(cache_path(), wanted, cancel_, clock_, network_, base::system_uuid_source());
  }

  std::filesystem::path cache_path() const { return root_.path() / "catalog-packages"; }

  // The lock file is listed too, so expected sets must name it. The iterator throws if the folder
  // does not exist, so call this only after a download or place() has made it.
  std::set<std::string> cache_names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cache_path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // A package of `size` bytes (sparse, so gigabytes cost nothing) under a name this cache gives.
  void place(const std::string& name, std::uint64_t size) {
    std::filesystem::create_directories(cache_path());
    // resize_file needs an existing file, so an empty one is written first and then stretched.
    test::write_file(cache_path() / name, "");
    std::filesystem::resize_file(cache_path() / name, size);
  }

  // Gives names of the form the cache evicts: n = 7 becomes
  // 00000000-0000-4000-8000-000000000007.cab, 36 characters of UUID and 4 of extension, well
  // within the buffer.
  static std::string package_name(int n) {
    char name[64];
    std::snprintf(name, sizeof name, "00000000-0000-4000-8000-%012d.cab", n);
    return name;
  }

  // Members are initialised in this order, whatever the constructor's list says: network_ is built
  // from server_ and must stay below it.
  std::string cabinet_;
  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_;
  test::TempFolder root_;
  std::atomic<bool> cancel_{false};
  base::ManualClock clock_;
};

TEST_F(CatalogPackageDownloadTest, DownloadsOnceThenReusesTheCachedPackage) {
  const auto first = download(request());
  // GoogleTest evaluates the streamed part only when the assertion fails, so error() is not read
  // on a success.
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->path.parent_path(), cache_path());
  EXPECT_EQ(first->path.filename().string().size(), 40u);
  EXPECT_EQ(test::read_file(first->path), cabinet_);
  ASSERT_EQ(server_.requests().size(), 1u);
  // Size and digest are checked on the bytes as sent, so the request has to ask for no content
  // coding.
  EXPECT_EQ(server_.requests()[0].accept_encoding, "identity");
  EXPECT_EQ(cache_names(),
            (std::set<std::string>{std::string(kCatalogPackageLockName), first->path.filename().string()}));

  // Found again by content, whatever its name, without the network.
  const std::filesystem::path renamed = cache_path() / "any-name.bin";
  std::filesystem::rename(first->path, renamed);
  const auto second = download(request());
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->path, renamed);
  EXPECT_EQ(server_.requests().size(), 1u);

  const auto members = verify_staged_catalog_package(*second, cancel_, CabInspectionMode::metadata, clock_);
  ASSERT_TRUE(members) << members.error().text;
  EXPECT_EQ(members->size(), 2u);
}

TEST_F(CatalogPackageDownloadTest, KeepsToTheAddressPolicy) {
  const std::string host = "https://catalog.s.download.windowsupdate.com";
  struct Case {
    std::string url;
    std::string_view text;
  };
  // An empty text means the URL is accepted. Several refused ones would equal an accepted URL
  // after normalising, such as the explicit port 443, the upper-case host and the a/../ path, so
  // the policy has to hold for the text as written.
  const std::vector<Case> cases = {
      {host + "/c/msdownload/update/driver/2020/x.cab", ""},
      {"https://catalog.sf.dl.delivery.mp.microsoft.com/d/msdownload/update/driver/drvs/x_1-2.cab", ""},
      {host + "/c/msdownload/update/driver/x.CAB", kPackageUrlPolicyText},
      {host + "/c/msdownload/update/driver/x.cab?", kPackageUrlPolicyText},
      {host + "/c/msdownload/update/driver/x.cab#", kPackageUrlPolicyText},
      {"https://catalog.s.download.windowsupdate.com:443/c/msdownload/update/driver/x.cab", kPackageUrlPolicyText},
      {host + "/c/msdownload/update/driver//x.cab", kPackageUrlPolicyText},
      {host + "/c/msdownload/update/driver/x%20y.cab", kPackageUrlPolicyText},
      {host + "/c/msdownload/update/driver/a/../x.cab", kPackageUrlPolicyText},
      {"http://catalog.s.download.windowsupdate.com/c/msdownload/update/driver/x.cab", kPackageUrlPolicyText},
      {"https://user@catalog.s.download.windowsupdate.com/c/msdownload/update/driver/x.cab", kPackageUrlPolicyText},
      {"https://download.example.com/c/msdownload/update/driver/x.cab", kPackageUrlPolicyText},
      {"https://CATALOG.s.download.windowsupdate.com/c/msdownload/update/driver/x.cab", kPackageUrlPolicyText},
      {host + "/e/msdownload/update/driver/x.cab", kPackageUrlPolicyText},
      {host + "/c/msdownload/update/driver/" + std::string(2'048, 'a') + ".cab", kPackageUrlPolicyText},
      {"not a url", kInvalidPackageUrlText},
  };
  for (const Case& c : cases) {
    const auto checked = check_catalog_package_url(c.url);
    EXPECT_EQ(checked ? std::string_view() : std::string_view(checked.error().text), c.text) << c.url;
  }

  const std::string digest = base::sha256_hex(cabinet_);
  // One size too small, one a byte over the limit, a digest in upper case and one of 63 digits
  // instead of 64. The request itself is refused, so the server must see nothing.
  const std::vector<CatalogPackageRequest> refused = {
      {kUrl, digest, 35},
      {kUrl, digest, formats::kMaxCabFileBytes + 1},
      {kUrl, base::ascii_upper(digest), cabinet_.size()},
      {kUrl, digest.substr(1), cabinet_.size()},
  };
  for (const CatalogPackageRequest& wanted : refused) {
    EXPECT_EQ(download(wanted).error().text, kInvalidPackageRequestText);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CatalogPackageDownloadTest, RefusesResponsesThatDoNotMatchAndLeavesNoFile) {
  struct Case {
    const char* label;
    test::ScriptedResponse response;
    std::string_view text;
  };
  std::string other = cabinet_;
  // Flipping one bit of the last byte keeps the length, so headers look right and only the digest
  // of the received body can tell the difference.
  other[other.size() - 1] ^= 1;
  // The first five carry the right bytes and are still refused, so status, framing, length and
  // encoding count on their own. The 301 is a mismatch even though it points to the address
  // requested. The last one closes the connection after 40 bytes, which is a failed transfer and
  // not a wrong digest.
  const std::vector<Case> cases = {
      {"partial content", {.status = 206, .body = cabinet_}, kResponseMismatchText},
      {"redirect", {.status = 301, .headers = {{"Location", kUrl}}, .body = cabinet_}, kResponseMismatchText},
      {"chunked", {.body = cabinet_, .chunked = true}, kResponseMismatchText},
      {"length one off", {.body = cabinet_, .announced_length = cabinet_.size() - 1}, kResponseMismatchText},
      {"gzip", {.headers = {{"Content-Encoding", "gzip"}}, .body = cabinet_}, kResponseMismatchText},
      {"another digest", {.body = other}, kPackageMismatchText},
      {"cut short", {.body = cabinet_, .close_after = 40}, kTransferFailedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Scripting the path again replaces the answer of the round before. The cache folder is shared
    // by the rounds, so a file left by one would also show in the next.
    server_.script(kPath, c.response);
    EXPECT_EQ(download(request()).error().text, c.text);
    EXPECT_EQ(cache_names(), (std::set<std::string>{std::string(kCatalogPackageLockName)}));
  }
}

TEST_F(CatalogPackageDownloadTest, RemovesWhatACrashedJobLeftAndMakesRoomForANewPackage) {
  // A crashed job's partial file, and a full cache of packages.
  place(package_name(0) + ".part", 1'000);
  for (int n = 1; n <= 255; ++n) place(package_name(n), 100);
  const auto staged = download(request());
  ASSERT_TRUE(staged) << staged.error().text;
  const std::set<std::string> names = cache_names();
  // Once the partial file is gone, 255 packages, the lock file and the new package would make 257
  // names. The total must end at exactly the limit, with the lock file counted in.
  EXPECT_EQ(names.size(), kCatalogCacheMaxEntries);
  EXPECT_FALSE(names.contains(package_name(0) + ".part"));
  EXPECT_TRUE(names.contains(staged->path.filename().string()));

  // Gigabytes of packages give way too; files that are not this cache's packages never do.
  std::filesystem::remove_all(cache_path());
  // Two halves fill the byte limit, so the new package fits only if one goes. Removing one is
  // enough, hence exactly one must survive; which one is left open.
  place(package_name(1), kCatalogCacheMaxBytes / 2);
  place(package_name(2), kCatalogCacheMaxBytes / 2);
  ASSERT_TRUE(download(request()));
  EXPECT_EQ(cache_names().contains(package_name(1)) + cache_names().contains(package_name(2)), 1);

  std::filesystem::remove_all(cache_path());
  // This name is not of the generated form, so it may not be evicted. At exactly the limit there
  // is no room for the new package; one byte more and the cache is already over, which has its own
  // text.
  place("kept-by-the-user.cab", kCatalogCacheMaxBytes);
  EXPECT_EQ(download(request()).error().text, kCacheQuotaReachedText);
  place("kept-by-the-user.cab", kCatalogCacheMaxBytes + 1);
  EXPECT_EQ(download(request()).error().text, kCacheQuotaExceededText);

  std::filesystem::remove_all(cache_path());
  for (int n = 0; n < 257; ++n) place("foreign-" + std::to_string(n), 1);
  EXPECT_EQ(download(request()).error().text, kCacheFileLimitText);
}

TEST_F(CatalogPackageDownloadTest, DigestsAHeldFileFromItsPosition) {
  const std::string bytes(200'000, 'q');
  // Called for the folder it creates; the next line fills in the content.
  place("held.bin", 0);
  test::write_file(cache_path() / "held.bin", bytes);
  const auto folder = download::open_cache_directory(cache_path(), false);
  ASSERT_TRUE(folder);
  const auto held = download::open_cache_file_exclusive(*folder, "held.bin", false, false);
  ASSERT_TRUE(held);
  EXPECT_EQ(file_sha1_digest(*held), base::sha1_hex(bytes));
  // The first digest left the position at the end, so the second covers no bytes. Whoever needs
  // the same digest twice has to rewind in between.
  EXPECT_EQ(file_sha1_digest(*held), base::sha1_hex(""));
}

TEST_F(CatalogPackageDownloadTest, ADigestWindowsCannotMakeAnswersTheStepThatFailed) {
  place("held.bin", 0);
  test::write_file(cache_path() / "held.bin", std::string(150'000, 'q'));
  const auto folder = download::open_cache_directory(cache_path(), false);
  ASSERT_TRUE(folder);
  const auto held = download::open_cache_file_exclusive(*folder, "held.bin", false, false);
  ASSERT_TRUE(held);
  constexpr std::uint32_t kNoMemory = 0xC0000017;
  const struct {
    std::string_view call;
    std::string_view text;
  } cases[] = {{"BCryptCreateHash", kCannotStartSha1Text},
               {"BCryptHashData", kCannotComputeSha1Text},
               {"BCryptFinishHash", kCannotFinishSha1Text}};
  for (const auto& c : cases) {
    // An earlier round may have read the file to its end. With no bytes left, BCryptHashData might
    // not be called at all and its case could not fail.
    ASSERT_TRUE(platform::set_file_position(held->descriptor(), 0));
    // Answers kNoMemory for the one call under test and 0 for the others, so digesting gets
    // exactly as far as that step. The same status must come back as the error code.
    const platform::test_seam::DigestCallHook failing(
        [&](std::string_view call) { return call == c.call ? kNoMemory : 0; });
    const auto digest = file_sha1_digest(*held);
    ASSERT_FALSE(digest) << c.call;
    EXPECT_EQ(digest.error().text, c.text) << c.call;
    EXPECT_EQ(static_cast<std::uint32_t>(digest.error().code), kNoMemory) << c.call;
  }
}

TEST_F(CatalogPackageDownloadTest, RefusesWhileAnotherJobHoldsTheCacheOrWhenCancelled) {
  std::filesystem::create_directories(cache_path());
  {
    // The inner block gives the lock back before the cancelled case; otherwise that download could
    // answer busy instead of cancelled.
    const auto folder = download::open_cache_directory(cache_path(), false);
    ASSERT_TRUE(folder);
    const auto held = download::open_cache_file_exclusive(*folder, kCatalogPackageLockName, true, true);
    ASSERT_TRUE(held);
    EXPECT_EQ(download(request()).error().text, kCacheBusyText);
  }
  cancel_ = true;
  EXPECT_EQ(download(request()).error().text, kCatalogCancelledText);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quillet::catalog
