#pragma once

// Signatures known to hold, kept by what they are. Whether a signature holds rests on the
// object it signs (its bytes, the signature itself and its algorithm) and on the key alone,
// and the same certificates, revocation lists and signers come back in every verification:
// the catalog's signer and its time stamp authority, their issuers, the lists of each. So a
// pair of an object and a key whose signature held is kept, by the SHA-256 of both, and is not
// verified again; a signature that failed is never kept, and an object or key that differs by
// one byte is another pair, verified afresh. Everything else a check asks of a certificate
// (its chain, times, usages, distrust and revocation) is asked again by every check.

#include <openssl/x509.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace quillet::platform::trust {

// The pairs that held kept at most; all go once it is passed.
inline constexpr std::size_t kMaxHeldSignatures = 1024;

// Whether the signature over `signed_object` holds for the public key of `key_holder`:
// `verify` is asked unless this object was seen to hold with this key before. The object is
// given whole in parts (its kind first, then what makes it this object, the signature
// included), each part taken with its length so that no two objects read alike.
bool signature_holds(std::initializer_list<std::string_view> signed_object, X509* key_holder,
                     const std::function<bool()>& verify);

}  // namespace quillet::platform::trust
