#pragma once

// The trust facility Windows provides through WinTrust and Crypt32: the
// Authenticode check of a signed file, the names and thumbprint of its signer,
// and the membership of a file in a signed catalog. Answers are WinTrust's
// result codes, so the calling code decides as it would on Windows. The trusted
// roots, intermediate certificates and revocation lists are those of the PC.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file_handle.h"

namespace quillet::platform {

// WinVerifyTrust's answers (HRESULT values as Windows defines them).
namespace trust_result {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kSubjectFormUnknown = 0x800B0003;    // TRUST_E_SUBJECT_FORM_UNKNOWN
inline constexpr std::uint32_t kNoSignature = 0x800B0100;           // TRUST_E_NOSIGNATURE
inline constexpr std::uint32_t kExpired = 0x800B0101;               // CERT_E_EXPIRED
inline constexpr std::uint32_t kUntrustedRoot = 0x800B0109;         // CERT_E_UNTRUSTEDROOT
inline constexpr std::uint32_t kChaining = 0x800B010A;              // CERT_E_CHAINING
inline constexpr std::uint32_t kRevoked = 0x800B010C;               // CERT_E_REVOKED
inline constexpr std::uint32_t kWrongUsage = 0x800B0110;            // CERT_E_WRONG_USAGE
inline constexpr std::uint32_t kExplicitDistrust = 0x800B0111;      // TRUST_E_EXPLICIT_DISTRUST
inline constexpr std::uint32_t kNoSignerCertificate = 0x80096002;   // TRUST_E_NO_SIGNER_CERT
inline constexpr std::uint32_t kCertificateSignature = 0x80096004;  // TRUST_E_CERT_SIGNATURE
inline constexpr std::uint32_t kTimeStamp = 0x80096005;             // TRUST_E_TIME_STAMP
inline constexpr std::uint32_t kBadDigest = 0x80096010;             // TRUST_E_BAD_DIGEST
inline constexpr std::uint32_t kMalformedSignature = 0x80096011;    // TRUST_E_MALFORMED_SIGNATURE
inline constexpr std::uint32_t kBadSignature = 0x80090006;          // NTE_BAD_SIGNATURE
inline constexpr std::uint32_t kBadAlgorithm = 0x80090008;          // NTE_BAD_ALGID
inline constexpr std::uint32_t kHashValue = 0x80091007;             // CRYPT_E_HASH_VALUE
inline constexpr std::uint32_t kFileError = 0x80092003;             // CRYPT_E_FILE_ERROR
inline constexpr std::uint32_t kRevocationOffline = 0x80092013;     // CRYPT_E_REVOCATION_OFFLINE
}  // namespace trust_result

// A certificate of a verification's state (a certificate context); it lives as
// long as the state that gave it.
struct TrustCertificate;

// The provider data of one verification (WTD_STATEACTION_VERIFY): the signer and
// its counter-signers with the first certificate of each chain. Destroying it is
// WTD_STATEACTION_CLOSE.
class TrustState {
 public:
  struct Data;

  TrustState();
  explicit TrustState(std::unique_ptr<Data> data);
  TrustState(TrustState&&) noexcept;
  TrustState& operator=(TrustState&&) noexcept;
  ~TrustState();

  // WTHelperGetProvSignerFromChain (signer 0) and WTHelperGetProvCertFromChain
  // (element 0): null when the state holds no signer.
  const TrustCertificate* signer_certificate() const;
  std::size_t counter_signer_count() const;
  // The first chain element of a counter-signer; null when it has none.
  const TrustCertificate* counter_signer_certificate(std::size_t index) const;

 private:
  std::unique_ptr<Data> data_;
};

struct TrustVerification {
  std::uint32_t result = trust_result::kSuccess;
  // Holds the signer only when `result` is success.
  TrustState state{};
  // Asked for by verify_file_trust_and_sha256 and set when `result` is success:
  // the SHA-256 (lower-case hexadecimal) and the length of all the file's bytes.
  std::string file_sha256{};
  std::uint64_t file_size = 0;
};

// WinVerifyTrust with WINTRUST_ACTION_GENERIC_VERIFY_V2 on the file behind an
// open file: its embedded Authenticode signature (a PE image, or a
// cabinet whose signature follows it, named by its signing reserve, over the
// cabinet without that reserve) or its own signature (a catalog), the chain to the machine's trusted roots at the
// signature's time stamp (or now), revocation of every chain element but the
// root, MD2 and MD4 refused. The file is read only through its handle.
TrustVerification verify_file_trust(const FileHandle& file);

// The same check, which also answers the SHA-256 of all the file's bytes, taken
// from the very reads of the signed digest: a caller that proves the file's own
// hash as well reads it once.
TrustVerification verify_file_trust_and_sha256(const FileHandle& file);

// CertGetNameStringW's name types, flags and string type.
inline constexpr std::uint32_t kCertNameRdnType = 2;
inline constexpr std::uint32_t kCertNameSimpleDisplayType = 4;
inline constexpr std::uint32_t kCertNameIssuerFlag = 1;
// CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG.
inline constexpr std::uint32_t kCertReversedX500NameString = 0x02000003;

// CertGetNameStringW: with an empty buffer, the size in UTF-16 units that the
// name needs with its terminating NUL; otherwise fills the buffer (cutting the
// name to fit) and answers the units written, NUL included. A name that does
// not exist is the empty text (size 1).
std::uint32_t certificate_name_string(const TrustCertificate& certificate, std::uint32_t name_type, std::uint32_t flags,
                                      std::uint32_t string_type, std::span<char16_t> buffer);

// CertGetCertificateContextProperty with CERT_SHA1_HASH_PROP_ID: writes the
// SHA-1 hash of the certificate when the buffer holds it and sets `size` to its
// length; false (with `size` set) when the buffer is too small.
bool certificate_sha1_hash(const TrustCertificate& certificate, std::span<std::uint8_t> buffer, std::uint32_t& size);

// A catalog administrator context (CryptCATAdminAcquireContext2) for one hash
// algorithm; destroying it is CryptCATAdminReleaseContext.
class CatalogAdmin {
 public:
  struct Data;

  explicit CatalogAdmin(std::unique_ptr<Data> data);
  CatalogAdmin(CatalogAdmin&&) noexcept;
  CatalogAdmin& operator=(CatalogAdmin&&) noexcept;
  ~CatalogAdmin();

  const Data& data() const { return *data_; }

 private:
  std::unique_ptr<Data> data_;
};

// For DRIVER_ACTION_VERIFY and "SHA1" or "SHA256"; another algorithm is refused.
Result<CatalogAdmin> acquire_catalog_admin(std::string_view hash_algorithm);

// CryptCATAdminCalcHashFromFileHandle2: the file's catalog identity, its
// Authenticode image digest when it is a PE image and otherwise the digest of
// all its bytes. Sets `size` to the digest length; false when the buffer is too
// small or the file cannot be read.
bool calculate_catalog_hash(const CatalogAdmin& admin, const FileHandle& file, std::span<std::uint8_t> buffer,
                            std::uint32_t& size);

// What WINTRUST_CATALOG_INFO names, with the catalog given by the handle
// through which it was verified rather than by a path that could be reopened.
struct CatalogMemberQuery {
  const FileHandle& catalog_file;
  // The member tag: the hash as upper-case hexadecimal digits.
  std::string_view member_tag{};
  const FileHandle& member_file;
  std::span<const std::uint8_t> member_hash{};
};

// WinVerifyTrust with DRIVER_ACTION_VERIFY and WTD_CHOICE_CATALOG: the catalog's
// signature (as verify_file_trust checks it) and the member's presence with the
// given hash. The verification's state is closed before it returns.
std::uint32_t verify_catalog_member(const CatalogAdmin& admin, const CatalogMemberQuery& query);

}  // namespace quillet::platform
