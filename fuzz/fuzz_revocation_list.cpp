// Feeds arbitrary bytes to the revocation list reader and to what the check
// does with a list it reads: whom the list covers (an authority and an
// end-entity certificate that name distribution points), whether it revokes
// them as of a time, and whether it is current for their issuer once signed
// again with the issuer's key, so that a list the fuzzer has changed still
// reaches the checks past its signature. The same bytes read as a certificate
// have their distribution points read and matched against a list that names one.

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "platform/linux/trust/openssl_handles.h"
#include "platform/linux/trust/revocation.h"
#include "platform/linux/trust/trust_store.h"
#include "support/trust_fixtures.h"

namespace {

namespace trust = quillet::platform::trust;
namespace test = quillet::test;

constexpr const char* kPointUrl = "http://lists.fuzz.test/issuer.crl";
constexpr const char* kOtherPointUrl = "https://other.fuzz.test/issuer.crl";

struct Fixture {
  std::time_t now = std::time(nullptr);
  test::TestCertificate issuer = test::make_root("Fuzz Issuer");
  test::TestCertificate authority = test::issue_certificate(
      issuer, {"Fuzz Authority", "Fuzz", true, {}, -test::kDaySeconds, test::kDaySeconds, false, {kPointUrl}});
  test::TestCertificate leaf = test::issue_certificate(issuer, {"Fuzz Leaf",
                                                                "Fuzz",
                                                                false,
                                                                {NID_code_sign},
                                                                -test::kDaySeconds,
                                                                test::kDaySeconds,
                                                                false,
                                                                {kOtherPointUrl, kPointUrl}});
  trust::X509CrlPtr scoped = trust::parse_revocation_list(
      test::make_scoped_revocation_list(issuer, {{&leaf, now}}, test::IssuingPoint{.url = kPointUrl}));
};

const Fixture& fixture() {
  static const Fixture made;
  return made;
}

// A revocation counted as of one time is counted as of every later one.
void check_dates(X509_CRL* list, X509* certificate, std::time_t at) {
  if (trust::list_revokes(list, certificate, at) && !trust::list_revokes(list, certificate, at + test::kDaySeconds)) {
    __builtin_trap();
  }
}

void read_as_list(const std::string& bytes) {
  const Fixture& made = fixture();
  const trust::X509CrlPtr list = trust::parse_revocation_list(bytes);
  if (!list) return;
  for (X509* certificate : {made.leaf.x509(), made.authority.x509()}) {
    (void)trust::list_covers(list.get(), certificate);
    check_dates(list.get(), certificate, made.now);
  }
  (void)trust::is_current_list(list.get(), made.issuer.x509(), made.now);
  if (X509_CRL_set_issuer_name(list.get(), X509_get_subject_name(made.issuer.x509())) != 1 ||
      X509_CRL_sign(list.get(), made.issuer.key(), EVP_sha256()) <= 0) {
    return;
  }
  // The issuer's own signature is the first thing a current list needs, never the last.
  if (trust::is_current_list(list.get(), made.issuer.x509(), made.now) &&
      X509_CRL_verify(list.get(), X509_get0_pubkey(made.issuer.x509())) != 1) {
    __builtin_trap();
  }
  (void)trust::list_covers(list.get(), made.leaf.x509());
}

void read_as_certificate(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const trust::X509Ptr certificate(d2i_X509(nullptr, &data, static_cast<long>(bytes.size())));
  if (!certificate) return;
  const auto urls = trust::distribution_point_urls(certificate.get());
  if (urls.size() > trust::kMaxDistributionPoints) __builtin_trap();
  for (const std::string& url : urls) {
    const bool fetched = quillet::base::equal_ignore_ascii_case(url.substr(0, 7), "http://") ||
                         quillet::base::equal_ignore_ascii_case(url.substr(0, 8), "https://");
    if (!fetched || url.find('\0') != std::string::npos) __builtin_trap();
    (void)trust::revocation_cache_name(url);
  }
  (void)trust::list_covers(fixture().scoped.get(), certificate.get());
  check_dates(fixture().scoped.get(), certificate.get(), fixture().now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  read_as_list(bytes);
  read_as_certificate(bytes);
  return 0;
}
