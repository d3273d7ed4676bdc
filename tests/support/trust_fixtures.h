#pragma once

// Signed files made at test time: a test certificate authority with its
// publishers and time stamp authority, revocation lists, a small PE image
// generator, Authenticode signing through osslsigncode, and signed catalogs
// built with OpenSSL. Nothing here is copied from elsewhere.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::test {

inline constexpr long kDaySeconds = 24 * 60 * 60;

struct CertificateRequest {
  std::string common_name{};
  std::string organization{};
  bool authority = false;
  // NID_code_sign, NID_time_stamp; none means no extended key usage extension.
  std::vector<int> usages{};
  // Validity relative to now.
  long not_before = -30 * kDaySeconds;
  long not_after = 365 * kDaySeconds;
  // An RSA key instead of P-256, for digests that ECDSA has no signature algorithm for.
  bool rsa = false;
  // The addresses of the issuer's revocation list that the certificate names
  // (its CRL distribution points); none leaves the extension out.
  std::vector<std::string> revocation_urls{};
};

class TestCertificate {
 public:
  TestCertificate() = default;
  TestCertificate(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key)
      : certificate_(std::move(certificate)), key_(std::move(key)) {}

  X509* x509() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  std::string pem() const;
  std::string key_pem() const;
  std::string der() const;
  // The SHA-1 thumbprint as 40 upper-case hexadecimal digits.
  std::string thumbprint() const;

 private:
  std::shared_ptr<X509> certificate_;
  std::shared_ptr<EVP_PKEY> key_;
};

TestCertificate make_root(const std::string& common_name);
TestCertificate issue_certificate(const TestCertificate& issuer, const CertificateRequest& request);

// A CRL of `issuer` listing `revoked`, current from a day ago until `next_update` from now;
// a delta list over a base list when asked.
std::string make_revocation_list(const TestCertificate& issuer, const std::vector<const TestCertificate*>& revoked,
                                 long next_update = 7 * kDaySeconds, bool delta = false);

// What a revocation list's issuing distribution point says it covers.
struct IssuingPoint {
  // The point's full name, an address; none leaves the name out.
  std::optional<std::string> url{};
  bool only_user_certificates = false;
  bool only_authority_certificates = false;
  bool only_attribute_certificates = false;
  // Key compromise only.
  bool only_some_reasons = false;
  bool indirect = false;
};

struct RevokedEntry {
  const TestCertificate* certificate = nullptr;
  // The entry's revocation date.
  std::time_t at = 0;
};

// A CRL of `issuer` listing `revoked` at their dates, current from a day ago
// until `next_update` from now, with a critical issuing distribution point when one is given.
std::string make_scoped_revocation_list(const TestCertificate& issuer, const std::vector<RevokedEntry>& revoked,
                                        const std::optional<IssuingPoint>& point, long next_update = 7 * kDaySeconds);

// One publisher and the chain that signs with it.
struct Signer {
  TestCertificate certificate{};
  // The signature carries these too, the issuers up to and including the root.
  std::vector<TestCertificate> chain{};
};

// The test PKI: a root, an intermediate code-signing authority under it, a time
// stamp authority, publishers, and a second root that the machine does not trust.
struct TestPki {
  TestCertificate root{};
  TestCertificate intermediate{};
  TestCertificate time_stamper{};
  TestCertificate untrusted_root{};

  static const TestPki& shared();

  Signer publisher(const CertificateRequest& request) const;
  Signer untrusted_publisher(const std::string& common_name) const;
};

// A test PKI of its own whose certificates name where their issuer's
// revocation list is served: the intermediate and the time stamp authority
// name `root_list_url`, the publishers `intermediate_list_url`.
struct DistributingPki {
  TestPki pki{};
  std::string root_list_url{};
  std::string intermediate_list_url{};

  static DistributingPki make(const std::string& root_list_url, const std::string& intermediate_list_url);

  Signer publisher(const std::string& common_name) const;
  Signer time_stamp_signer() const { return Signer{pki.time_stamper, {pki.root}}; }
};

// The machine root's trust store: trusts `pki.root`, knows its intermediate and
// holds current revocation lists of both authorities (revoking `revoked`).
void install_trust_store(const std::filesystem::path& machine_root, const TestPki& pki,
                         const std::vector<const TestCertificate*>& revoked = {}, bool with_revocation_lists = true);

// A PE32+ image with one code section holding `payload`.
std::string make_test_pe(std::string_view payload);

struct SigningOptions {
  // osslsigncode's -h: "sha256", "sha1", "md5"...
  std::string digest = "sha256";
  // The time of the RFC 3161 time stamp, or none.
  std::optional<std::time_t> time_stamp{};
  // The time stamp authority and its issuers; the test PKI's when none.
  std::optional<Signer> time_stamper{};
};

// Signs with osslsigncode and answers the signed image.
std::string sign_pe(std::string_view image, const Signer& signer, const SigningOptions& options = {});

// The image with its signature replaced by `signature` (DER), as one table entry.
std::string replace_pe_signature(std::string_view image, std::string_view signature);
// The DER of the image's first signature.
std::string pe_signature(std::string_view image);
// The signature with each RFC 3161 time stamp of its signer repeated once more.
std::string with_repeated_time_stamp(std::string_view signature);

// A PKCS #9 counter-signature, the legacy Authenticode time stamp, built with
// OpenSSL since osslsigncode makes one only through a time stamp server.
struct LegacyCounterSignature {
  // The counter-signer and the issuers the signature carries for it; the test
  // time stamp authority when none.
  std::optional<Signer> signer{};
  // The signing-time attribute, left out when none.
  std::optional<std::time_t> signing_time{};
  // The message digest is over these bytes instead of the stamped signer's
  // signature value.
  std::optional<std::string> covered{};
};

// The signature (DER) with one more counter-signature in its signer's unsigned
// attributes, after any it has.
std::string with_legacy_counter_signature(std::string_view signature, const LegacyCounterSignature& counter);

struct CatalogEntry {
  std::string tag{};
  // The SHA-256 the catalog lists for the member.
  std::string digest{};
};

// The DER certificate trust list of a catalog with these members.
std::string make_catalog_list(const std::vector<CatalogEntry>& entries);

// A catalog file: the list signed by `signer`, time stamped when asked.
std::string make_catalog(const std::vector<CatalogEntry>& entries, const Signer& signer,
                         std::optional<std::time_t> time_stamp);
// A SignedData over any content type and DER content, signed by `signer`.
std::string sign_content(std::string_view content_type, std::string_view content_der, const Signer& signer,
                         const EVP_MD* digest, std::optional<std::time_t> time_stamp);

// The two data types a cabinet's indirect data may name.
inline constexpr std::string_view kCabinetDataOid = "1.3.6.1.4.1.311.2.1.25";
inline constexpr std::string_view kLinkDataOid = "1.3.6.1.4.1.311.2.1.28";

// The SpcLink value cabinet signing writes: a file named "<<<Obsolete>>>".
std::string obsolete_file_link();

// A signed cabinet signed again by `signer`, over indirect data of `type_oid`
// with `value` (DER, none when empty) and the digest that the cabinet's first
// signature holds: the same cabinet in another indirect-data form.
std::string resign_cabinet(std::string_view signed_cabinet, std::string_view type_oid, std::string_view value,
                           const Signer& signer, std::optional<std::time_t> time_stamp);

// The member entry of a file's bytes: its SHA-256 as tag and digest.
CatalogEntry catalog_entry_for(std::string_view bytes);

}  // namespace quillet::test
