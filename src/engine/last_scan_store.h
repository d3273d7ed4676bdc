#pragma once

// The saved last scan: the offers of a complete scan kept for the next visit in
// "last-scan-" + a per-user key + ".bin" in the application-data folder,
// protected so that only the same Windows user can read them back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/scan_services.h"
#include "model/scan/saved_scan.h"
#include "platform/data_protection.h"

namespace quillet::engine {

// The code words that the front-end recognises as the whole failure text.
inline constexpr std::string_view kLastScanUnavailable = "LAST_SCAN_UNAVAILABLE";
inline constexpr std::string_view kLastScanChanged = "LAST_SCAN_CHANGED";
inline constexpr std::string_view kLastScanIncomplete = "LAST_SCAN_INCOMPLETE";

inline constexpr std::string_view kSavedScanTooLargeForProtectionText = "Saved scan is too large.";
inline constexpr std::string_view kSavedScanProtectionText = "Windows could not protect or read the saved scan.";
// The data-protection interface takes a 32-bit length.
inline constexpr std::uint64_t kMaxProtectedInputBytes = 4'294'967'295;

// Where the saved scan of this user lives and how it is protected.
struct LastScanStore {
  platform::DataProtection& protection;
  // Letters, digits and "-" only; it becomes part of the file name.
  std::string user_key;
};

enum class ProtectionDirection { Protect, Unprotect };

Result<std::string> protect_saved_scan(platform::DataProtection& protection, std::string_view bytes,
                                       ProtectionDirection direction);

// `store_last_scan`, the body of `save_last_scan`: the offers of the completed scan in the live state and, when
// `includes_catalog`, the reviewable candidates of the catalog's finished search.
Result<model::Summary> store_last_scan(Engine& engine, const LastScanStore& store, HardwareCatalogSearch& catalog,
                                       bool includes_catalog);
// Nothing for every problem with the file; no text is reported.
std::optional<model::Saved> load_saved_scan(Engine& engine, const LastScanStore& store);
// The bodies of `last_scan_summary` and `restore_last_scan`: read only the file, never the state.
std::optional<model::Summary> summarize_saved_last_scan(Engine& engine, const LastScanStore& store);
std::optional<model::LastScanRestore> read_saved_last_scan(Engine& engine, const LastScanStore& store);

}  // namespace quillet::engine
