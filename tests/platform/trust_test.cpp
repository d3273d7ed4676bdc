/*
 * Checks the signature verdicts for images and catalogs against a private certificate authority
 * and a trust store rebuilt for each test. A test makes bytes, signs them, often damages or
 * re-stamps them, then writes them to a temporary file and verifies that, expecting one exact
 * result code. The fixture must point the machine root at its own store before anything is
 * verified. Catalog tests go one step further: they hash a member, look its tag up in the signed
 * list, and check that the file, in-memory and verify-once routes agree.
 */
#include "platform/trust.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "platform/catalog_proof.h"
#include "platform/linux/native_file.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/trust/pe_image.h"
#include "platform/linux/trust/signed_content.h"
#include "platform/linux/unique_fd.h"
#include "support/temp_folder.h"
#include "support/trust_fixtures.h"

namespace quillet::platform {
namespace {

using test::kDaySeconds;
using test::TestPki;

// Reads a name by the two-call protocol: the first call has an empty buffer and returns the length
// needed with the terminator counted, the second fills a buffer of that size. The string type
// matters just for the RDN form, so other types pass 0.
std::string name_of(const TrustCertificate& certificate, std::uint32_t type, std::uint32_t flags) {
  const std::uint32_t string_type = type == kCertNameRdnType ? kCertReversedX500NameString : 0;
  std::u16string buffer(certificate_name_string(certificate, type, flags, string_type, {}), u'\0');
  const std::uint32_t written = certificate_name_string(certificate, type, flags, string_type, buffer);
  std::string text;
  // The written count includes the terminator, so the loop stops one short of it. Narrowing each
  // unit to a char keeps ASCII names intact but would mangle others.
  for (std::size_t i = 0; i + 1 < written; ++i) {
    text += static_cast<char>(buffer[i]);
  }
  return text;
}

std::string hex_upper(std::string_view bytes) { return base::ascii_upper(base::to_lower_hex(bytes)); }

class TrustTest : public ::testing::Test {
 protected:
  // The variable is process-wide while the folder belongs to one test, so it is set again for each
  // test and cleared in TearDown. A store changed by one test therefore cannot leak into the next.
  void SetUp() override {
    ::setenv(std::string(kMachineRootVariable).c_str(), machine_.path().c_str(), 1);
    test::install_trust_store(machine_.path(), TestPki::shared());
  }
  void TearDown() override { ::unsetenv(std::string(kMachineRootVariable).c_str()); }

  // Each call writes a new numbered file, so a handle opened earlier still reads its own bytes.
  // The membership helper relies on this when it holds a catalog and a member open together. The
  // descriptor is handed over to the returned handle.
  FileHandle open_bytes(std::string_view bytes) {
    const std::filesystem::path path = files_.path() / ("file-" + std::to_string(++count_));
    test::write_file(path, bytes);
    return NativeFile::adopt(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  }

  TrustVerification verify_bytes(std::string_view bytes) {
    const FileHandle file = open_bytes(bytes);
    return verify_file_trust(file);
  }

  // Kept static so that repeated calls return the same certificate. Issuing a new one per call
  // would break the thumbprint comparison between the signer found in an image and this one.
  static test::Signer nvidia() {
    static const test::Signer signer = TestPki::shared().publisher({"NVIDIA Corporation", "NVIDIA Corporation"});
    return signer;
  }

  static std::time_t now() { return std::time(nullptr); }

  test::TempFolder machine_;
  test::TempFolder files_;
  int count_ = 0;
};

TEST_F(TrustTest, SignedImageAnswersItsSignerAndTimeStamp) {
  // The stamp is set a minute back, inside the signer's validity period. It is also the one
  // counter-signer the test counts at the end.
  const std::string image = test::sign_pe(test::make_test_pe("driver"), nvidia(), {"sha256", now() - 60});
  TrustVerification verification = verify_bytes(image);
  ASSERT_EQ(verification.result, trust_result::kSuccess);
  const TrustCertificate* signer = verification.state.signer_certificate();
  ASSERT_NE(signer, nullptr);
  EXPECT_EQ(name_of(*signer, kCertNameRdnType, 0), "CN=NVIDIA Corporation, O=NVIDIA Corporation, C=US");
  EXPECT_EQ(name_of(*signer, kCertNameSimpleDisplayType, 0), "NVIDIA Corporation");
  EXPECT_EQ(name_of(*signer, kCertNameRdnType, kCertNameIssuerFlag),
            "CN=Quillet Test Code Signing CA, O=Quillet Test, C=US");
  std::array<std::uint8_t, 20> hash{};
  std::uint32_t size = 0;
  ASSERT_TRUE(certificate_sha1_hash(*signer, hash, size));
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(hex_upper(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())),
            nvidia().certificate.thumbprint());
  EXPECT_EQ(verification.state.counter_signer_count(), 1u);
  EXPECT_NE(verification.state.counter_signer_certificate(0), nullptr);
}

TEST_F(TrustTest, NameStringFollowsTheTwoCallProtocol) {
  // These names force quoting: outer spaces and a comma need quotes around the value, and a quote
  // inside it is doubled, so A "B" C is expected as "A ""B"" C".
  const test::Signer quoted = TestPki::shared().publisher({" Vendor, Inc. ", "A \"B\" C"});
  TrustVerification verification =
      verify_bytes(test::sign_pe(test::make_test_pe("x"), quoted, {"sha256", std::nullopt}));
  ASSERT_EQ(verification.result, trust_result::kSuccess);
  const TrustCertificate& signer = *verification.state.signer_certificate();
  EXPECT_EQ(name_of(signer, kCertNameRdnType, 0), "CN=\" Vendor, Inc. \", O=\"A \"\"B\"\" C\", C=US");
  // A buffer too small for the name is filled and still terminated: of its 4 units, 3 hold
  // characters and the last holds the null, and the call returns 4 rather than the full length.
  std::array<char16_t, 4> small{};
  EXPECT_EQ(certificate_name_string(signer, kCertNameSimpleDisplayType, 0, 0, small), 4u);
  EXPECT_EQ(small[3], u'\0');
  EXPECT_EQ(verification.state.counter_signer_count(), 0u);
}

struct ImageCase {
  const char* name;
  // A function rather than ready bytes, so that keys, certificates and signatures are made when
  // the test runs and not while the table is being initialized. Times relative to now are then
  // taken at that moment too.
  std::function<std::string()> make;
  std::uint32_t result;
};

class TrustImageTest : public TrustTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(TrustImageTest, AnswersWinTrustResult) { EXPECT_EQ(verify_bytes(GetParam().make()).result, GetParam().result); }

std::string signed_image(const test::Signer& signer, test::SigningOptions options = {}) {
  return test::sign_pe(test::make_test_pe("payload bytes"), signer, options);
}

// Validity bounds are offsets in seconds from the present, negative for the past: -60 days to -1
// day gives a certificate that has already expired. The MD5 cases ask for an RSA key, and an empty
// usage list gives a certificate accepted for signing code.
test::Signer publisher(const char* name, long not_before = -30 * kDaySeconds, long not_after = 365 * kDaySeconds,
                       std::vector<int> usages = {}, bool rsa = false) {
  return TestPki::shared().publisher({name, name, false, std::move(usages), not_before, not_after, rsa});
}

const std::vector<ImageCase> kImageCases{
    {"Sha1Accepted",
     [] {
       return signed_image(publisher("Sha1 Vendor"), {"sha1", std::nullopt});
     },
     trust_result::kSuccess},
    {"TamperedByte",
     [] {
       std::string image = signed_image(publisher("Vendor"));
       // The flipped bit lies in bytes the image digest covers. The signature itself stays intact,
       // so the answer is a digest mismatch and not a malformed signature.
       image[0x201] ^= 1;
       return image;
     },
     trust_result::kBadDigest},
    {"Unsigned", [] { return test::make_test_pe("payload"); }, trust_result::kNoSignature},
    {"NotAnImage", [] { return std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\n"); },
     trust_result::kSubjectFormUnknown},
    {"UntrustedRoot", [] { return signed_image(TestPki::shared().untrusted_publisher("Vendor")); },
     trust_result::kUntrustedRoot},
    {"ExpiredWithoutTimeStamp", [] { return signed_image(publisher("Old", -60 * kDaySeconds, -kDaySeconds)); },
     trust_result::kExpired},
    {"ExpiredButStampedWhileValid",
     [] {
       // The certificate was valid from 60 days ago until yesterday. The stamp from 10 days ago
       // falls inside that window, so the signer is judged at the stamped time and passes although
       // it has expired today.
       return signed_image(publisher("Old", -60 * kDaySeconds, -kDaySeconds),
                           {"sha256", std::time(nullptr) - 10 * kDaySeconds});
     },
     trust_result::kSuccess},
    {"StampedBeforeValidity",
     [] {
       // The reverse case: the certificate is valid now but began only yesterday, so a stamp from
       // 10 days ago puts the signing before its validity. The stamp overrides the present time
       // even when that turns a pass into a failure.
       return signed_image(publisher("Young", -kDaySeconds, 30 * kDaySeconds),
                           {"sha256", std::time(nullptr) - 10 * kDaySeconds});
     },
     trust_result::kExpired},
    {"Md5Refused",
     [] {
       return signed_image(publisher("Md5 Vendor", -kDaySeconds, kDaySeconds, {}, true), {"md5", std::nullopt});
     },
     trust_result::kBadAlgorithm},
    {"TimeStampingOnlyCertificate",
     [] { return signed_image(publisher("Stamper", -kDaySeconds, kDaySeconds, {NID_time_stamp})); },
     trust_result::kWrongUsage},
    {"TruncatedTable",
     [] {
       std::string image = signed_image(publisher("Vendor"));
       // The header still declares the full table size, so with 16 bytes cut off the table runs
       // past the end of the file.
       return image.substr(0, image.size() - 16);
     },
     trust_result::kMalformedSignature},
    {"OversizedTable",
     [] {
       std::string image = signed_image(publisher("Vendor"));
       // The declared size is 8 bytes over the limit, and that many zero bytes are appended below.
       // The file really holds what it declares, so the size limit has to refuse it rather than
       // the end-of-file check.
       const std::uint32_t huge = static_cast<std::uint32_t>(trust::kMaxCertificateTableBytes + 8);
       // Finds the size half of the certificate table's directory entry: 0x44 is the file header
       // after the PE mark, 20 bytes long, then 112 bytes of optional header come before the
       // 8-byte directories. Entry 4 starts at 68 + 20 + 112 + 32 = 232, and its size field at
       // 236.
       const std::size_t entry = 0x44 + 20 + 112 + 4 * 8 + 4;
       std::memcpy(image.data() + entry, &huge, 4);
       return image + std::string(huge, '\0');
     },
     trust_result::kMalformedSignature},
    {"TwoTableEntries",
     [] {
       const std::string image = signed_image(publisher("Vendor"));
       const std::string signature = test::pe_signature(image);
       std::string doubled = test::replace_pe_signature(image, signature);
       // The same directory entry at 232, here read from its start: four bytes of offset, then
       // four of size.
       const std::size_t entry = 0x44 + 20 + 112 + 4 * 8;
       std::uint32_t offset = 0;
       std::uint32_t size = 0;
       std::memcpy(&offset, doubled.data() + entry, 4);
       std::memcpy(&size, doubled.data() + entry + 4, 4);
       // Appends an exact copy of the table and doubles the declared size to cover it. Both
       // entries are well formed and the image digest skips this directory entry and the table, so
       // the second entry is the sole ground for refusal.
       doubled += doubled.substr(offset, size);
       size *= 2;
       std::memcpy(doubled.data() + entry + 4, &size, 4);
       return doubled;
     },
     trust_result::kMalformedSignature},
    {"CatalogContentInImage",
     [] {
       const std::string image = signed_image(publisher("Vendor"));
       // The signature is good and its signer trusted, but it signs a catalog list, which says
       // nothing about this image's digest.
       return test::replace_pe_signature(image, test::make_catalog({}, publisher("Vendor"), std::nullopt));
     },
     trust_result::kMalformedSignature},
    {"SignatureNestedAsContent",
     [] {
       const std::string image = signed_image(publisher("Vendor"));
       // A whole signature is signed again as if it were the content. The outer signer is trusted,
       // so the verdict depends on the content being parsed and not just on the signature over it.
       const std::string inner = test::pe_signature(image);
       return test::replace_pe_signature(
           image, test::sign_content("1.3.6.1.4.1.311.2.1.4", inner, publisher("Vendor"), EVP_sha256(), std::nullopt));
     },
     trust_result::kMalformedSignature},
};

// The case name becomes part of the test name, so it has to be unique in its table and made of
// characters the test framework accepts there.
INSTANTIATE_TEST_SUITE_P(Images, TrustImageTest, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The image bytes stay the same throughout and just the store changes, so a verdict remembered for
// the image alone would fail here. Each install replaces the revocations of the one before: the
// offline step no longer answers revoked.
TEST_F(TrustTest, StoreDecidesRevocationAndDistrust) {
  const test::Signer revoked = publisher("Revoked Vendor");
  const std::string image = signed_image(revoked);
  EXPECT_EQ(verify_bytes(image).result, trust_result::kSuccess);

  test::install_trust_store(machine_.path(), TestPki::shared(), {&revoked.certificate});
  EXPECT_EQ(verify_bytes(image).result, trust_result::kRevoked);

  // Revoking the issuing authority instead of the signer gives the same answer, so revocation is
  // checked above the end certificate too.
  test::install_trust_store(machine_.path(), TestPki::shared(), {&TestPki::shared().intermediate});
  EXPECT_EQ(verify_bytes(image).result, trust_result::kRevoked);

  test::install_trust_store(machine_.path(), TestPki::shared(), {}, false);
  EXPECT_EQ(verify_bytes(image).result, trust_result::kRevocationOffline);

  // Puts back a store without revocations first, so that the certificate in the disallowed folder
  // alone explains the changed answer.
  test::install_trust_store(machine_.path(), TestPki::shared());
  std::filesystem::create_directories(machine_.path() / "trust-store" / "disallowed");
  test::write_file(machine_.path() / "trust-store" / "disallowed" / "vendor.cer", revoked.certificate.der());
  EXPECT_EQ(verify_bytes(image).result, trust_result::kExplicitDistrust);
}

// Certificates are known by their bytes: one altered after it was seen is another, judged afresh.
TEST_F(TrustTest, AnAlteredCarriedCertificateIsJudgedAfresh) {
  const test::Signer vendor = publisher("Altered Vendor");
  std::string image = signed_image(vendor);
  // This first pass makes the genuine certificate a seen one before its altered copy is presented.
  EXPECT_EQ(verify_bytes(image).result, trust_result::kSuccess);
  const std::string der = vendor.certificate.der();
  // The carried certificates lie in the signature table, outside the image digest. Changing one
  // therefore leaves the digest matching, and the certificate's own signature has to catch it.
  const std::size_t at = image.find(der);
  ASSERT_NE(at, std::string::npos);
  // The last byte of its issuer's signature over it.
  image[at + der.size() - 1] ^= 1;
  EXPECT_EQ(verify_bytes(image).result, trust_result::kCertificateSignature);
}

TEST_F(TrustTest, TwoTimeStampsAreTwoCounterSigners) {
  const std::string image = signed_image(nvidia(), {"sha256", now() - 60});
  const std::string twice =
      test::replace_pe_signature(image, test::with_repeated_time_stamp(test::pe_signature(image)));
  TrustVerification verification = verify_bytes(twice);
  ASSERT_EQ(verification.result, trust_result::kSuccess);
  EXPECT_EQ(verification.state.counter_signer_count(), 2u);
}

// A legacy time stamp is a counter-signer like an RFC 3161 one: it counts, and
// one that fails any check fails the whole signature, with the time stamp
// result unless its authority's chain is not trusted, which answers as a chain.
struct LegacyCase {
  const char* name;
  std::function<std::string()> make;
  std::uint32_t result;
  // Zero for each failing case: a refused signature reports no counter-signers, not even the ones
  // that were read.
  std::size_t counter_signers;
};

class LegacyCounterSignatureTest : public TrustTest, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyCounterSignatureTest, AnswersWinTrustResultAndCounterSigners) {
  TrustVerification verification = verify_bytes(GetParam().make());
  ASSERT_EQ(verification.result, GetParam().result);
  // The count is asserted before the loop uses it, so the index stays within the counter-signers
  // that exist.
  ASSERT_EQ(verification.state.counter_signer_count(), GetParam().counter_signers);
  for (std::size_t i = 0; i < GetParam().counter_signers; ++i) {
    const TrustCertificate* stamper = verification.state.counter_signer_certificate(i);
    ASSERT_NE(stamper, nullptr);
    EXPECT_EQ(name_of(*stamper, kCertNameSimpleDisplayType, 0), "Quillet Test Time Stamping");
  }
}

// Takes the signature out of the image, adds the counter-signature and puts it back. The
// counter-signature is not among the attributes the signer signed, so the signer's own signature
// still holds.
std::string legacy_stamped(std::string_view image, test::LegacyCounterSignature counter) {
  return test::replace_pe_signature(image, test::with_legacy_counter_signature(test::pe_signature(image), counter));
}

std::time_t days_ago(long days) { return std::time(nullptr) - days * kDaySeconds; }

const std::vector<LegacyCase> kLegacyCases{
    {"Accepted",
     [] {
       return legacy_stamped(signed_image(publisher("Vendor")), {std::nullopt, days_ago(1)});
     },
     trust_result::kSuccess, 1},
    {"SigningTimeJudgesTheSigner",
     [] {
       // The stamp from 10 days ago falls in the validity that ended yesterday, so a legacy
       // signing time rescues an expired signer just as a newer time stamp does.
       return legacy_stamped(signed_image(publisher("Old", -60 * kDaySeconds, -kDaySeconds)),
                             {std::nullopt, days_ago(10)});
     },
     trust_result::kSuccess, 1},
    {"BesideAnRfc3161TimeStamp",
     [] {
       return legacy_stamped(signed_image(publisher("Vendor"), {"sha256", days_ago(1)}), {std::nullopt, days_ago(1)});
     },
     trust_result::kSuccess, 2},
    {"OnACatalog",
     [] {
       // A catalog is itself the signed message, so the counter-signature is added directly, with
       // no image to unpack and rebuild.
       return test::with_legacy_counter_signature(
           test::make_catalog({test::catalog_entry_for("member")}, publisher("Catalog Vendor"), std::nullopt),
           {std::nullopt, days_ago(1)});
     },
     trust_result::kSuccess, 1},
    {"OverADifferentDigest",
     [] {
       // The counter-signature is made over some other value instead of this signer's signature.
       // It is sound in itself but vouches for nothing here.
       return legacy_stamped(signed_image(publisher("Vendor")),
                             {std::nullopt, days_ago(1), std::string("another signature value")});
     },
     trust_result::kTimeStamp, 0},
    {"UntrustedCounterSigner",
     [] {
       const TestPki& pki = TestPki::shared();
       const test::Signer rogue{
           test::issue_certificate(pki.untrusted_root, {"Rogue Time Stamping", "Rogue", false, {NID_time_stamp}}),
           {pki.untrusted_root}};
       return legacy_stamped(signed_image(publisher("Vendor")), {rogue, days_ago(1)});
     },
     trust_result::kUntrustedRoot, 0},
    {"CounterSignerWithoutTimeStampingUsage",
     [] {
       // The chain ends at the trusted root, so the certificate's usage is the one thing wrong,
       // and the answer is the time stamp result and not a chain result.
       const TestPki& pki = TestPki::shared();
       const test::Signer signer{
           test::issue_certificate(pki.root, {"Quillet Test Code Signing", "Quillet Test", false, {NID_code_sign}}),
           {pki.root}};
       return legacy_stamped(signed_image(publisher("Vendor")), {signer, days_ago(1)});
     },
     trust_result::kTimeStamp, 0},
    {"WithoutSigningTime",
     [] {
       return legacy_stamped(signed_image(publisher("Vendor")), {std::nullopt, std::nullopt});
     },
     trust_result::kTimeStamp, 0},
    {"SigningTimeBeforeTheAuthorityWasValid",
     [] {
       // Forty days ago is also before the vendor certificate's default start of 30 days ago. The
       // expected time stamp result shows that the authority's failure is reported ahead of an
       // expired signer.
       return legacy_stamped(signed_image(publisher("Vendor")), {std::nullopt, days_ago(40)});
     },
     trust_result::kTimeStamp, 0},
};

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyCounterSignatureTest, ::testing::ValuesIn(kLegacyCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CatalogTrustTest : public TrustTest {
 protected:
  static test::Signer hardware_publisher() {
    static const test::Signer signer =
        TestPki::shared().publisher({"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
    return signer;
  }

  // Answers whether the catalog vouches for the member's bytes. It hashes the member from its
  // file, uses the upper-case hex of that hash as the tag, and verifies the pair. It then repeats
  // the proof from memory and expects the same hash and answer, so each caller checks both routes.
  std::uint32_t membership(std::string_view catalog, std::string_view member) {
    auto admin = acquire_catalog_admin("SHA256");
    EXPECT_TRUE(admin.has_value());
    const FileHandle catalog_file = open_bytes(catalog);
    const FileHandle member_file = open_bytes(member);
    std::array<std::uint8_t, 32> hash{};
    std::uint32_t size = 0;
    EXPECT_TRUE(calculate_catalog_hash(*admin, member_file, hash, size));
    EXPECT_EQ(size, 32u);
    const std::string tag = hex_upper(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
    const std::uint32_t answer = verify_catalog_member(*admin, {catalog_file, tag, member_file, hash});
    // The same proof of the bytes held in memory, with its one verification, answers alike.
    std::array<std::uint8_t, 32> held_hash{};
    std::uint32_t held_size = 0;
    EXPECT_TRUE(calculate_held_catalog_hash(*admin, member, held_hash, held_size));
    EXPECT_EQ(held_size, 32u);
    EXPECT_EQ(held_hash, hash);
    const HeldCatalogProof held = verify_held_catalog_member(*admin, catalog, tag, hash);
    // The held proof reports the catalog's own verdict apart from the member's, so a good catalog
    // that lacks the member still shows success and a signer here.
    EXPECT_EQ(held.catalog.result, verify_bytes(catalog).result);
    EXPECT_EQ(held.catalog.state.signer_certificate() != nullptr, held.catalog.result == trust_result::kSuccess);
    EXPECT_EQ(held.member, answer);
    return answer;
  }
};

TEST_F(CatalogTrustTest, SignedCatalogHoldsItsMembers) {
  const std::string inf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Display\r\n";
  const std::string catalog = test::make_catalog({test::catalog_entry_for("other"), test::catalog_entry_for(inf)},
                                                 hardware_publisher(), now() - 60);
  TrustVerification verification = verify_bytes(catalog);
  ASSERT_EQ(verification.result, trust_result::kSuccess);
  EXPECT_EQ(name_of(*verification.state.signer_certificate(), kCertNameSimpleDisplayType, 0),
            "Microsoft Windows Hardware Compatibility Publisher");
  EXPECT_EQ(verification.state.counter_signer_count(), 1u);

  EXPECT_EQ(membership(catalog, inf), trust_result::kSuccess);
  std::string changed = inf;
  // Changing one letter gives a new hash and so a new tag. The list has no entry for it, which
  // answers as no signature and not as a bad digest.
  changed[3] ^= 1;
  EXPECT_EQ(membership(catalog, changed), trust_result::kNoSignature);
}

TEST_F(CatalogTrustTest, ImagesAreListedByTheirImageDigest) {
  const std::string image = test::make_test_pe("driver.sys");
  auto admin = acquire_catalog_admin("SHA256");
  ASSERT_TRUE(admin.has_value());
  const FileHandle file = open_bytes(image);
  std::array<std::uint8_t, 32> hash{};
  std::uint32_t size = 0;
  ASSERT_TRUE(calculate_catalog_hash(*admin, file, hash, size));
  const std::string digest(reinterpret_cast<const char*>(hash.data()), hash.size());
  // The identity of an image is not the hash of its whole file. The catalog below is therefore
  // built from the calculated digest, since an entry made from the plain bytes would never match.
  EXPECT_NE(test::catalog_entry_for(image).digest, digest);
  const std::string catalog = test::make_catalog({{hex_upper(digest), digest}}, hardware_publisher(), std::nullopt);
  EXPECT_EQ(membership(catalog, image), trust_result::kSuccess);
  // The image digest leaves out the checksum field, so a new checksum keeps the identity.
  std::string stamped = image;
  // 68 + 20 + 64 = 152 is the first byte of the checksum field in the optional header.
  stamped[0x44 + 20 + 64] = '\x7F';
  EXPECT_EQ(membership(catalog, stamped), trust_result::kSuccess);
  std::string changed = image;
  changed[0x201] ^= 1;
  EXPECT_EQ(membership(catalog, changed), trust_result::kNoSignature);
  EXPECT_FALSE(acquire_catalog_admin("MD5").has_value());
}

// The proof of many held binaries reads each once: the identity and the file's
// own SHA-256 come from the same pieces, whatever piece boundaries the checksum
// field and the ranges the image digest skips fall on.
TEST_F(CatalogTrustTest, OneReadGivesTheIdentityAndTheFileDigest) {
  auto admin = acquire_catalog_admin("SHA256");
  ASSERT_TRUE(admin.has_value());
  const std::string image = test::make_test_pe("driver.sys");
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t piece_bytes;
  };
  // Pieces of 7 bytes split the fields the image digest skips: the checksum at 152 to 155 is cut
  // at 154, and the certificate directory entry at 232 to 239 is cut at 238. The skipping has to
  // carry over from one piece to the next.
  const std::vector<Case> cases{
      {"plain file in one piece", "[Version]\r\nClass=Display\r\n", 1 << 16},
      {"plain file in pieces of 7", "[Version]\r\nClass=Display\r\n", 7},
      {"image in pieces of 7", image, 7},
      {"image in pieces of 4096", image, 4096},
      {"empty file", "", 64},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const FileHandle file = open_bytes(each.bytes);
    std::array<std::uint8_t, 32> hash{};
    std::uint32_t size = 0;
    ASSERT_TRUE(calculate_catalog_hash(*admin, file, hash, size));
    std::size_t asked = 0;
    // The callback is asked once per piece and returns true to go on. Counting the calls shows
    // that the file was read through just once.
    auto hashes = calculate_catalog_hashes(*admin, file, each.piece_bytes, [&] { return ++asked > 0; });
    ASSERT_TRUE(hashes.has_value());
    ASSERT_TRUE(hashes->identity.has_value());
    EXPECT_EQ(*hashes->identity, std::string(reinterpret_cast<const char*>(hash.data()), size));
    EXPECT_EQ(base::to_lower_hex(hashes->file_sha256), base::sha256_hex(each.bytes));
    // Size divided by piece size, rounded up: 26 bytes in pieces of 7 give (26 + 6) / 7 = 4 calls.
    // An empty file gives none, yet still has an identity and a digest.
    EXPECT_EQ(asked, (each.bytes.size() + each.piece_bytes - 1) / each.piece_bytes);
  }
  const FileHandle file = open_bytes(image);
  std::size_t asked = 0;
  // Returning false at the third piece abandons the work: no partial hashes come back and the
  // callback is not asked again.
  EXPECT_FALSE(calculate_catalog_hashes(*admin, file, 7, [&] { return ++asked < 3; }).has_value());
  EXPECT_EQ(asked, 3u);
}

// A catalog verified once answers for each member as verify_catalog_member
// does, without reading the member again.
TEST_F(CatalogTrustTest, ACatalogVerifiedOnceAnswersLikeEachMemberCall) {
  auto admin = acquire_catalog_admin("SHA256");
  ASSERT_TRUE(admin.has_value());
  const std::string listed = "listed bytes";
  const std::vector<test::CatalogEntry> members{test::catalog_entry_for(listed)};
  const std::string good = test::make_catalog(members, hardware_publisher(), now() - 60);
  const std::string untrusted = test::make_catalog(
      members, TestPki::shared().untrusted_publisher("Microsoft Windows Hardware Compatibility Publisher"),
      std::nullopt);
  const std::string listed_hash = base::sha256_hex(listed);
  const std::string other_hash = base::sha256_hex("other bytes");
  // Turns two hex digits at a time into one byte, since the catalog calls take the tag as text and
  // the hash as raw bytes.
  const auto raw = [](const std::string& hex) {
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    return bytes;
  };
  struct Case {
    const char* name;
    const std::string* catalog;
    std::string tag;
    std::string hash;
    std::uint32_t result;
  };
  const std::vector<Case> cases{
      {"listed", &good, base::ascii_upper(listed_hash), raw(listed_hash), trust_result::kSuccess},
      {"not listed", &good, base::ascii_upper(other_hash), raw(other_hash), trust_result::kNoSignature},
      {"tag of another hash", &good, base::ascii_upper(listed_hash), raw(other_hash), trust_result::kBadDigest},
      {"untrusted catalog", &untrusted, base::ascii_upper(listed_hash), raw(listed_hash), trust_result::kUntrustedRoot},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const FileHandle catalog_file = open_bytes(*each.catalog);
    const VerifiedCatalog catalog = verify_catalog(*admin, catalog_file);
    const std::span<const std::uint8_t> hash(reinterpret_cast<const std::uint8_t*>(each.hash.data()), each.hash.size());
    EXPECT_EQ(catalog.member(each.tag, hash), each.result);
    // The member file holds the listed bytes in each case, even where the hash belongs to other
    // bytes. The expected answers follow the tag and hash passed in, not the file's content.
    const FileHandle member_file = open_bytes(listed);
    EXPECT_EQ(verify_catalog_member(*admin, {catalog_file, each.tag, member_file, hash}), each.result);
  }
}

TEST_F(CatalogTrustTest, RefusesBadCatalogs) {
  const std::string inf = "[Version]\r\n";
  const std::vector<test::CatalogEntry> members{test::catalog_entry_for(inf)};
  struct Case {
    const char* name;
    std::string catalog;
    std::uint32_t result;
  };
  // The member is really listed wherever a proper list is built, so the lookup alone would
  // succeed. Each case must still return the catalog's own failure, both for the catalog itself
  // and for the member.
  const std::vector<Case> cases{
      {"untrusted signer",
       test::make_catalog(members,
                          TestPki::shared().untrusted_publisher("Microsoft Windows Hardware Compatibility Publisher"),
                          std::nullopt),
       trust_result::kUntrustedRoot},
      {"indirect data instead of a list",
       test::sign_content("1.3.6.1.4.1.311.2.1.4", test::make_catalog_list(members), hardware_publisher(), EVP_sha256(),
                          std::nullopt),
       trust_result::kMalformedSignature},
      {"list without catalog usage",
       test::sign_content("1.3.6.1.4.1.311.10.1", "\x30\x03\x02\x01\x01", hardware_publisher(), EVP_sha256(),
                          std::nullopt),
       trust_result::kMalformedSignature},
      {"md5 signer",
       test::sign_content("1.3.6.1.4.1.311.10.1", test::make_catalog_list(members),
                          publisher("Md5 Vendor", -kDaySeconds, kDaySeconds, {}, true), EVP_md5(), std::nullopt),
       trust_result::kBadAlgorithm},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(verify_bytes(each.catalog).result, each.result);
    EXPECT_EQ(membership(each.catalog, inf), each.result);
  }
}

TEST(CatalogListTest, RefusesTooManyMembers) {
  // The limit is inclusive: one entry more is refused and exactly the limit is read. The entries
  // are identical, so the size check at the end also shows that duplicates are counted and not
  // merged.
  std::vector<test::CatalogEntry> members(trust::kMaxCatalogMembers + 1, test::CatalogEntry{"A", ""});
  const std::string list = test::make_catalog_list(members);
  EXPECT_EQ(trust::read_catalog_list(list), std::unexpected(trust_result::kMalformedSignature));
  members.pop_back();
  auto read = trust::read_catalog_list(test::make_catalog_list(members));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), trust::kMaxCatalogMembers);
}

}  // namespace
}  // namespace quillet::platform
