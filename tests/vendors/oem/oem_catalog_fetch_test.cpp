#include "vendors/oem/oem_catalog_fetch.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "support/cabinet_fixture.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"
#include "trust/publisher.h"
#include "trust/trust_harness.h"

namespace quillet::vendors::oem {
namespace {

constexpr const char* kDellCatalog = "https://downloads.dell.com/catalog/DriverPackCatalog.cab";
constexpr const char* kDellCatalogPath = "/catalog/DriverPackCatalog.cab";
constexpr std::size_t kLimit = 4'096;

std::string text_of(const Result<std::string>& answer) { return answer ? "(accepted)" : answer.error().text; }

class OemCatalogFetchTest : public ::testing::Test {
 protected:
  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
};

// The answers of one server, chosen by the host asked and the number of requests so far.
using Script = std::function<test::ScriptedResponse(const test::LoggedRequest&, int request)>;

struct FetchCase {
  const char* name;
  Script script;
  // Accepted when empty.
  std::string refusal;
  int requests;
};

test::ScriptedResponse redirect(int status, std::string location) {
  return {.status = status, .headers = {{"Location", std::move(location)}}};
}

test::ScriptedResponse body(std::string bytes) { return {.body = std::move(bytes)}; }

TEST_F(OemCatalogFetchTest, FollowsAtMostTwoCheckedRedirects) {
  const std::string dl = "https://dl.dell.com/catalog/DriverPackCatalog.cab";
  const FetchCase cases[] = {
      {"to the other Dell host",
       [&](const test::LoggedRequest& r, int) {
         return r.host.starts_with("downloads.dell.com") ? redirect(302, dl) : body("catalog");
       },
       "", 2},
      {"a relative location",
       [](const test::LoggedRequest&, int n) { return n == 1 ? redirect(301, kDellCatalogPath) : body("catalog"); }, "",
       2},
      {"two redirects",
       [&](const test::LoggedRequest&, int n) {
         return n < 3 ? redirect(307, n == 1 ? dl : kDellCatalog) : body("catalog");
       },
       "", 3},
      {"a third redirect", [&](const test::LoggedRequest&, int) { return redirect(302, dl); },
       "The OEM catalog exceeded the redirect limit.", 3},
      {"another path",
       [](const test::LoggedRequest&, int) { return redirect(302, "https://downloads.dell.com/catalog/Other.cab"); },
       "The OEM metadata address is not approved.", 1},
      {"another host",
       [](const test::LoggedRequest&, int) {
         return redirect(302, "https://ftp.hp.com/catalog/DriverPackCatalog.cab");
       },
       "The OEM metadata address is not approved.", 1},
      {"304 without a location", [](const test::LoggedRequest&, int) { return test::ScriptedResponse{.status = 304}; },
       "Invalid OEM redirect", 1},
      {"a location with a control byte",
       [](const test::LoggedRequest&, int) { return redirect(302, std::string(kDellCatalogPath) + "\x7F"); },
       "Invalid OEM redirect", 1},
      {"404", [](const test::LoggedRequest&, int) { return test::ScriptedResponse{.status = 404}; },
       "The OEM catalog returned HTTP 404.", 1},
  };
  for (const FetchCase& c : cases) {
    test::HttpsTestServer server;
    test::TestNetworkPolicy network(server);
    std::atomic<int> requests = 0;
    server.script(kDellCatalogPath, [&](const test::LoggedRequest& r) { return c.script(r, ++requests); });
    const auto answer = fetch_oem_catalog(kDellCatalog, kLimit, network);
    if (c.refusal.empty()) {
      EXPECT_EQ(text_of(answer), "(accepted)") << c.name;
      EXPECT_EQ(answer.value_or(""), "catalog") << c.name;
    } else {
      EXPECT_EQ(text_of(answer), c.refusal) << c.name;
    }
    EXPECT_EQ(requests.load(), c.requests) << c.name;
  }
}

TEST_F(OemCatalogFetchTest, AsksAsHarnelAndReadsAtMostTheLimit) {
  const std::string exact(kLimit, 'c');
  server_.script("/catalog/DriverPackCatalog.cab", body(exact));
  const auto answer = fetch_oem_catalog(kDellCatalog, kLimit, network_);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, exact);
  ASSERT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(server_.requests()[0].user_agent, "Harnel/0.1");

  for (const bool chunked : {false, true}) {
    server_.script("/catalog/DriverPackCatalog.cab", test::ScriptedResponse{.body = exact + "c", .chunked = chunked});
    EXPECT_EQ(text_of(fetch_oem_catalog(kDellCatalog, kLimit, network_)), "The OEM catalog exceeds its size limit.");
  }
  server_.script("/catalog/DriverPackCatalog.cab", test::ScriptedResponse{.body = exact, .close_after = 100});
  EXPECT_EQ(text_of(fetch_oem_catalog(kDellCatalog, kLimit, network_)), "The OEM catalog download was interrupted");
}

TEST_F(OemCatalogFetchTest, RefusesBeforeAnyRequestWhatTheAddressRulesRefuse) {
  EXPECT_EQ(text_of(fetch_oem_catalog("https://dl.dell.com/catalog/Other.cab", kLimit, network_)),
            "The OEM metadata address is not approved.");
  network_.answer("downloads.dell.com", {platform::IpAddress::v4(127, 0, 0, 1), platform::IpAddress::v4(10, 0, 0, 1)});
  EXPECT_EQ(text_of(fetch_oem_catalog(kDellCatalog, kLimit, network_)),
            "The OEM catalog resolved to a restricted network address.");
  EXPECT_TRUE(server_.requests().empty());
}

constexpr const char* kMember = "DriverPackCatalog.xml";
const std::string kCatalogXml = "<DriverPackManifest>" + std::string(3'000, 'd') + "</DriverPackManifest>";

class OemCabinetTest : public trust::TrustHarness {
 protected:
  static const test::Signer& dell() {
    static const test::Signer signer = test::TestPki::shared().publisher({"Dell Inc.", "Dell Inc."});
    return signer;
  }
  static const std::string& dell_cabinet() {
    static const std::string cabinet = test::sign_pe(test::make_cabinet({{kMember, kCatalogXml}}, true), dell());
    return cabinet;
  }

  Result<std::string> authenticate(std::string_view cabinet, std::vector<std::string> signers, bool timestamp) {
    return authenticate_oem_catalog(cabinet, metadata_, {"Dell", kMember, std::move(signers), timestamp}, uuids_);
  }

  std::vector<std::string> metadata_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(metadata_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::filesystem::path metadata_ = files_.path() / "metadata";
  base::RandomUuidSource uuids_;
};

TEST_F(OemCabinetTest, ASignedCabinetGivesItsMemberAndLeavesNoFile) {
  const auto member = authenticate(dell_cabinet(), {"Dell Technologies Inc.", "Dell Inc."}, false);
  ASSERT_TRUE(member) << member.error().text;
  EXPECT_EQ(*member, kCatalogXml);
  EXPECT_TRUE(metadata_entries().empty());
}

TEST_F(OemCabinetTest, ARefusedCabinetLeavesNoFileEither) {
  std::string tampered = dell_cabinet();
  tampered[test::get_le32(tampered, test::kCabSizeOffset) - 2] ^= 0x20;
  const struct {
    const char* name;
    std::string cabinet;
    std::vector<std::string> signers;
    bool timestamp;
    std::string refusal;
  } cases[] = {
      {"another signer", dell_cabinet(), {"HP Inc."}, false, std::string(trust::kRequirementText)},
      {"no timestamp", dell_cabinet(), {"Dell Inc."}, true, std::string(trust::kRequirementText)},
      {"a changed byte",
       tampered,
       {"Dell Inc."},
       false,
       "Publisher verification failed (0x80096010). A trusted signature and available revocation information are "
       "required."},
      {"an oversized cabinet",
       std::string(kMaxOemCabinetBytes + 1, 'x'),
       {"Dell Inc."},
       false,
       "The metadata cabinet exceeds its size limit."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(authenticate(c.cabinet, c.signers, c.timestamp)), c.refusal) << c.name;
    EXPECT_TRUE(!std::filesystem::exists(metadata_) || metadata_entries().empty()) << c.name;
  }
}

// Always the same name, as a predictable source would give.
class FixedUuid final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override { return std::string("0f0e0d0c-0b0a-4908-8706-050403020100"); }
};

// The name is a running check's: its lock is held, so the sweep leaves it too.
TEST_F(OemCabinetTest, NeverOpensAFileThatIsAlreadyThere) {
  const std::filesystem::path planted = metadata_ / "dell-catalog-0f0e0d0c-0b0a-4908-8706-050403020100.cab";
  std::filesystem::create_directories(metadata_);
  test::write_file(planted, dell_cabinet());
  auto folder = downloads::open_cache_directory(metadata_, false);
  ASSERT_TRUE(folder);
  auto running = downloads::open_cache_file_exclusive(*folder, "dell-catalog-0f0e0d0c-0b0a-4908-8706-050403020100.lock",
                                                      true, true);
  ASSERT_TRUE(running);
  FixedUuid fixed;
  const auto member =
      authenticate_oem_catalog(dell_cabinet(), metadata_, {"Dell", kMember, {"Dell Inc."}, false}, fixed);
  EXPECT_EQ(text_of(member), "Cannot exclusively open the cache file");
  EXPECT_EQ(test::read_file(planted), dell_cabinet());
}

// A check killed while it writes its cabinet (past a file size limit, the
// kernel ends it there) leaves the cabinet and its lock file; the next check
// removes them before it makes its own, so a hundred kills in a row leave one
// check's files at most, and a whole check afterwards leaves none.
TEST_F(OemCabinetTest, WhatAKilledCheckLeftGoesWithTheNextCheck) {
  const std::string& cabinet = dell_cabinet();
  for (int kill = 0; kill < 100; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const ::rlimit no_core{0, 0};
      const ::rlimit small{1'000, 1'000};
      (void)::setrlimit(RLIMIT_CORE, &no_core);
      (void)::setrlimit(RLIMIT_FSIZE, &small);
      (void)authenticate(cabinet, {"Dell Inc."}, false);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    ASSERT_EQ(metadata_entries().size(), 2u) << "kill " << kill;
  }
  test::write_file(metadata_ / "dell-catalog-notes.cab", "mine");

  ASSERT_TRUE(authenticate(dell_cabinet(), {"Dell Inc."}, false));

  EXPECT_EQ(metadata_entries(), std::vector<std::string>{"dell-catalog-notes.cab"});
}

// Another check running at the same time holds its lock: its cabinet stays
// through this check, and goes with the first check after it ended.
TEST_F(OemCabinetTest, ARunningChecksCabinetStaysUntilItsCheckEnds) {
  std::filesystem::create_directories(metadata_);
  const std::string stem = "hp-catalog-1a2b3c4d-0b0a-4908-8706-050403020100";
  test::write_file(metadata_ / (stem + ".cab"), "MSCF");
  auto folder = downloads::open_cache_directory(metadata_, false);
  ASSERT_TRUE(folder);
  std::optional<platform::ExclusiveFile> running =
      downloads::open_cache_file_exclusive(*folder, stem + ".lock", true, true).value();

  ASSERT_TRUE(authenticate(dell_cabinet(), {"Dell Inc."}, false));
  std::vector<std::string> left = metadata_entries();
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{stem + ".cab", stem + ".lock"}));

  running.reset();
  ASSERT_TRUE(authenticate(dell_cabinet(), {"Dell Inc."}, false));
  EXPECT_TRUE(metadata_entries().empty());
}

TEST(OemCabTest, OnlyOneFolderWithOneFileNamedAsExpected) {
  const std::string single = test::make_cabinet({{kMember, kCatalogXml}}, true);
  std::string two_folders = single;
  test::put_le16(two_folders, test::kCabFolderCountOffset, 2);
  std::string continued = single;
  test::put_le16(continued, test::kCabFlagsOffset, 0x0002);
  // The first data block's MSZIP signature "CK", past its checksum and two sizes.
  std::string damaged = single;
  damaged[test::get_le32(single, test::kCabHeaderBytes) + 8] = 'X';
  const std::string stored_oversized =
      test::make_cabinet({{kMember, std::string(kMaxOemCatalogMemberBytes + 1, 'x')}}, true);
  const std::pair<std::string, std::string> cases[] = {
      {test::make_cabinet({{kMember, kCatalogXml}, {"Other.xml", "<a/>"}}, true),
       "The OEM catalog cabinet structure is not accepted."},
      {two_folders, "The OEM catalog cabinet structure is not accepted."},
      {continued, "The OEM catalog cabinet structure is not accepted."},
      {"MSCF", "The OEM catalog cabinet structure is not accepted."},
      {test::make_cabinet({{"driverpackcatalog.xml", kCatalogXml}}, true),
       "The OEM cabinet does not contain the expected metadata file"},
      {stored_oversized, "The expanded OEM catalog exceeds its size limit."},
      {damaged, "Cannot decompress the OEM catalog"},
  };
  for (const auto& [cabinet, refusal] : cases) EXPECT_EQ(text_of(check_oem_cab(cabinet, kMember)), refusal) << refusal;
  EXPECT_EQ(text_of(check_oem_cab(single, kMember)), "(accepted)");
  EXPECT_EQ(*check_oem_cab(single, kMember), kCatalogXml);
}

}  // namespace
}  // namespace quillet::vendors::oem
