#pragma once

// A PKCS#7 SignedData as Authenticode uses it: one signer over a content of a
// named type, its time stamps (RFC 3161 tokens and PKCS #9 counter-signatures),
// and the certificate chain of each to the machine's trusted roots with revocation.

#include <openssl/evp.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/trust/openssl_handles.h"
#include "platform/linux/trust/pe_image.h"
#include "platform/linux/trust/trust_store.h"

namespace quillet::platform::trust {

// More counter-signatures than this on one signer are taken as malformed.
inline constexpr std::size_t kMaxCounterSignatures = 8;
// A chain longer than this is not built.
inline constexpr int kMaxChainDepth = 8;

// A time stamp whose own signature, digest and time have passed; its
// authority's chain is judged after the signer's.
struct TimeStamp {
  X509Ptr authority{};
  std::time_t at = 0;
  // The RFC 3161 token, which carries the authority's certificates; none for a
  // counter-signature, whose certificates travel in the stamped signature.
  Pkcs7Ptr token{};
  // Borrowed from `token` or the stamped signature.
  STACK_OF(X509) * carried = nullptr;
};

struct CheckedSignature {
  Pkcs7Ptr signature{};
  // Borrowed from `signature`: the signer and its certificate.
  PKCS7_SIGNER_INFO* signer_info = nullptr;
  X509* signer = nullptr;
  // The whole DER of the signed content.
  std::string_view content{};
  // One per verified time stamp of either kind, in the order the signer carries them.
  std::vector<TimeStamp> time_stamps{};
  // The first time stamp's time, the time at which the signer's chain is judged.
  std::optional<std::time_t> stamped_at{};
};

// The digests accepted for a DER object identifier's content bytes:
// SHA-1 and the SHA-2 family; MD2, MD4 and MD5 are refused.
const EVP_MD* accepted_digest(std::string_view algorithm);

// Parses the SignedData and checks its one signer's signature over a content of
// this type (the content bytes of a DER object identifier). Its time stamps and
// chains are left to the calls below, since the caller checks what the content
// says first, as WinTrust checks the subject's digest before them.
[[nodiscard]] Outcome<CheckedSignature> check_signature(std::string_view der, std::string_view content_type);

// Checks each time stamp of either kind on the signer, in its own right: its
// signature, its digest of the signer's signature value, its time, and its
// authority's certificate valid at that time for time stamping. A time stamp
// that fails any of these fails the whole signature, as WinTrust's
// TRUST_E_TIME_STAMP; kMalformedSignature for too many of them.
std::uint32_t check_time_stamps(CheckedSignature& checked);

// The chain of each time stamp's authority, for time stamping at its time, with
// revocation at `now`; to be judged after the signer's own chain. An authority
// not valid at that time, or not for time stamping, makes a false time stamp
// (TRUST_E_TIME_STAMP); any other fault of its chain is the chain's own answer,
// a revocation of one chain outranking a check another could not make.
std::uint32_t check_time_stamp_chains(const CheckedSignature& checked, const TrustStore& store, std::time_t now);

enum class Usage { code_signing, time_stamping };

// The revoked code when either answer is a revocation, else the first fault, if any.
std::uint32_t combined_revocation(std::uint32_t first, std::uint32_t second);

// The chain of `leaf` to a trusted root at time `at`, with the extended key
// usage, explicit distrust and revocation (from lists current at `now`) of
// every element but the root. A code signer's chain counts revocations dated
// up to `at`, a time stamp authority's those dated up to `now`.
std::uint32_t check_chain(X509* leaf, const STACK_OF(X509) * carried, const TrustStore& store, std::time_t at,
                          std::time_t now, Usage usage);

}  // namespace quillet::platform::trust
