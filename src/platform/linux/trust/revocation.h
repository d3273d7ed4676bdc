#pragma once

// The revocation status of one certificate of a chain, found as Windows finds
// it: a current list of its issuer in the machine's store, else the list kept
// in the cache or fetched from an address the certificate names (its CRL
// distribution points, over http or https), kept in the cache until its next
// update. A list answers only for the certificates it says it covers (its
// issuing distribution point); one that does not cover the certificate is no
// answer, and the next source is asked. Nothing is taken on a guess: a list
// that cannot be had, is too big, is not its issuer's, is out of date or covers
// too little leaves the status offline. Responders (OCSP) are not asked.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/trust/openssl_handles.h"
#include "platform/linux/trust/trust_store.h"

namespace quillet::platform::trust {

// A list bigger than this is not taken; the lists of real authorities stay far below it.
inline constexpr std::size_t kMaxRevocationListBytes = 4 * 1024 * 1024;
// One fetch, from its first name look-up to the list's last byte, redirects included; and its
// connection alone.
inline constexpr std::chrono::seconds kRevocationFetchTimeLimit{15};
inline constexpr std::chrono::seconds kRevocationConnectTimeLimit{10};
// Every fetch of one check together: a check goes on offline once it has passed.
inline constexpr std::chrono::seconds kRevocationCheckTimeLimit{30};
// The addresses tried for one certificate, in the order it names them.
inline constexpr std::size_t kMaxDistributionPoints = 4;
// Redirects followed for one address, each only to an http or https address.
inline constexpr int kMaxRevocationRedirects = 3;
// The cache holds at most this many lists and bytes; the oldest go first.
inline constexpr std::size_t kMaxRevocationCacheEntries = 256;
inline constexpr std::uintmax_t kMaxRevocationCacheBytes = 64 * 1024 * 1024;

// The http and https addresses of the certificate's distribution points whose
// lists cover it alone (not some reasons only, not another issuer's list), in
// its order, at most kMaxDistributionPoints of them.
std::vector<std::string> distribution_point_urls(X509* certificate);

// The name of the cache file that keeps the list fetched from `url`.
std::string revocation_cache_name(std::string_view url);

// Whether the list is `issuer`'s, complete (not a delta list), signed with its
// key and current at `now` (issued by then and not past its next update).
bool is_current_list(X509_CRL* list, X509* issuer, std::time_t now);

// Whether the list answers for every reason a certificate like this one can be
// revoked for: one without an issuing distribution point covers all its
// issuer's certificates; one with it only those of a distribution point the
// certificate names, of the kind it is (an authority or not), for all reasons,
// and never one that lists other issuers' certificates or attribute certificates.
bool list_covers(X509_CRL* list, X509* certificate);

// Whether the list revokes the certificate as of `revoked_by`: an entry dated
// at or before it. An entry whose date cannot be read revokes it at any time.
bool list_revokes(X509_CRL* list, X509* certificate, std::time_t revoked_by);

// kSuccess, kRevoked or kRevocationOffline for `certificate`, which `issuer`
// issued, from lists current at `now`, counting revocations as of `revoked_by`.
std::uint32_t revocation_status(X509* certificate, X509* issuer, const TrustStore& store, std::time_t now,
                                std::time_t revoked_by);

// Keeps `bytes` in the cache folder under `name`, whole or not at all, once
// room is made: anything there that is not a cached list (a temporary left by
// a killed writer) goes first, then the oldest lists, until the entries and
// the bytes of everything in the folder are within their bounds. A folder that
// cannot be written, or that another writer holds just now, keeps nothing.
void keep_in_cache(const std::filesystem::path& folder, const std::string& name, const std::string& bytes);

}  // namespace quillet::platform::trust
