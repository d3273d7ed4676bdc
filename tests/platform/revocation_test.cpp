// Revocation lists fetched from the addresses certificates name, against local
// test servers: each chain element's list served over plain HTTP (or HTTPS),
// kept in the machine root's cache until its next update, and every way of
// not having a current list of the issuer's answered as revocation offline.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/native_file.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/test_seams.h"
#include "platform/linux/trust/revocation.h"
#include "platform/linux/unique_fd.h"
#include "platform/network.h"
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
// Another address of the root's list, named only by a time stamp authority of its own.
constexpr const char* kStamperList = "/stamper.crl";
// Past the fetch's time limit, short of the check's.
constexpr std::chrono::seconds kSlowResolverAnswersAfter{20};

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

// Each row one chain of our own with its lists served here: a list answers only
// for the certificates its issuing distribution point covers, whether it is
// fetched, kept in the store or cached; a revocation in any element of the
// signer's or the time stamp authority's chain outranks a check that could not
// be made in another; and a time-stamped signer counts only revocations dated
// up to its time stamp, while its time stamp authority counts every one.
TEST_F(RevocationTest, AListAnswersForWhatItCoversAndARevocationAnywhereWins) {
  const test::TestPki& pki = pki_.pki;
  const test::TestCertificate stamper = test::issue_certificate(pki.root, {"Quillet Distributing Stamper",
                                                                           "Quillet Test",
                                                                           false,
                                                                           {NID_time_stamp},
                                                                           -30 * kDaySeconds,
                                                                           365 * kDaySeconds,
                                                                           false,
                                                                           {server_->url(kStamperList)}});
  const std::time_t stamped_at = std::time(nullptr) - 2 * kDaySeconds;
  const std::time_t long_ago = stamped_at - kDaySeconds;
  const std::string stamped = test::sign_pe(test::make_test_pe("payload bytes"), signer_,
                                            {"sha256", stamped_at, test::Signer{stamper, {pki.root}}});
  const std::string unstamped = test::sign_pe(test::make_test_pe("payload bytes"), signer_, {"sha256", std::nullopt});
  const std::string own_point = server_->url(kIntermediateList);

  const auto serve = [this](const char* path, const test::TestCertificate& issuer,
                            const std::vector<test::RevokedEntry>& revoked,
                            const std::optional<test::IssuingPoint>& point = std::nullopt) {
    server_->serve(path, test::make_scoped_revocation_list(issuer, revoked, point));
  };
  const auto in_store = [this](const std::string& list) {
    test::write_file(machine_.path() / kTrustStoreFolder / kRevocationListsFolder / "placed.crl", list);
  };
  const auto signer_revoked = [&, this] {
    serve(kIntermediateList, pki.intermediate, {{&signer_.certificate, long_ago}});
  };

  struct Case {
    std::string name;
    std::function<void()> arrange;
    const std::string* file;
    std::uint32_t result;
  };
  std::vector<Case> cases;

  // Lists of the signer's issuer that say they do not cover the signer.
  const std::vector<std::pair<std::string, test::IssuingPoint>> out_of_scope{
      {"another partition", {.url = server_->url("/partition-2.crl")}},
      {"authority certificates only", {.only_authority_certificates = true}},
      {"some reasons only", {.url = own_point, .only_some_reasons = true}},
      {"an indirect list", {.indirect = true}},
      {"attribute certificates only", {.only_attribute_certificates = true}},
  };
  for (const auto& [name, point] : out_of_scope) {
    cases.push_back({name + ", fetched", [&, point] { serve(kIntermediateList, pki.intermediate, {}, point); },
                     &stamped, trust_result::kRevocationOffline});
    cases.push_back({name + ", in the store, nothing served",
                     [&, point] {
                       in_store(test::make_scoped_revocation_list(pki.intermediate, {}, point));
                       server_->stop_serving(kIntermediateList);
                     },
                     &stamped, trust_result::kRevocationOffline});
    cases.push_back({name + ", in the store, the signer's own list revokes it",
                     [&, point] {
                       in_store(test::make_scoped_revocation_list(pki.intermediate, {}, point));
                       signer_revoked();
                     },
                     &stamped, trust_result::kRevoked});
  }
  cases.push_back({"another partition, cached, the signer's own list revokes it",
                   [&, this] {
                     std::filesystem::create_directories(cache());
                     test::write_file(cache() / trust::revocation_cache_name(own_point),
                                      test::make_scoped_revocation_list(
                                          pki.intermediate, {}, test::IssuingPoint{.url = "http://elsewhere/"}));
                     signer_revoked();
                   },
                   &stamped, trust_result::kRevoked});
  cases.push_back({"user certificates only, for the intermediate",
                   [&] { serve(kRootList, pki.root, {}, test::IssuingPoint{.only_user_certificates = true}); },
                   &stamped, trust_result::kRevocationOffline});
  cases.push_back({"the signer's own point, user certificates only",
                   [&] {
                     serve(kIntermediateList, pki.intermediate, {},
                           test::IssuingPoint{.url = own_point, .only_user_certificates = true});
                   },
                   &stamped, trust_result::kSuccess});
  cases.push_back({"the signer's own point revokes it",
                   [&, this] {
                     serve(kIntermediateList, pki.intermediate, {{&signer_.certificate, long_ago}},
                           test::IssuingPoint{.url = own_point});
                   },
                   &stamped, trust_result::kRevoked});
  cases.push_back({"authority certificates only, for the intermediate",
                   [&] {
                     serve(kRootList, pki.root, {},
                           test::IssuingPoint{.url = server_->url(kRootList), .only_authority_certificates = true});
                   },
                   &stamped, trust_result::kSuccess});

  // Two faults in two elements of the chains, in every order.
  struct Element {
    const char* name;
    const char* list;
    const test::TestCertificate* issuer;
    const test::TestCertificate* certificate;
  };
  const Element elements[] = {{"signer", kIntermediateList, &pki.intermediate, &signer_.certificate},
                              {"intermediate", kRootList, &pki.root, &pki.intermediate},
                              {"time stamp authority", kStamperList, &pki.root, &stamper}};
  const auto fault = [&, this](const Element& element, bool revoked) {
    if (revoked) {
      serve(element.list, *element.issuer, {{element.certificate, long_ago}});
    } else {
      server_->stop_serving(element.list);
    }
  };
  for (std::size_t first = 0; first < std::size(elements); ++first) {
    for (std::size_t second = first + 1; second < std::size(elements); ++second) {
      for (const bool first_revoked : {true, false}) {
        for (const bool second_revoked : {true, false}) {
          const auto word = [](bool revoked) { return revoked ? " revoked" : " unavailable"; };
          cases.push_back(
              {std::string(elements[first].name) + word(first_revoked) + ", " + elements[second].name +
                   word(second_revoked),
               [&, first, second, first_revoked, second_revoked] {
                 fault(elements[first], first_revoked);
                 fault(elements[second], second_revoked);
               },
               &stamped, first_revoked || second_revoked ? trust_result::kRevoked : trust_result::kRevocationOffline});
        }
      }
    }
  }

  // Revocation dates against the time stamp.
  const auto revoked_at = [&](const Element& element, std::time_t at) {
    return [&, at, element] { serve(element.list, *element.issuer, {{element.certificate, at}}); };
  };
  cases.push_back({"signer revoked after its time stamp", revoked_at(elements[0], stamped_at + 60), &stamped,
                   trust_result::kSuccess});
  cases.push_back(
      {"signer revoked at its time stamp", revoked_at(elements[0], stamped_at), &stamped, trust_result::kRevoked});
  cases.push_back({"signer revoked before its time stamp", revoked_at(elements[0], stamped_at - 60), &stamped,
                   trust_result::kRevoked});
  cases.push_back({"intermediate revoked after the time stamp", revoked_at(elements[1], stamped_at + 60), &stamped,
                   trust_result::kSuccess});
  // Its own stamp cannot vouch for when it was made once its key is another's.
  cases.push_back({"time stamp authority revoked after its stamp", revoked_at(elements[2], stamped_at + 60), &stamped,
                   trust_result::kRevoked});
  cases.push_back(
      {"unstamped signer revoked since", revoked_at(elements[0], stamped_at + 60), &unstamped, trust_result::kRevoked});

  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    clear_cache();
    test::install_trust_store(machine_.path(), pki, {}, false);
    serve_current_lists();
    serve(kStamperList, pki.root, {});
    each.arrange();
    EXPECT_EQ(verify(*each.file), each.result);
  }
}

// Windows gives an untrusted root (0x800B0109) only for a chain that ends in a
// self-signed certificate it does not trust. A chain that stops at an issuer it
// cannot find is a partial chain (0x800B010A): like Windows without its root
// update, this check fetches no missing issuer, so a root the signature does
// not carry leaves the chain partial.
TEST_F(RevocationTest, AnUntrustedRootIsNamedOnlyWhenTheSignatureCarriesIt) {
  const test::Signer carried = pki_.pki.untrusted_publisher("Vendor");
  EXPECT_EQ(verify(signed_image(carried)), trust_result::kUntrustedRoot);
  EXPECT_EQ(verify(signed_image(test::Signer{carried.certificate, {}})), trust_result::kChaining);
}

// A name resolver that answers after 20 s: the fetch ends at its 15 s, the
// look-up included, and the check goes on offline.
TEST_F(RevocationTest, ASlowNameLookUpEndsWithItsFetch) {
  using namespace std::chrono_literals;
  struct Held {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
  };
  const auto held = std::make_shared<Held>();
  const test_seam::NameResolver resolver(
      [held](const std::string& host, std::uint16_t) -> Result<std::vector<IpAddress>> {
        if (host == "revocation.test") {
          std::unique_lock lock(held->mutex);
          held->released.wait_for(lock, kSlowResolverAnswersAfter, [&held] { return held->done; });
        }
        return std::vector<IpAddress>{IpAddress::v4(127, 0, 0, 1)};
      });
  const std::string slow_list =
      "http://revocation.test:" + std::to_string(server_->port()) + std::string(kIntermediateList);
  const test::DistributingPki pki = test::DistributingPki::make(server_->url("/slow-root.crl"), slow_list);
  server_->serve("/slow-root.crl", test::make_revocation_list(pki.pki.root, {}));
  test::install_trust_store(machine_.path(), pki.pki, {}, false);
  const std::string image =
      test::sign_pe(test::make_test_pe("payload"), pki.publisher("Slow Vendor"), {"sha256", std::nullopt});

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(verify(image), trust_result::kRevocationOffline);
  const auto took = std::chrono::steady_clock::now() - started;
  {
    const std::lock_guard guard(held->mutex);
    held->done = true;
  }
  held->released.notify_all();
  EXPECT_GE(took, trust::kRevocationFetchTimeLimit - 1s);
  EXPECT_LT(took, kSlowResolverAnswersAfter);
}

// A writer killed in the middle of a list's cache write, 100 times: the list is
// written with no name until it is whole, so nothing of it is left, and the
// next verification finds the cache holding whole lists only.
TEST_F(RevocationTest, AWriterKilledInsideACacheWriteLeavesNoTemporary) {
  constexpr int kKills = 100;
  // Small writes, so that a list takes several and the writer stops between them.
  constexpr std::size_t kPieceBytes = 64;
  const std::string image = signed_image(signer_);
  for (int round = 0; round < kKills; ++round) {
    if (std::filesystem::exists(cache())) {
      for (const auto& entry : std::filesystem::directory_iterator(cache())) {
        if (entry.path().extension() == ".crl") std::filesystem::remove(entry.path());
      }
    }
    int writing[2];
    ASSERT_EQ(::pipe2(writing, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(writing[0]);
      const test_seam::WriteHook hook([fd = writing[1]](std::size_t written) -> std::size_t {
        if (written > 0) {
          if (::write(fd, "w", 1) != 1) ::_exit(1);
          ::pause();
        }
        return kPieceBytes;
      });
      (void)verify(image);
      ::_exit(0);
    }
    ::close(writing[1]);
    char seen = 0;
    const ssize_t got = ::read(writing[0], &seen, 1);
    ::close(writing[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "round " << round << ": the child never began a cache write";
  }
  EXPECT_EQ(verify(image), trust_result::kSuccess);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(cache())) names.push_back(entry.path().filename());
  std::vector<std::string> lists{trust::revocation_cache_name(server_->url(kRootList)),
                                 trust::revocation_cache_name(server_->url(kIntermediateList))};
  std::sort(names.begin(), names.end());
  std::sort(lists.begin(), lists.end());
  EXPECT_EQ(names, lists);
}

// What is not a cached list (a temporary of a writer of the old kind, a link)
// goes at the next write, and counts towards the bound on bytes until then.
TEST_F(RevocationTest, TheNextCacheWriteSweepsWhatIsNotAList) {
  std::filesystem::create_directories(cache());
  const std::filesystem::path stray = cache() / "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0.tmp";
  test::write_file(stray, "");
  std::filesystem::resize_file(stray, trust::kMaxRevocationCacheBytes + 1);
  std::filesystem::create_symlink("elsewhere", cache() / "link.crl");
  // A list kept before, which the bound would take for the stray's sake were the stray kept.
  const std::string kept = trust::revocation_cache_name("http://127.0.0.1:1/kept.crl");
  test::write_file(cache() / kept, test::make_revocation_list(pki_.pki.root, {}));

  EXPECT_EQ(verify(signed_image(signer_)), trust_result::kSuccess);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(cache())) names.push_back(entry.path().filename());
  std::vector<std::string> lists{kept, trust::revocation_cache_name(server_->url(kRootList)),
                                 trust::revocation_cache_name(server_->url(kIntermediateList))};
  std::sort(names.begin(), names.end());
  std::sort(lists.begin(), lists.end());
  EXPECT_EQ(names, lists);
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
