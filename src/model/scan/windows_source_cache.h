#pragma once

// The Windows Update source cache record: the receipt of
// the last online Windows Update search, kept in `windows-source-v1.json`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/scan/update_search.h"

namespace quillet::model {

inline constexpr std::string_view kWindowsSourceCacheFile = "windows-source-v1.json";
// The bound of the engine's bounded read of the file.
inline constexpr std::size_t kWindowsSourceCacheMaxBytes = 2'048;
// A receipt is used only while it is younger than this many seconds.
inline constexpr std::uint64_t kWindowsSourceCacheMaxAgeSeconds = 900;
// The length of a non-empty public service key.
inline constexpr std::size_t kServiceKeyLength = 101;

// "struct SyncReceipt with 4 elements" in a short array form's error. Strict;
// snake_case keys.
struct SyncReceipt {
  std::uint64_t checked_at = 0;
  // The inventory digest (inventory.h).
  std::string inventory{};
  // offers_fingerprint() of the offers the search returned.
  std::string offers{};
  // Empty text, or kServiceKeyLength characters.
  std::string service{};

  friend bool operator==(const SyncReceipt&, const SyncReceipt&) = default;
  static const json::RecordTable<SyncReceipt> json_table;
};

// SHA-256, as 64 lower-case hexadecimal digits, of the compact array of the
// offers ordered by `id` in ascending byte order, equal identifiers keeping their
// order; the writer's refusal of a text that is not valid UTF-8 is the failure.
Result<std::string> offers_fingerprint(const std::vector<Update>& offers);

// Whether the engine may use a receipt that read: `checked_at` neither after
// `now` nor 900 seconds or more before it, and `service` exactly 101 characters,
// each a decimal digit, a letter A to F in either case, "-" or "/".
bool sync_receipt_is_usable(const SyncReceipt& receipt, std::uint64_t now);

}  // namespace quillet::model
