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

struct CheckedSignature {
  Pkcs7Ptr signature{};
  // Borrowed from `signature`: the signer's certificate.
  X509* signer = nullptr;
  // The whole DER of the signed content.
  std::string_view content{};
  // The time stamp authorities' certificates, one per verified time stamp of
  // either kind, in the order the signer carries them.
  std::vector<X509Ptr> time_stampers{};
  // The first time stamp's time, the time at which the signer's chain is judged.
  std::optional<std::time_t> stamped_at{};
};

// The digests accepted for a DER object identifier's content bytes:
// SHA-1 and the SHA-2 family; MD2, MD4 and MD5 are refused.
const EVP_MD* accepted_digest(std::string_view algorithm);

// Parses the SignedData and checks its one signer's signature over a content of
// this type (the content bytes of a DER object identifier) and each time stamp of
// either kind: its digest of the signer's signature value, its time, and the time
// stamp authority's chain for time stamping at that time. A time stamp that fails
// any of these fails the whole signature, as WinTrust's TRUST_E_TIME_STAMP. The signer's own chain is left to
// check_signer_chain, since the caller checks what the content says first.
[[nodiscard]] Outcome<CheckedSignature> check_signature(std::string_view der, std::string_view content_type,
                                                        const TrustStore& store, std::time_t now);

enum class Usage { code_signing, time_stamping };

// The chain of `leaf` to a trusted root at time `at`, with the extended key
// usage, explicit distrust and revocation (at `now`) of every element but the root.
std::uint32_t check_chain(X509* leaf, const STACK_OF(X509) * carried, const TrustStore& store, std::time_t at,
                          std::time_t now, Usage usage);

}  // namespace quillet::platform::trust
