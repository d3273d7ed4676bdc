// Revocation lists fetched from the addresses certificates name, against local
// test servers: each chain element's list served over plain HTTP (or HTTPS),
// kept in the machine root's cache until its next update, and every way of
// not having a current list of the issuer's answered as revocation offline.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/native_file.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/test_seams.h"
#include "platform/linux/trust/revocation.h"
#include "platform/linux/unique_fd.h"
#include "platform/trust.h"
#include "support/http_test_server.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/trust_fixtures.h"

namespace quillet::platform {
namespace {

using test::kDaySeconds;

constexpr const char* kRootList = "/root.crl";
constexpr const char* kIntermediateList = "/intermediate.crl";

class RevocationTest : public ::testing::Test {
 protected:
  RevocationTest()
      : pki_(test::DistributingPki::make(server_->url(kRootList), server_->url(kIntermediateList))),
        signer_(pki_.publisher("Distributed Vendor")) {}

  void SetUp() override {
    ::setenv(std::string(kMachineRootVariable).c_str(), machine_.path().c_str(), 1);
    // The machine trusts the root and knows nothing of any list: its crls folder is empty.
    test::install_trust_store(machine_.path(), pki_.pki, {}, false);
    serve_current_lists();
  }
  void TearDown() override { ::unsetenv(std::string(kMachineRootVariable).c_str()); }

  void serve_current_lists() {
    server_->serve(kRootList, test::make_revocation_list(pki_.pki.root, {}));
    server_->serve(kIntermediateList, test::make_revocation_list(pki_.pki.intermediate, {}));
  }

  std::filesystem::path cache() const { return machine_.path() / kRevocationCacheFolder; }
  void clear_cache() const { std::filesystem::remove_all(cache()); }

  std::string signed_image(const test::Signer& signer) const {
    return test::sign_pe(test::make_test_pe("payload bytes"), signer,
                         {"sha256", std::time(nullptr) - 60, pki_.time_stamp_signer()});
  }

  std::uint32_t verify(std::string_view bytes) {
    const std::filesystem::path path = files_.path() / ("file-" + std::to_string(++count_));
    test::write_file(path, bytes);
    const FileHandle file = NativeFile::adopt(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    return verify_file_trust(file).result;
  }

  std::size_t requests_for(const std::string& path) const {
    const std::vector<std::string> asked = server_->requested();
    return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), path));
  }

  test::TempFolder machine_;
  test::TempFolder files_;
  std::optional<test::HttpTestServer> server_{std::in_place};
  test::DistributingPki pki_;
  test::Signer signer_;
  int count_ = 0;
};

// One verification per cause, each from an empty cache: the answer is the code
// WinVerifyTrust gives for that cause, and what is checked first decides when
// two faults meet.
TEST_F(RevocationTest, EachCauseHasItsOwnCode) {
  const std::string image = signed_image(signer_);
  const test::TestPki& pki = pki_.pki;
  // Same name as the intermediate, another key.
  const test::TestCertificate impostor =
      test::issue_certificate(pki.root, {"Quillet Distributing Code Signing CA", "Quillet Test", true, {}});
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string()> file;
    std::uint32_t result;
  };
  const auto same_image = [&image] { return image; };
  const auto nothing_served = [this] {
    server_->stop_serving(kRootList);
    server_->stop_serving(kIntermediateList);
  };
  const std::vector<Case> cases{
      {"current lists served", [] {}, same_image, trust_result::kSuccess},
      {"untrusted root", [] {}, [&] { return signed_image(pki.untrusted_publisher("Vendor")); },
       trust_result::kUntrustedRoot},
      {"revoked signer",
       [&] { server_->serve(kIntermediateList, test::make_revocation_list(pki.intermediate, {&signer_.certificate})); },
       same_image, trust_result::kRevoked},
      {"revoked intermediate",
       [&] { server_->serve(kRootList, test::make_revocation_list(pki.root, {&pki.intermediate})); }, same_image,
       trust_result::kRevoked},
      // The time stamp authority's chain answers for itself, not as a broken time stamp.
      {"revoked time stamp authority",
       [&] { server_->serve(kRootList, test::make_revocation_list(pki.root, {&pki.time_stamper})); }, same_image,
       trust_result::kRevoked},
      {"no list served", nothing_served, same_image, trust_result::kRevocationOffline},
      {"only the signer's list served", [this] { server_->stop_serving(kRootList); }, same_image,
       trust_result::kRevocationOffline},
      {"list past its next update",
       [&] { server_->serve(kIntermediateList, test::make_revocation_list(pki.intermediate, {}, -3600)); }, same_image,
       trust_result::kRevocationOffline},
      {"list signed by another key",
       [&] { server_->serve(kIntermediateList, test::make_revocation_list(impostor, {})); }, same_image,
       trust_result::kRevocationOffline},
      {"list of another issuer", [&] { server_->serve(kIntermediateList, test::make_revocation_list(pki.root, {})); },
       same_image, trust_result::kRevocationOffline},
      {"list past the size bound",
       [&] {
         server_->serve(kIntermediateList, test::make_revocation_list(pki.intermediate, {}) +
                                               std::string(trust::kMaxRevocationListBytes, '\0'));
       },
       same_image, trust_result::kRevocationOffline},
      {"delta list alone",
       [&] { server_->serve(kIntermediateList, test::make_revocation_list(pki.intermediate, {}, kDaySeconds, true)); },
       same_image, trust_result::kRevocationOffline},
      {"not a list", [this] { server_->serve(kIntermediateList, "certainly not a list"); }, same_image,
       trust_result::kRevocationOffline},
      {"redirect to another http address",
       [this] {
         server_->serve("/moved.crl", test::make_revocation_list(pki_.pki.intermediate, {}));
         server_->serve(kIntermediateList, test::FixedAnswer{302, {{"Location", "/moved.crl"}}, ""});
       },
       same_image, trust_result::kSuccess},
      {"redirect to a file address",
       [this] {
         test::write_file(files_.path() / "local.crl", test::make_revocation_list(pki_.pki.intermediate, {}));
         server_->serve(kIntermediateList,
                        test::FixedAnswer{302, {{"Location", "file://" + (files_.path() / "local.crl").string()}}, ""});
       },
       same_image, trust_result::kRevocationOffline},
      {"changed byte while revocation is offline", nothing_served,
       [&] {
         std::string changed = image;
         changed[0x201] ^= 1;
         return changed;
       },
       trust_result::kBadDigest},
      {"time stamp over other bytes while revocation is offline", nothing_served,
       [&] {
         return test::replace_pe_signature(
             image, test::with_legacy_counter_signature(
                        test::pe_signature(image),
                        {pki_.time_stamp_signer(), std::time(nullptr) - 60, std::string("another signature value")}));
       },
       trust_result::kTimeStamp},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    clear_cache();
    serve_current_lists();
    each.arrange();
    EXPECT_EQ(verify(each.file()), each.result);
  }
}

TEST_F(RevocationTest, AListIsFetchedOnceAndKeptUntilItsNextUpdate) {
  const std::string image = signed_image(signer_);
  ASSERT_EQ(verify(image), trust_result::kSuccess);
  EXPECT_EQ(requests_for(kIntermediateList), 1u);
  // The root's list answers for the intermediate and for the time stamp authority alike.
  EXPECT_EQ(requests_for(kRootList), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(machine_.path() / kTrustStoreFolder / kRevocationListsFolder));

  const std::size_t asked = server_->requested().size();
  EXPECT_EQ(verify(image), trust_result::kSuccess);
  EXPECT_EQ(server_->requested().size(), asked);

  server_.reset();
  EXPECT_EQ(verify(image), trust_result::kSuccess);
  clear_cache();
  EXPECT_EQ(verify(image), trust_result::kRevocationOffline);
}

TEST_F(RevocationTest, AListPastItsNextUpdateIsFetchedAgain) {
  const std::string image = signed_image(signer_);
  std::filesystem::create_directories(cache());
  const std::filesystem::path cached = cache() / trust::revocation_cache_name(server_->url(kIntermediateList));
  // The cached list revokes the signer, but its time is up: the served one decides.
  test::write_file(cached, test::make_revocation_list(pki_.pki.intermediate, {&signer_.certificate}, -3600));
  const std::string fresh = test::make_revocation_list(pki_.pki.intermediate, {});
  server_->serve(kIntermediateList, fresh);

  EXPECT_EQ(verify(image), trust_result::kSuccess);
  EXPECT_EQ(requests_for(kIntermediateList), 1u);
  EXPECT_EQ(test::read_file(cached), fresh);
}

TEST_F(RevocationTest, ACurrentListOfTheStoreIsUsedWithoutFetching) {
  const std::string image = signed_image(signer_);
  test::install_trust_store(machine_.path(), pki_.pki, {&signer_.certificate});
  EXPECT_EQ(verify(image), trust_result::kRevoked);
  test::install_trust_store(machine_.path(), pki_.pki);
  EXPECT_EQ(verify(image), trust_result::kSuccess);
  EXPECT_TRUE(server_->requested().empty());
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

// An https address is fetched over TLS, its server proved by the authorities given.
TEST_F(RevocationTest, AnHttpsAddressIsFetchedOverTls) {
  test::HttpsTestServer secure;
  const std::string base = "https://127.0.0.1:" + std::to_string(secure.port());
  const test::DistributingPki pki = test::DistributingPki::make(base + kRootList, base + kIntermediateList);
  const test::Signer signer = pki.publisher("Secure Vendor");
  test::install_trust_store(machine_.path(), pki.pki, {}, false);
  secure.script(kRootList, test::ScriptedResponse{.body = test::make_revocation_list(pki.pki.root, {})});
  secure.script(kIntermediateList,
                test::ScriptedResponse{.body = test::make_revocation_list(pki.pki.intermediate, {})});
  const std::string image = test::sign_pe(test::make_test_pe("payload"), signer, {"sha256", std::nullopt});

  // Proved only by the system's authorities, the test server is not reached.
  EXPECT_EQ(verify(image), trust_result::kRevocationOffline);
  test_seam::set_revocation_server_authorities(secure.ca_file());
  const std::uint32_t proved = verify(image);
  test_seam::set_revocation_server_authorities({});
  EXPECT_EQ(proved, trust_result::kSuccess);
  EXPECT_EQ(secure.requests().size(), 2u);
}

}  // namespace
}  // namespace quillet::platform
