/*
 * Exercises the download of one driver CAB into a local cache, from the checks on the request to
 * the removal of older packages that make room. The fixture scripts a local HTTPS server for one
 * path and gives each job a shared cancel flag, a clock that moves only when told, and a network
 * policy whose name answers a case can replace. A test arranges the folder or the reply, calls
 * download(), then compares the error text, the names left in the folder and the requests the
 * server saw. Two tests near the end digest held files directly.
 */
#include "catalog_packages/catalog_package_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "downloads/cache_files.h"
#include "downloads/endpoint_resolution.h"
#include "model/catalog/catalog_library.h"
#include "platform/file_cursor.h"
#include "platform/linux/test_seams.h"
#include "support/cabinet_fixture.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"

namespace quillet::catalog_packages {
namespace {

// The server is scripted by path while the URL policy judges the whole address, so the path is
// kept apart from the host and both constants must change together.
const std::string kPath = "/d/msdownload/update/driver/drvs/2026/12/net_3f2b8a4c.cab";
const std::string kUrl = "https://catalog.s.download.windowsupdate.com" + kPath;

// A monotonic clock that the lookup thread may move on while the job reads it.
class SharedClock final : public base::MonotonicClock {
 public:
  std::chrono::nanoseconds now() override { return std::chrono::nanoseconds(now_.load()); }
  void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

 private:
  // Starts at zero and moves only through advance(), so real time spent in a slow test run cannot
  // use up a job's deadline.
  std::atomic<std::int64_t> now_{0};
};

// The test policy with the name answers a case scripts, judged by the test's
// loopback rule or, when set, by the product's.
class ScriptedNetwork final : public downloads::NetworkPolicy {
 public:
  using Resolver = std::function<Result<std::vector<platform::IpAddress>>(const std::string& host)>;

  explicit ScriptedNetwork(const test::TestNetworkPolicy& test) : test_(test) {}

  // An empty resolver falls through to the test policy, so tests that script no answer still reach
  // the local server. The download calls this on its lookup thread, so a scripted resolver may
  // touch only state that can be shared between threads.
  Result<std::vector<platform::IpAddress>> resolve(const std::string& host) const override {
    return resolver ? resolver(host) : test_.resolve(host);
  }
  bool may_contact(const platform::IpAddress& address) const override {
    return production_rule ? downloads::is_public_address(address) : test_.may_contact(address);
  }
  // The URL policy refuses an address with an explicit port, so the test server's port has to come
  // from here and not from the URL.
  std::uint16_t connect_port() const override { return test_.connect_port(); }
  std::filesystem::path ca_file() const override { return test_.ca_file(); }
  std::chrono::milliseconds connect_timeout() const override { return test_.connect_timeout(); }
  std::chrono::milliseconds request_timeout() const override { return test_.request_timeout(); }

  Resolver resolver{};
  bool production_rule = false;

 private:
  // Held by reference, so answers given to the test policy after construction take effect here
  // too, and that policy must outlive this object.
  const test::TestNetworkPolicy& test_;
};

// A lookup thread outlives a job that stopped waiting for it; the next job's
// resolution is admitted only once it has ended.
void wait_until_no_lookup_runs() {
  // Measured on the real steady clock, because the fixture's clock stands still unless a case
  // moves it and would never end the wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (downloads::catalog_resolution_in_flight().load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A fatal assertion returns from this helper only. The failure is recorded, but download() still
  // goes on to return its result.
  ASSERT_FALSE(downloads::catalog_resolution_in_flight().load());
}

// Members are built in the order they are declared, not in the order of the initializer list. The
// server must come before the policy that takes it, and the test policy before the scripted one
// that refers to it.
class CatalogPackageDownloadTest : public ::testing::Test {
 protected:
  CatalogPackageDownloadTest()
      : cabinet_(test::make_cabinet({{"net.inf", "[Version]\r\n"}, {"net.cat", "0\x82 catalog"}}, true)),
        test_network_(server_),
        network_(test_network_) {
    // The default reply is the intact cabinet. A test that needs another reply scripts the same
    // path again.
    server_.script(kPath, test::ScriptedResponse{.body = cabinet_});
  }

  // Digest and size are computed from the very bytes the server sends, so this request matches the
  // default reply and a test has to alter one side to make them disagree.
  CatalogPackageRequest request() const { return {kUrl, base::sha256_hex(cabinet_), cabinet_.size()}; }

  Result<StagedCatalogPackage> download(const CatalogPackageRequest& wanted,
                                        std::span<const std::filesystem::path> kept = {}) {
    // The result is kept while the lookup thread ends, so that a test calling download() several
    // times does not have a later job refused because of an earlier job's lookup.
    auto staged =
        download_catalog_package(cache_path(), wanted, cancel_, clock_, network_, base::system_uuid_source(), kept);
    wait_until_no_lookup_runs();
    return staged;
  }

  // A library whose receipts name these packages of the cache, each of `size` bytes.
  void write_receipts(const std::vector<std::string>& names, std::uint64_t size) {
    model::Library library;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The fixed part has 24 characters and the zero-padded index 12, which gives the 36 of an
      // update ID; index 1 ends in 000000000001. With the terminator that is 37 bytes of the 48.
      char update_id[48];
      std::snprintf(update_id, sizeof update_id, "aaaaaaaa-aaaa-4aaa-8aaa-%012zu", i);
      library.records.push_back(model::LibraryRecord{
          .inventory_binding = std::string(64, 'b'),
          .saved_at = 1'800'000'000,
          .file_name = names[i],
          .sha256 = std::string(64, 'c'),
          .size_bytes = size,
          .result = {
              .update_id = update_id, .title = "Network driver", .status = "metadataVerified", .message = "Verified"}});
    }
    const auto bytes = model::write_library(library);
    ASSERT_TRUE(bytes) << bytes.error().text;
    // The library is written beside the cache folder, not in it, so it never shows up in
    // cache_names() and removing the cache folder leaves the receipts in place.
    test::write_file(root_.path() / model::kCatalogLibraryFileName, *bytes);
  }

  std::filesystem::path cache_path() const { return root_.path() / "catalog-packages"; }

  // The folder must exist, since iterating over an absent one throws. A set makes the comparison
  // independent of the order in which the file system lists names.
  std::set<std::string> cache_names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cache_path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // A package of `size` bytes (sparse, so gigabytes cost nothing) under a name this cache gives.
  void place(const std::string& name, std::uint64_t size) {
    // Creates the folder on demand, so tests can fill the cache before any job has run. Placing
    // the same name again just gives that file the new size.
    std::filesystem::create_directories(cache_path());
    test::write_file(cache_path() / name, "");
    std::filesystem::resize_file(cache_path() / name, size);
  }

  // 24 fixed characters, 12 digits and ".cab" make 40, the same length as the names the download
  // gives; 7 becomes 00000000-0000-4000-8000-000000000007.cab. That shape is what lets the cache
  // treat these files as its own.
  static std::string package_name(int n) {
    char name[64];
    std::snprintf(name, sizeof name, "00000000-0000-4000-8000-%012d.cab", n);
    return name;
  }

  std::string cabinet_;
  test::HttpsTestServer server_;
  test::TestNetworkPolicy test_network_;
  ScriptedNetwork network_;
  test::TempFolder root_;
  // Stays set once a test or a resolver sets it, so a test that goes on to another download must
  // clear it first.
  std::atomic<bool> cancel_{false};
  SharedClock clock_;
};

TEST_F(CatalogPackageDownloadTest, DownloadsOnceThenReusesTheCachedPackage) {
  const auto first = download(request());
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->path.parent_path(), cache_path());
  // A UUID of 36 characters followed by ".cab" makes 40.
  EXPECT_EQ(first->path.filename().string().size(), 40u);
  EXPECT_EQ(test::read_file(first->path), cabinet_);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].accept_encoding, "identity");
  // The lock file stays behind when the job ends, so each listing of the folder after a job has to
  // count it.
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
  // The two members are the net.inf and net.cat the constructor packed.
  EXPECT_EQ(members->size(), 2u);
}

TEST_F(CatalogPackageDownloadTest, KeepsToTheAddressPolicy) {
  const std::string host = "https://catalog.s.download.windowsupdate.com";
  // An empty text marks an address that must be accepted; otherwise it is the exact refusal.
  struct Case {
    std::string url;
    std::string_view text;
  };
  // Most refused addresses differ from an accepted one in a single respect, such as the letter
  // case of the extension, an empty query, a doubled slash or /e/ in place of /c/ or /d/. That way
  // each entry pins one rule. Text that is no URL at all gets its own message.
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
    // Success is mapped to an empty view, so one comparison covers both the accepted and the
    // refused addresses.
    EXPECT_EQ(checked ? std::string_view() : std::string_view(checked.error().text), c.text) << c.url;
  }

  const std::string digest = base::sha256_hex(cabinet_);
  // One size is below the accepted range and one is a byte above it. The digest must be in lower
  // case and complete; substr(1) leaves 63 of its 64 digits.
  const std::vector<CatalogPackageRequest> refused = {
      {kUrl, digest, 35},
      {kUrl, digest, formats::kMaxCabFileBytes + 1},
      {kUrl, base::ascii_upper(digest), cabinet_.size()},
      {kUrl, digest.substr(1), cabinet_.size()},
  };
  for (const CatalogPackageRequest& wanted : refused) {
    EXPECT_EQ(download(wanted).error().text, kInvalidPackageRequestText);
  }
  // The counter covers all the requests above, which shows that a malformed request is turned down
  // before the server is contacted.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CatalogPackageDownloadTest, RefusesResponsesThatDoNotMatchAndLeavesNoFile) {
  struct Case {
    const char* label;
    test::ScriptedResponse response;
    std::string_view text;
  };
  std::string other = cabinet_;
  // Flipping one bit of the last byte keeps the length, so the reply passes every check on its
  // headers and only the digest can give it away.
  other[other.size() - 1] ^= 1;
  // The first five bodies are the right cabinet, so those replies are refused for their status or
  // headers alone. The redirect even points back to the permitted address. A connection closed
  // after 40 bytes counts as a failed transfer, not as a mismatch.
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
    server_.script(kPath, c.response);
    EXPECT_EQ(download(request()).error().text, c.text);
    // With only the lock left, neither a partial file nor a rejected package has stayed in the
    // folder.
    EXPECT_EQ(cache_names(), (std::set<std::string>{std::string(kCatalogPackageLockName)}));
  }
}

TEST_F(CatalogPackageDownloadTest, RemovesWhatACrashedJobLeftAndMakesRoomForANewPackage) {
  // A crashed job's partial file, and a full cache of packages.
  place(package_name(0) + ".part", 1'000);
  // With the partial file gone, 255 packages, the lock and the new package would still make 257
  // names, and the count below must come to kCatalogCacheMaxEntries.
  for (int n = 1; n <= 255; ++n) place(package_name(n), 100);
  const auto staged = download(request());
  ASSERT_TRUE(staged) << staged.error().text;
  const std::set<std::string> names = cache_names();
  EXPECT_EQ(names.size(), kCatalogCacheMaxEntries);
  EXPECT_FALSE(names.contains(package_name(0) + ".part"));
  EXPECT_TRUE(names.contains(staged->path.filename().string()));

  // Gigabytes of packages give way too; files that are not this cache's packages never do.
  std::filesystem::remove_all(cache_path());
  // Two halves use up the byte limit exactly, so even a small new package needs one of them gone,
  // and removing one is enough. The sum of the two lookups must therefore be 1.
  place(package_name(1), kCatalogCacheMaxBytes / 2);
  place(package_name(2), kCatalogCacheMaxBytes / 2);
  ASSERT_TRUE(download(request()));
  EXPECT_EQ(cache_names().contains(package_name(1)) + cache_names().contains(package_name(2)), 1);

  std::filesystem::remove_all(cache_path());
  // The name does not have the shape this cache gives, so the file cannot be evicted. Exactly at
  // the byte limit there is no room for a new package; one byte over, the folder is already beyond
  // its limit and gets the other message.
  place("kept-by-the-user.cab", kCatalogCacheMaxBytes);
  EXPECT_EQ(download(request()).error().text, kCacheQuotaReachedText);
  place("kept-by-the-user.cab", kCatalogCacheMaxBytes + 1);
  EXPECT_EQ(download(request()).error().text, kCacheQuotaExceededText);

  std::filesystem::remove_all(cache_path());
  // The files hold one byte each, so it is their number and not their size that stops the job.
  for (int n = 0; n < 257; ++n) place("foreign-" + std::to_string(n), 1);
  EXPECT_EQ(download(request()).error().text, kCacheFileLimitText);
}

TEST_F(CatalogPackageDownloadTest, AFailedJobLeavesAFullCacheAsItWas) {
  for (int n = 1; n <= 255; ++n) place(package_name(n), 100);
  std::set<std::string> before = cache_names();
  // The job creates the lock file even when it fails, so the expected listing has to include it.
  before.insert(std::string(kCatalogPackageLockName));
  std::string other = cabinet_;
  other[other.size() - 1] ^= 1;
  struct Case {
    const char* label;
    test::ScriptedResponse response;
    std::vector<platform::IpAddress> answer;
    std::string_view text;
  };
  const platform::IpAddress loopback = platform::IpAddress::v4(127, 0, 0, 1);
  // Each case fails at a different point: at the lookup, the response headers, the transfer or the
  // digest. The cache is full throughout, so an eviction made before the package was proved would
  // show as a lost name.
  const std::vector<Case> cases = {
      {"refused response", {.status = 404, .body = cabinet_}, {loopback}, kResponseMismatchText},
      {"another digest", {.body = other}, {loopback}, kPackageMismatchText},
      {"cut short", {.body = cabinet_, .close_after = 40}, {loopback}, kTransferFailedText},
      {"host refused", {.body = cabinet_}, {}, downloads::kEndpointPolicyText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.script(kPath, c.response);
    // Set again for each case, because an answer stays with the policy until it is replaced. The
    // empty list stands for a host without a usable address.
    test_network_.answer("catalog.s.download.windowsupdate.com", c.answer);
    EXPECT_EQ(download(request()).error().text, c.text);
    EXPECT_EQ(cache_names(), before);
  }
}

TEST_F(CatalogPackageDownloadTest, OnlyPackagesNoReceiptOrCallerNeedsGiveWayToAProvedOne) {
  // Four packages fill the cache's bytes, so a new one needs one of them gone.
  const std::vector<std::string> packages = {package_name(1), package_name(2), package_name(3), package_name(4)};
  // Four files of this size use up the whole byte limit, so removing one frees far more than the
  // small test cabinet needs.
  constexpr std::uint64_t kQuarter = kCatalogCacheMaxBytes / 4;
  struct Case {
    const char* label;
    std::vector<std::string> receipts;
    std::vector<std::filesystem::path> kept;
    std::string_view text;  // empty: downloaded, and package 4 gave way
  };
  // A package is protected either by a receipt in the library or by the caller's kept list. The
  // first two cases cover all four packages between them; the third leaves only package 4 open to
  // removal.
  const std::vector<Case> cases = {
      {"every package has a receipt", packages, {}, kCacheQuotaReachedText},
      {"receipts and this run's packages",
       {packages[0], packages[1]},
       {cache_path() / packages[2], cache_path() / packages[3]},
       kCacheQuotaReachedText},
      {"one package nobody needs", {packages[0], packages[1]}, {cache_path() / packages[2]}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Receipts and cache are both rebuilt, or an earlier case would go on protecting packages or
    // leave its own download in the listing.
    std::filesystem::remove_all(root_.path() / model::kCatalogLibraryFileName);
    std::filesystem::remove_all(cache_path());
    for (const std::string& name : packages) place(name, kQuarter);
    write_receipts(c.receipts, kQuarter);
    // The server counts over the whole test, so a case can only compare against the number it
    // started with.
    const std::size_t requests = server_.requests().size();

    const auto staged = download(request(), c.kept);
    std::set<std::string> expected(packages.begin(), packages.end());
    expected.insert(std::string(kCatalogPackageLockName));
    if (c.text.empty()) {
      ASSERT_TRUE(staged) << staged.error().text;
      expected.erase(packages[3]);
      expected.insert(staged->path.filename().string());
    } else {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error().text, c.text);
      EXPECT_EQ(server_.requests().size(), requests) << "refused before any network access";
    }
    EXPECT_EQ(cache_names(), expected);
  }
}

TEST_F(CatalogPackageDownloadTest, ResolvesTheHostWithinTheJobsDeadlineCancelFlagAndAddressLimit) {
  const platform::IpAddress loopback = platform::IpAddress::v4(127, 0, 0, 1);
  struct Case {
    const char* label;
    ScriptedNetwork::Resolver resolver;
    bool production_rule;
    std::string_view text;  // empty: downloaded
  };
  // 33 and 32 addresses sit on either side of the limit. The successful case comes last, after the
  // clock has been moved on by a whole job limit, so its success also shows that the deadline runs
  // from each job's own start.
  const std::vector<Case> cases = {
      {"33 addresses",
       [&](const std::string&) { return Result<std::vector<platform::IpAddress>>(std::vector(33, loopback)); }, false,
       downloads::kEndpointPolicyText},
      {"no answer",
       [](const std::string&) -> Result<std::vector<platform::IpAddress>> { return fail("Name not known."); }, false,
       downloads::kEndpointUnresolvedText},
      {"an answer after the job's deadline",
       [&](const std::string&) {
         clock_.advance(kCatalogDownloadLimit);
         return Result<std::vector<platform::IpAddress>>(std::vector{loopback});
       },
       false, downloads::kResolutionTimedOutText},
      {"cancelled while resolving",
       [&](const std::string&) {
         cancel_ = true;
         return Result<std::vector<platform::IpAddress>>(std::vector{loopback});
       },
       false, downloads::kResolutionCancelledText},
      {"a benchmarking address under the product's rule",
       [](const std::string&) {
         return Result<std::vector<platform::IpAddress>>(std::vector{platform::IpAddress::v4(198, 18, 0, 1)});
       },
       true, downloads::kEndpointPolicyText},
      {"32 addresses",
       [&](const std::string&) { return Result<std::vector<platform::IpAddress>>(std::vector(32, loopback)); }, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    network_.resolver = c.resolver;
    network_.production_rule = c.production_rule;
    // A resolver in an earlier case may have set the flag. download() has already waited for that
    // lookup to end, so no late write can cancel the next case.
    cancel_ = false;
    const auto staged = download(request());
    if (c.text.empty()) {
      EXPECT_TRUE(staged) << staged.error().text;
    } else {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error().text, c.text);
    }
  }
  // Only the case with 32 addresses gets as far as sending a request; the others end at the
  // lookup.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(CatalogPackageDownloadTest, DigestsAHeldFileFromItsPosition) {
  const std::string bytes(200'000, 'q');
  place("held.bin", 0);
  test::write_file(cache_path() / "held.bin", bytes);
  const auto folder = downloads::open_cache_directory(cache_path(), false);
  ASSERT_TRUE(folder);
  const auto held = downloads::open_cache_file_exclusive(*folder, "held.bin", false, false);
  ASSERT_TRUE(held);
  EXPECT_EQ(file_sha1_digest(*held), base::sha1_hex(bytes));
  // The first digest leaves the position at the end of the file. The second finds nothing left to
  // read and gives the digest of no bytes, so a caller who wants the whole file must rewind it
  // first.
  EXPECT_EQ(file_sha1_digest(*held), base::sha1_hex(""));
}

TEST_F(CatalogPackageDownloadTest, ADigestWindowsCannotMakeAnswersTheStepThatFailed) {
  place("held.bin", 0);
  test::write_file(cache_path() / "held.bin", std::string(150'000, 'q'));
  const auto folder = downloads::open_cache_directory(cache_path(), false);
  ASSERT_TRUE(folder);
  const auto held = downloads::open_cache_file_exclusive(*folder, "held.bin", false, false);
  ASSERT_TRUE(held);
  constexpr std::uint32_t kNoMemory = 0xC0000017;
  const struct {
    std::string_view call;
    std::string_view text;
  } cases[] = {{"BCryptCreateHash", kCannotStartSha1Text},
               {"BCryptHashData", kCannotComputeSha1Text},
               {"BCryptFinishHash", kCannotFinishSha1Text}};
  for (const auto& c : cases) {
    // An earlier case may have read part of the file before it failed, so each case starts from
    // the beginning again.
    ASSERT_TRUE(platform::set_file_position(held->handle(), 0));
    // Fails only the call named by the case and answers 0 for the others, so the digest gets
    // exactly as far as that step. The hook lives for one turn of the loop.
    const platform::test_seam::DigestCallHook failing(
        [&](std::string_view call) { return call == c.call ? kNoMemory : 0; });
    const auto digest = file_sha1_digest(*held);
    ASSERT_FALSE(digest) << c.call;
    EXPECT_EQ(digest.error().text, c.text) << c.call;
    // The status has its top bit set, so the code is compared as 32 unsigned bits, whatever the
    // sign of the type that carries it.
    EXPECT_EQ(static_cast<std::uint32_t>(digest.error().code), kNoMemory) << c.call;
  }
}

TEST_F(CatalogPackageDownloadTest, RefusesWhileAnotherJobHoldsTheCacheOrWhenCancelled) {
  std::filesystem::create_directories(cache_path());
  {
    // The lock is held only inside this block. It has to be let go before the cancelled download
    // below, which would otherwise be refused as busy.
    const auto folder = downloads::open_cache_directory(cache_path(), false);
    ASSERT_TRUE(folder);
    const auto held = downloads::open_cache_file_exclusive(*folder, kCatalogPackageLockName, true, true);
    ASSERT_TRUE(held);
    EXPECT_EQ(download(request()).error().text, kCacheBusyText);
  }
  cancel_ = true;
  EXPECT_EQ(download(request()).error().text, kCatalogCancelledText);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quillet::catalog_packages
