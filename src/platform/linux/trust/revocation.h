#pragma once

// The revocation status of one certificate of a chain, found as Windows finds
// it: a current list of its issuer in the machine's store, else the list kept
// in the cache or fetched from an address the certificate names (its CRL
// distribution points, over http or https), kept in the cache until its next
// update. Nothing is taken on a guess: a list that cannot be had, is too big,
// is not its issuer's or is out of date leaves the status offline. Responders
// (OCSP) are not asked.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/trust/openssl_handles.h"
#include "platform/linux/trust/trust_store.h"

namespace quillet::platform::trust {

// A list bigger than this is not taken; the lists of real authorities stay far below it.
inline constexpr std::size_t kMaxRevocationListBytes = 4 * 1024 * 1024;
// One fetch, from the connection to the list's last byte, and its connection alone.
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

// The http and https addresses of the certificate's distribution points, in
// its order, at most kMaxDistributionPoints of them.
std::vector<std::string> distribution_point_urls(X509* certificate);

// The name of the cache file that keeps the list fetched from `url`.
std::string revocation_cache_name(std::string_view url);

// Whether the list is `issuer`'s, complete (not a delta list), signed with its
// key and current at `now` (issued by then and not past its next update).
bool is_current_list(X509_CRL* list, X509* issuer, std::time_t now);

// kSuccess, kRevoked or kRevocationOffline for `certificate`, which `issuer` issued.
std::uint32_t revocation_status(X509* certificate, X509* issuer, const TrustStore& store, std::time_t now);

}  // namespace quillet::platform::trust
