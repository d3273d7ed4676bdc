#pragma once

// The machine's certificate stores as the trust checks see them, read afresh for
// every check so that a change to the machine root takes effect at once.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/trust/openssl_handles.h"

namespace quillet::platform::trust {

// A store folder holding more entries than this is read only up to it.
inline constexpr std::size_t kMaxStoreEntries = 1024;
// A certificate or revocation list file bigger than this is skipped.
inline constexpr std::uintmax_t kMaxStoreFileBytes = 16 * 1024 * 1024;

// Revocation lists that the store lacks may be fetched from the addresses the
// certificates name, within one time limit for the whole check.
struct RevocationFetching {
  // Where fetched lists are kept until their next update.
  std::filesystem::path cache_folder{};
  std::chrono::steady_clock::time_point deadline{};
};

struct TrustStore {
  std::vector<X509Ptr> roots{};
  std::vector<X509Ptr> intermediates{};
  std::vector<X509Ptr> disallowed{};
  std::vector<X509CrlPtr> revocation_lists{};
  // None: only the store's own lists count.
  std::optional<RevocationFetching> fetching{};
};

// A regular file of `folder` (an open folder, or AT_FDCWD for a path), read whole when it is at
// most `limit` bytes; nothing when it is missing, a link, something else or too big.
std::optional<std::string> read_trust_file(int folder, const char* name, std::uintmax_t limit);

// Certificates and revocation lists are parsed once per process by their exact bytes and shared
// after, since OpenSSL 3.0 builds a decoder for every public key it reads, which costs more than
// the checks that use the certificate, and the store's entries and the certificates signatures
// carry come back in every verification. Bytes that change are other bytes, parsed afresh, so a
// change to the store is seen at once. At most this many objects and bytes are kept, the oldest
// going first; bigger bytes are parsed but not kept.
inline constexpr std::size_t kMaxParsedEntries = 1024;
inline constexpr std::size_t kMaxParsedBytes = 16 * 1024 * 1024;

// A certificate, DER or PEM; null when it is neither.
X509Ptr parse_certificate(std::string_view bytes);
// A certificate in DER alone, as a signature carries it.
X509Ptr parse_der_certificate(std::string_view der);

// A revocation list, DER or PEM; null when it is neither.
X509CrlPtr parse_revocation_list(std::string_view bytes);

// A missing folder is an empty store; an unreadable or malformed file is skipped,
// as Windows passes over a damaged store entry.
TrustStore load_trust_store(const std::filesystem::path& folder);

// The store of the current machine root, whose missing revocation lists are
// fetched for a check that starts now; empty when there is no machine root.
TrustStore load_machine_trust_store();

}  // namespace quillet::platform::trust
