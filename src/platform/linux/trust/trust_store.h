#pragma once

// The machine's certificate stores as the trust checks see them, read afresh for
// every check so that a change to the machine root takes effect at once.

#include <filesystem>
#include <vector>

#include "platform/linux/trust/openssl_handles.h"

namespace quillet::platform::trust {

// A store folder holding more entries than this is read only up to it.
inline constexpr std::size_t kMaxStoreEntries = 1024;
// A certificate or revocation list file bigger than this is skipped.
inline constexpr std::uintmax_t kMaxStoreFileBytes = 16 * 1024 * 1024;

struct TrustStore {
  std::vector<X509Ptr> roots{};
  std::vector<X509Ptr> intermediates{};
  std::vector<X509Ptr> disallowed{};
  std::vector<X509CrlPtr> revocation_lists{};
};

// A missing folder is an empty store; an unreadable or malformed file is skipped,
// as Windows passes over a damaged store entry.
TrustStore load_trust_store(const std::filesystem::path& folder);

// The store of the current machine root; empty when there is none.
TrustStore load_machine_trust_store();

}  // namespace quillet::platform::trust
