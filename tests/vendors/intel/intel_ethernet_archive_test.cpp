/*
 * Exercises saving, reusing and inspecting the Intel Ethernet ZIP against a scripted local HTTPS
 * server and a temporary folder. The fixture answers the archive path with the response last
 * stored through serve(), and save() runs a transfer into the folder with the pinned facts a test
 * gives it. Tests then compare the result or error text, the names left in the folder and the
 * number of requests the server logged. Cancellation is set from the progress callback, so it
 * lands while bytes are arriving.
 */
#include "vendors/intel/intel_ethernet_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "downloads/pinned_digest.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "trust/trust_harness.h"
#include "vendors/intel/intel_archive_fixture.h"

namespace quillet::vendors::intel {
namespace {

namespace fs = std::filesystem;

using test::intel::facts_of;
using test::intel::good_archive;
using test::intel::kArchivePath;
using test::intel::make_archive;

// Collects names into a set because directory_iterator promises no order, so tests can compare
// folders with ==.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class IntelEthernetArchiveTest : public trust::TrustHarness {
 protected:
  void SetUp() override {
    TrustHarness::SetUp();
    // The handler copies the response under the same lock that serve() takes, so it cannot read
    // one that is half replaced.
    server_.script(std::string(kArchivePath), [this](const test::LoggedRequest&) {
      const std::lock_guard guard(mutex_);
      return response_;
    });
    serve({.body = good_archive()});
  }

  void serve(test::ScriptedResponse response) {
    const std::lock_guard guard(mutex_);
    response_ = std::move(response);
  }

  // The default facts describe the good archive, so a failure then comes from the response or the
  // folder; a test passes altered facts to make the pin itself disagree.
  Result<SavedEthernetZip> save(const IntelEthernetKitFacts& facts = facts_of(good_archive())) {
    return save_intel_ethernet_zip(folder_.path(), transfer(facts), uuids_);
  }

  // The assignment to facts_ yields the fixture's own copy, so the transfer is not tied to the
  // caller's argument, which is often a temporary.
  EthernetTransfer transfer(const IntelEthernetKitFacts& facts) {
    return EthernetTransfer{.network = network_,
                            .cancel = cancel_,
                            .progress =
                                [this](std::uint64_t done, std::uint64_t total) {
                                  last_progress_ = {done, total};
                                  // Zero in cancel_at_ turns this off. With 1, the first report of
                                  // at least one byte sets the flag that the running transfer was
                                  // given.
                                  if (cancel_at_ && done >= cancel_at_) cancel_ = true;
                                },
                            .facts = facts_ = facts};
  }

  std::size_t requests() const { return server_.requests().size(); }

  test::HttpsTestServer server_;
  // Built from server_, so it must stay declared after it: members are constructed in declaration
  // order.
  test::TestNetworkPolicy network_{server_};
  test::TempFolder folder_;
  base::RandomUuidSource uuids_;
  std::atomic<bool> cancel_{false};
  std::uint64_t cancel_at_ = 0;
  std::pair<std::uint64_t, std::uint64_t> last_progress_{};
  IntelEthernetKitFacts facts_{};
  std::mutex mutex_;
  test::ScriptedResponse response_{};
};

TEST_F(IntelEthernetArchiveTest, SavesTheVerifiedArchiveAndReusesItAfterwards) {
  const auto saved = save();
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(saved->sha256, base::sha256_hex(good_archive()));
  EXPECT_EQ(saved->path, folder_.path() / "Wired_driver_31.3_x64.zip");
  EXPECT_FALSE(saved->reused);
  EXPECT_EQ(test::read_file(saved->path), good_archive());
  EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"Wired_driver_31.3_x64.zip"});
  EXPECT_EQ(last_progress_, std::make_pair(std::uint64_t{good_archive().size()}, std::uint64_t{good_archive().size()}));
  EXPECT_TRUE(temporary_entries().empty());

  // The second save has to find the file and check it again instead of fetching it, which is why
  // the request count below is still 1.
  const auto again = save();
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(again->sha256, saved->sha256);
  EXPECT_EQ(requests(), 1u);
}

// The existing text is 19 bytes long, so the size check refuses it. The message joins the advice
// to choose another folder with that reason, and the file must survive with no request sent.
TEST_F(IntelEthernetArchiveTest, AnUnverifiedFileOfThatNameIsNeverTouched) {
  const fs::path existing = folder_.path() / "Wired_driver_31.3_x64.zip";
  test::write_file(existing, "someone else's file");
  const auto saved = save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text,
            "The existing Intel Ethernet ZIP could not be verified. Choose a different folder. The Intel Ethernet ZIP "
            "has an unexpected size.");
  EXPECT_EQ(test::read_file(existing), "someone else's file");
  EXPECT_EQ(requests(), 0u);
}

TEST_F(IntelEthernetArchiveTest, TheReviewChecksSizeDigestAndEachBaseCatalog) {
  // The table takes this archive's facts from the archive itself, so size and digest agree and
  // only the catalog check is left to refuse it.
  const std::string unsigned_archive = make_archive("PCI\\VEN_8086&DEV_1533");
  IntelEthernetKitFacts wrong_digest = facts_of(good_archive());
  // Picks a digit that surely differs: a leading 0 becomes 1 and anything else becomes 0. The
  // digest keeps its length, so only the comparison can fail.
  wrong_digest.sha512[0] = wrong_digest.sha512[0] == '0' ? '1' : '0';
  IntelEthernetKitFacts longer = facts_of(good_archive());
  longer.size_bytes += 1;
  struct Case {
    const char* what;
    std::string archive;
    IntelEthernetKitFacts facts;
    std::string text;
  };
  // An empty text marks the case that must be accepted.
  const std::vector<Case> cases = {
      {"the reviewed archive", good_archive(), facts_of(good_archive()), ""},
      {"another digest", good_archive(), wrong_digest, "The Intel Ethernet ZIP does not match the reviewed SHA-512."},
      {"another size", good_archive(), longer, "The Intel Ethernet ZIP has an unexpected size."},
      {"a base INF outside its catalog", unsigned_archive, facts_of(unsigned_archive),
       "MSI INF catalog membership failed current Windows driver policy (0x800B0100)"},
  };
  for (const Case& c : cases) {
    const fs::path path = write("each.zip", c.archive);
    auto inspected = inspect_existing_intel_ethernet_zip(path, cancel_, c.facts);
    if (c.text.empty()) {
      ASSERT_TRUE(inspected && *inspected) << c.what;
      EXPECT_EQ(**inspected, base::sha256_hex(c.archive)) << c.what;
    } else {
      ASSERT_FALSE(inspected) << c.what;
      EXPECT_EQ(inspected.error().text, std::string(kEthernetExistingPrefix) + c.text) << c.what;
    }
  }
  // An absent file is a success that holds no digest, which keeps it apart from a file that exists
  // but fails its checks.
  auto none = inspect_existing_intel_ethernet_zip(folder_.path() / "absent.zip", cancel_, facts_of(good_archive()));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(IntelEthernetArchiveTest, RefusesAnswersOutsideTheReviewedResponseAndLeavesNoFile) {
  const std::string& archive = good_archive();
  std::string changed = archive;
  // Flipping one bit keeps the length, so only the digest can tell this body from the good one.
  changed[changed.size() / 2] ^= 0x01;
  struct Case {
    const char* what;
    test::ScriptedResponse response;
    std::string text;
  };
  // The first four cases are refused for their status or headers. The last two are sent chunked,
  // with no length to judge beforehand, so the byte count and then the digest have to catch them.
  const std::vector<Case> cases = {
      {"a missing file", {.status = 404, .body = "gone"}, std::string(kEthernetResponseText)},
      {"one byte less announced",
       {.body = archive, .announced_length = archive.size() - 1},
       std::string(kEthernetResponseText)},
      {"gzip", {.headers = {{"Content-Encoding", "gzip"}}, .body = archive}, std::string(kEthernetResponseText)},
      {"a range",
       {.headers = {{"Content-Range", "bytes 0-9/10"}}, .body = archive},
       std::string(kEthernetResponseText)},
      {"more bytes without a length", {.body = archive + "x", .chunked = true}, std::string(kEthernetTooLongText)},
      {"other bytes of the same size", {.body = changed, .chunked = true}, std::string(kEthernetDigestText)},
  };
  for (const Case& c : cases) {
    serve(c.response);
    const auto saved = save();
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().text, c.text) << c.what;
    EXPECT_TRUE(names_in(folder_.path()).empty()) << c.what;
  }
  // The archive without a declared length passes once its size and digest hold.
  serve({.body = archive, .chunked = true});
  EXPECT_TRUE(save());
}

TEST_F(IntelEthernetArchiveTest, ACancelEndsTheTransferAndItsFileGoes) {
  cancel_at_ = 1;
  serve({.body = good_archive(), .chunked = true});
  const auto saved = save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "Intel Ethernet download cancelled");
  EXPECT_TRUE(names_in(folder_.path()).empty());

  // The fetch takes only an empty file of its own.
  cancel_ = false;
  cancel_at_ = 0;
  // This file already holds one byte. The cancel flag and its trigger were reset first, so the
  // refusal below can only be about the file.
  const fs::path used = write("used.zip", "x");
  auto folder = downloads::open_cache_directory(used.parent_path(), false);
  ASSERT_TRUE(folder);
  auto file = downloads::open_cache_file_exclusive(*folder, "used.zip", true, false);
  ASSERT_TRUE(file);
  const auto fetched = download_intel_ethernet_kit(*file, transfer(facts_of(good_archive())));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().text, "Choose a new file for the Intel Ethernet ZIP.");
  // The one request belongs to the cancelled transfer above; the used file was refused before
  // anything was sent.
  EXPECT_EQ(requests(), 1u);
}

TEST_F(IntelEthernetArchiveTest, AnArchivePinnedToAPlaceholderDigestIsNeverFetched) {
  serve({.body = good_archive()});
  IntelEthernetKitFacts placeholder = facts_of(good_archive());
  // The zeros have the full 128 digits of a SHA-512, so length alone does not give the placeholder
  // away. The server stands ready with the good archive, yet the request count must stay at zero.
  placeholder.sha512 = std::string(128, '0');
  const auto saved = save(placeholder);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, downloads::kUnknownPinnedDigestText);
  EXPECT_EQ(saved.error().kind, ErrorKind::unavailable);
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(names_in(folder_.path()).empty());
}

}  // namespace
}  // namespace quillet::vendors::intel
