/*
 * Fingerprints a list of offers and decides whether a stored receipt is recent and well formed
 * enough to use. The usability check looks at the age and the service key alone; comparing the two
 * digests with current values is left to the caller.
 */
#include "model/scan/windows_source_cache.h"

#include <algorithm>

#include "base/digest.h"
#include "json/record.h"

namespace quillet::model {

const json::RecordTable<SyncReceipt> SyncReceipt::json_table{"SyncReceipt",
                                                             json::Strict,
                                                             json::field("checked_at", &SyncReceipt::checked_at),
                                                             json::field("inventory", &SyncReceipt::inventory),
                                                             json::field("offers", &SyncReceipt::offers),
                                                             json::field("service", &SyncReceipt::service)};

Result<std::string> offers_fingerprint(const std::vector<Update>& offers) {
  // Sorts a copy, so the caller's order stays and the same offers listed in another order give the
  // same digest.
  std::vector<Update> sorted = offers;
  // std::string compares by unsigned byte value.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Update& a, const Update& b) { return a.id < b.id; });
  // A text the writer refuses would be written empty, and the digest would then vouch for other offers.
  auto bytes = json::write_checked(sorted);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return base::sha256_hex(*bytes);
}

bool sync_receipt_is_usable(const SyncReceipt& receipt, std::uint64_t now) {
  // The first test keeps the unsigned subtraction from wrapping. With `now` at 1000, a receipt
  // from 101 is 899 seconds old and passes, while one from 100 fails.
  if (receipt.checked_at > now || now - receipt.checked_at >= kWindowsSourceCacheMaxAgeSeconds) {
    return false;
  }
  // An empty service key can be stored but ends here.
  if (receipt.service.size() != kServiceKeyLength) {
    return false;
  }
  return std::all_of(receipt.service.begin(), receipt.service.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-' || c == '/';
  });
}

}  // namespace quillet::model
