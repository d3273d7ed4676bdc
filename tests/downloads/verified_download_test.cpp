#include "downloads/verified_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>
#include <set>
#include <string>

#include "app/source_registrations.h"
#include "base/ascii.h"
#include "base/digest.h"
#include "downloads/cache_files.h"
#include "downloads/folder_names.h"
#include "support/file_size_limit.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"

namespace quillet::downloads {
namespace {

namespace fs = std::filesystem;
using test::names_in;

constexpr const char* kFirstUuid = "6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7f";
constexpr const char* kSecondUuid = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";

class ScriptedUuids final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override {
    if (texts.empty()) return fail(ErrorKind::unavailable, "The system's random generator failed.");
    std::string next = texts.front();
    texts.pop_front();
    return next;
  }
  std::deque<std::string> texts{kFirstUuid, kSecondUuid};
};

// Cancels once the download has reported cancel_after_bytes or more.
class RecordingMonitor final : public DownloadMonitor {
 public:
  bool cancel_requested() const override { return cancelled.load(); }
  void report_progress(std::uint64_t completed_bytes) override {
    reports.push_back(completed_bytes);
    if (cancel_after_bytes && completed_bytes >= *cancel_after_bytes) cancelled = true;
  }
  std::atomic<bool> cancelled{false};
  std::optional<std::uint64_t> cancel_after_bytes{};
  std::vector<std::uint64_t> reports{};
};

// The production rule for which addresses may be contacted, over the test's
// name answers: what the product would do if a download host resolved to this machine.
class ProductionAddressRule final : public NetworkPolicy {
 public:
  explicit ProductionAddressRule(const test::TestNetworkPolicy& test) : test_(test) {}
  Result<std::vector<platform::IpAddress>> resolve(const std::string& host) const override {
    return test_.resolve(host);
  }
  bool may_contact(const platform::IpAddress& address) const override {
    return production_network_policy().may_contact(address);
  }
  std::uint16_t connect_port() const override { return test_.connect_port(); }
  std::filesystem::path ca_file() const override { return test_.ca_file(); }
  std::chrono::milliseconds connect_timeout() const override { return test_.connect_timeout(); }
  std::chrono::milliseconds request_timeout() const override { return test_.request_timeout(); }

 private:
  const test::TestNetworkPolicy& test_;
};

class VerifiedDownloadTest : public ::testing::Test {
 protected:
  VerifiedDownloadTest() : policy(server) {}

  // The package the catalog describes at this path, with the body's size and digest.
  CatalogPackageEntry package(const std::string& path, const std::string& body) const {
    return CatalogPackageEntry{"https://dl.dell.com" + path, "Dell", base::sha256_hex(body), body.size()};
  }

  Result<fs::path> download(const CatalogPackageEntry& entry, const NetworkPolicy& network) {
    return download_manufacturer_catalog_package(entry, staging, monitor, network, app::product_package_sources(),
                                                 uuids);
  }
  Result<fs::path> download(const CatalogPackageEntry& entry) { return download(entry, policy); }

  test::HttpsTestServer server;
  test::TestNetworkPolicy policy;
  test::TempFolder temp;
  fs::path staging = temp.path() / "AppData" / "packages";
  ScriptedUuids uuids;
  RecordingMonitor monitor;
  const std::string body = std::string(200'000, 'p') + "end";
};

TEST_F(VerifiedDownloadTest, PublishesTheVerifiedBodyUnderItsUuid) {
  for (const bool chunked : {false, true}) {
    const std::string path = chunked ? "/chunked.cab" : "/sized.cab";
    server.script(path, {.body = body, .chunked = chunked});
    CatalogPackageEntry entry = package(path, body);
    entry.sha256 = base::ascii_upper(entry.sha256);

    const auto published = download(entry);

    ASSERT_TRUE(published) << published.error().text;
    const std::string uuid = chunked ? kSecondUuid : kFirstUuid;
    EXPECT_EQ(*published, staging / (uuid + ".verified"));
    EXPECT_EQ(test::read_file(*published), body);
  }
  EXPECT_EQ(names_in(staging),
            (std::set<std::string>{std::string(kFirstUuid) + ".verified", std::string(kSecondUuid) + ".verified"}));
  ASSERT_FALSE(monitor.reports.empty());
  EXPECT_EQ(monitor.reports.back(), body.size());
  for (const test::LoggedRequest& request : server.requests()) {
    EXPECT_EQ(request.user_agent, "Harnel/0.1");
    EXPECT_EQ(request.accept_encoding, "") << "no content decoding is offered";
    EXPECT_EQ(request.host, "dl.dell.com");
  }
}

struct BadAnswer {
  const char* name;
  test::ScriptedResponse response;
  // Compared with the whole text, or with its beginning when `prefix` is set.
  std::string text;
  bool prefix = false;
};

TEST_F(VerifiedDownloadTest, EveryBadAnswerLeavesTheFolderEmpty) {
  const std::string short_body = body.substr(1);
  const std::string long_body = body + "x";
  std::string tampered = body;
  tampered[100] = 'q';
  const BadAnswer answers[] = {
      {"announced length differs", {.body = long_body}, "The server's package size does not match the signed catalog."},
      {"chunked one byte short", {.body = short_body, .chunked = true}, "The downloaded package is incomplete."},
      {"chunked one byte long", {.body = long_body, .chunked = true}, "The package exceeds its signed size."},
      {"wrong digest",
       {.body = tampered},
       "The package hash does not match the signed catalog. The download was rejected."},
      {"wrong digest chunked",
       {.body = tampered, .chunked = true},
       "The package hash does not match the signed catalog. The download was rejected."},
      {"body shorter than announced",
       {.body = short_body, .announced_length = body.size()},
       "Download interrupted: ",
       true},
      {"closed mid-body", {.body = body, .close_after = 70'000}, "Download interrupted: ", true},
      {"not found", {.status = 404, .body = "missing"}, "The manufacturer returned HTTP 404."},
      {"server error", {.status = 503}, "The manufacturer returned HTTP 503."},
  };
  for (const BadAnswer& answer : answers) {
    server.script("/bad.cab", answer.response);
    const auto published = download(package("/bad.cab", body));
    ASSERT_FALSE(published) << answer.name;
    if (answer.prefix) {
      EXPECT_TRUE(published.error().text.starts_with(answer.text)) << answer.name << ": " << published.error().text;
      EXPECT_GT(published.error().text.size(), answer.text.size()) << answer.name;
    } else {
      EXPECT_EQ(published.error().text, answer.text) << answer.name;
    }
    EXPECT_TRUE(names_in(staging).empty()) << answer.name;
    uuids.texts.push_back(kFirstUuid);
  }
}

TEST_F(VerifiedDownloadTest, AStalledServerEndsAtTheRequestLimit) {
  test::TestNetworkPolicy impatient(server, std::chrono::milliseconds(1'500));
  server.script("/stall.cab", {.body = body, .stall = std::chrono::seconds(30)});

  const auto published = download(package("/stall.cab", body), impatient);

  ASSERT_FALSE(published);
  EXPECT_TRUE(published.error().text.starts_with("Download interrupted: ")) << published.error().text;
  EXPECT_EQ(published.error().kind, ErrorKind::timed_out);
  EXPECT_TRUE(names_in(staging).empty());
}

TEST_F(VerifiedDownloadTest, FollowsThreeRedirectsAndRefusesTheFourth) {
  server.script("/r1", {.status = 302, .headers = {{"Location", "/r2"}}});
  server.script("/r2", {.status = 301, .headers = {{"Location", "https://dl.dell.com/r3"}}});
  server.script("/r3", {.status = 307, .headers = {{"Location", "final.cab"}}});
  server.script("/final.cab", {.body = body});
  server.script("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});

  const auto followed = download(package("/r1", body));
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(test::read_file(*followed), body);

  const auto looped = download(package("/loop", body));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().text, "The download exceeded the redirect limit.");
  std::size_t loop_requests = 0;
  for (const test::LoggedRequest& request : server.requests()) loop_requests += request.path == "/loop";
  EXPECT_EQ(loop_requests, 4u) << "the first request and three redirects";
  EXPECT_EQ(names_in(staging).size(), 1u);
}

TEST_F(VerifiedDownloadTest, RedirectTargetsAreApprovedAgain) {
  const BadAnswer redirects[] = {
      {"unapproved host",
       {.status = 302, .headers = {{"Location", "https://evil.example.com/a.cab"}}},
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"another manufacturer's host",
       {.status = 302, .headers = {{"Location", "https://drivers.amd.com/a.cab"}}},
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"plain HTTP",
       {.status = 302, .headers = {{"Location", "http://dl.dell.com/a.cab"}}},
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"other port",
       {.status = 302, .headers = {{"Location", "https://dl.dell.com:8443/a.cab"}}},
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"missing location", {.status = 302}, "Invalid redirect"},
      {"non-ASCII location", {.status = 302, .headers = {{"Location", "/caf\xC3\xA9.cab"}}}, "Invalid redirect"},
  };
  for (const BadAnswer& redirect : redirects) {
    server.script("/moved", redirect.response);
    const auto published = download(package("/moved", body));
    ASSERT_FALSE(published) << redirect.name;
    EXPECT_EQ(published.error().text, redirect.text) << redirect.name;
  }
  for (const test::LoggedRequest& request : server.requests()) EXPECT_EQ(request.path, "/moved");
  EXPECT_TRUE(names_in(staging).empty());
}

TEST_F(VerifiedDownloadTest, RestrictedAnswersAreRefusedBeforeAnyConnection) {
  server.script("/a.cab", {.body = body});
  policy.answer("dl.dell.com", {platform::IpAddress::v4(8, 8, 8, 8), platform::IpAddress::v4(10, 0, 0, 1)});
  const auto mixed = download(package("/a.cab", body));
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().text, "The download host resolved to a restricted network address.");

  policy.answer("dl.dell.com", {});
  const auto none = download(package("/a.cab", body));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "The download host resolved to a restricted network address.");

  test::TestNetworkPolicy loopback(server);
  const auto production = download(package("/a.cab", body), ProductionAddressRule(loopback));
  ASSERT_FALSE(production) << "the production rule never reaches this machine";
  EXPECT_EQ(production.error().text, "The download host resolved to a restricted network address.");

  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(names_in(staging).empty());
}

TEST_F(VerifiedDownloadTest, ABodyOfSeveralWriteBatchesIsPublishedWholeAndInOrder) {
  // Over two full batches of the file writes and a part one; the byte pattern's
  // period (251) does not divide a batch, so a batch lost, repeated or moved shows.
  std::string large(2 * 1024 * 1024 + 300'001, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
  server.script("/large.cab", {.body = large});

  const auto published = download(package("/large.cab", large));

  ASSERT_TRUE(published) << published.error().text;
  EXPECT_TRUE(test::read_file(*published) == large);
  ASSERT_FALSE(monitor.reports.empty());
  EXPECT_EQ(monitor.reports.back(), large.size());
}

TEST_F(VerifiedDownloadTest, BodyPiecesThatStraddleAWriteBatchAreSplitWithoutLoss) {
  // The server sends the body in odd-sized writes, so the pieces that reach the
  // copy end short of whole TLS records and cross the batch boundaries; a piece's
  // rest dropped, or put ahead of its start, changes the file.
  std::string block(251 * 400, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i % 251) ^ (i / 251));
  constexpr std::uint64_t kBlocks = 25;
  std::string large;
  for (std::uint64_t i = 0; i < kBlocks; ++i) large += block;
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "sized");
    const std::string path = chunked ? "/odd-chunked.cab" : "/odd-sized.cab";
    server.script(path, {.body = block, .repeat = kBlocks, .chunked = chunked});

    const auto published = download(package(path, large));

    ASSERT_TRUE(published) << published.error().text;
    EXPECT_TRUE(test::read_file(*published) == large);
  }
}

TEST_F(VerifiedDownloadTest, ABodyOfSeveralBatchesCancelledOrTamperedLeavesTheFolderEmpty) {
  // Batches are hashed beside the download: a cancel with batches still waiting
  // to be hashed, and a digest that differs only in the last batch, must both
  // end with nothing published.
  const std::string large(6 * 1024 * 1024 + 12'345, 'b');
  std::string tampered = large;
  tampered.back() = 'c';
  server.script("/large.cab", {.body = large});
  server.script("/tampered.cab", {.body = tampered});
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::uint64_t> cancel_after_bytes;
    std::string text;
  };
  const Case cases[] = {
      {"cancelled mid-body", "/large.cab", 3 * 1024 * 1024 + 1, "Download interrupted: Download cancelled"},
      {"last batch tampered", "/tampered.cab", std::nullopt,
       "The package hash does not match the signed catalog. The download was rejected."},
  };
  for (const Case& c : cases) {
    monitor.cancelled = false;
    monitor.cancel_after_bytes = c.cancel_after_bytes;
    CatalogPackageEntry entry = package(c.path, large);

    const auto published = download(entry);

    ASSERT_FALSE(published) << c.name;
    EXPECT_EQ(published.error().text, c.text) << c.name;
    EXPECT_TRUE(names_in(staging).empty()) << c.name;
    uuids.texts.push_back(kFirstUuid);
  }
}

TEST_F(VerifiedDownloadTest, RecordsAlreadyReceivedAreReadWithoutWaitingForTheServerToClose) {
  // TLS takes many records from the socket at once, so the last of the body can
  // be held by TLS while the socket is empty and the server keeps the connection
  // open; the download must read them at once, not when the server gives up on
  // the idle connection (seconds later) or the request limit passes.
  const test::TestNetworkPolicy short_limit(server, std::chrono::seconds(3));
  const std::string large(3 * 1024 * 1024 + 4321, 'r');
  server.script("/large.cab", {.body = large});

  const auto published = download(package("/large.cab", large), short_limit);

  ASSERT_TRUE(published) << published.error().text;
  EXPECT_EQ(std::filesystem::file_size(*published), large.size());
}

TEST_F(VerifiedDownloadTest, AFailedWriteMidBodyEndsTheTransferWithItsErrorAndNothingPublished) {
  // Batches are written beside the download: a write that fails partway through
  // the third batch must end the transfer within a few batches, not at the end
  // of the body, with the write's own error and the part file removed.
  constexpr rlim_t kFileSizeLimit = 2 * 1024 * 1024 + 512 * 1024;
  constexpr std::uint64_t kProgressBound = 16 * 1024 * 1024;
  const std::string large(64 * 1024 * 1024, 'w');
  server.script("/large.cab", {.body = large});

  const auto published = [&] {
    const test::ScopedFileSizeLimit limit(kFileSizeLimit);
    return download(package("/large.cab", large));
  }();

  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text, "File too large (os error 27).");
  ASSERT_FALSE(monitor.reports.empty());
  EXPECT_LT(monitor.reports.back(), kProgressBound);
  EXPECT_TRUE(names_in(staging).empty());
}

TEST_F(VerifiedDownloadTest, AWriteFailingInTheLastBatchWinsOverTheDigest) {
  // The last batch is hashed on one thread while another writes it: a write
  // that fails there is found only when the copy finishes, and it must be the
  // answer whether or not the digest would have matched, with nothing published.
  constexpr rlim_t kFileSizeLimit = 2 * 1024 * 1024 + 1000;
  const std::string large(2 * 1024 * 1024 + 300'001, 'l');
  std::string tampered = large;
  tampered.back() = 'm';
  server.script("/large.cab", {.body = large});
  server.script("/tampered.cab", {.body = tampered});
  for (const char* path : {"/large.cab", "/tampered.cab"}) {
    SCOPED_TRACE(path);
    const auto published = [&] {
      const test::ScopedFileSizeLimit limit(kFileSizeLimit);
      return download(package(path, large));
    }();

    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().text, "File too large (os error 27).");
    EXPECT_TRUE(names_in(staging).empty());
    uuids.texts.push_back(kFirstUuid);
  }
}

TEST_F(VerifiedDownloadTest, CancelBeforeTheRequestAndDuringTheCopy) {
  server.script("/a.cab", {.body = body});
  monitor.cancelled = true;
  const auto before = download(package("/a.cab", body));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text, "Download cancelled. Nothing was installed.");
  EXPECT_TRUE(server.requests().empty());

  monitor.cancelled = false;
  monitor.cancel_after_bytes = 1;
  const auto during = download(package("/a.cab", body));
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().text, "Download interrupted: Download cancelled");
  EXPECT_EQ(during.error().kind, ErrorKind::cancelled);
  EXPECT_TRUE(names_in(staging).empty());
}

TEST_F(VerifiedDownloadTest, AnExistingFinalNameIsNeverReplaced) {
  fs::create_directories(staging);
  test::write_file(staging / (std::string(kFirstUuid) + ".verified"), "older");
  server.script("/a.cab", {.body = body});

  const auto published = download(package("/a.cab", body));

  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text,
            "The verified catalog package could not be published; existing files were preserved.");
  EXPECT_EQ(names_in(staging), (std::set<std::string>{std::string(kFirstUuid) + ".verified"}));
  EXPECT_EQ(test::read_file(staging / (std::string(kFirstUuid) + ".verified")), "older");
}

TEST_F(VerifiedDownloadTest, AFailedRandomGeneratorIsAnAnswerNotAnAbort) {
  server.script("/a.cab", {.body = body});
  uuids.texts.clear();

  const auto published = download(package("/a.cab", body));

  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text, "The system's random generator failed.");
  EXPECT_TRUE(names_in(staging).empty());
}

TEST_F(VerifiedDownloadTest, PartFilesACrashLeftAreRemovedAndHeldOnesKept) {
  fs::create_directories(staging);
  const std::string abandoned = "11111111-2222-4333-8444-555555555555.part";
  const std::string running = "99999999-2222-4333-8444-555555555555.part";
  test::write_file(staging / abandoned, "crashed");
  test::write_file(staging / running, "in use");
  test::write_file(staging / "notes.part", "not ours");
  auto chain = open_cache_directory(staging, false);
  ASSERT_TRUE(chain);
  auto held = open_cache_file_exclusive(*chain, running, true, false);
  ASSERT_TRUE(held);
  server.script("/a.cab", {.body = body});

  ASSERT_TRUE(download(package("/a.cab", body)));

  EXPECT_EQ(names_in(staging), (std::set<std::string>{running, "notes.part", std::string(kFirstUuid) + ".verified"}));
}

TEST_F(VerifiedDownloadTest, TheQuotaIsCheckedBeforeAnyRequest) {
  fs::create_directories(staging);
  for (int i = 0; i < 64; ++i) test::write_file(staging / ("old-" + std::to_string(i) + ".verified"), "");
  server.script("/a.cab", {.body = body});

  const auto published = download(package("/a.cab", body));

  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text,
            "The download cache is full. Remove previously staged development packages before downloading more.");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quillet::downloads
