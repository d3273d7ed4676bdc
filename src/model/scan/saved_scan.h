#pragma once

// Saved last scan records: the stored record, its summary,
// its entries with their views and identities, and the restore answer; with the
// entry selection and the checks under which a saved record is restored.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "json/record_fwd.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "model/scan/update_search.h"

namespace quillet::model {

// "struct Summary with 5 elements" in a short array form's error; all keys required.
struct Summary {
  std::string record_key{};
  std::uint64_t scanned_at = 0;
  bool includes_catalog = false;
  std::uint64_t device_count = 0;
  std::uint64_t update_count = 0;

  friend bool operator==(const Summary&, const Summary&) = default;
  static const json::RecordTable<Summary> json_table;
};

// "struct Offer with 6 elements"; `version` may be missing or null in the object
// form, and is written as null when absent.
struct Offer {
  std::string key{};
  std::string title{};
  std::string source{};
  std::optional<std::string> version{};
  std::vector<std::string> device_names{};
  bool can_review = false;

  friend bool operator==(const Offer&, const Offer&) = default;
  static const json::RecordTable<Offer> json_table;
};

// "struct WindowsIdentity with 4 elements"; snake_case keys.
struct WindowsIdentity {
  std::optional<std::string> hardware_id{};
  std::optional<std::string> driver_class{};
  std::string provider{};
  std::uint64_t size_bytes = 0;

  friend bool operator==(const WindowsIdentity&, const WindowsIdentity&) = default;
  static const json::RecordTable<WindowsIdentity> json_table;
};

// "struct CatalogIdentity with 2 elements"; snake_case keys; both required.
struct CatalogIdentity {
  std::string hardware_id{};
  std::string sha256{};

  friend bool operator==(const CatalogIdentity&, const CatalogIdentity&) = default;
  static const json::RecordTable<CatalogIdentity> json_table;
};

// The last-scan entry ("struct Entry with 5 elements"). `catalog` is written as
// null when absent; `windows` is left out when absent and may be left off the
// end of an array form.
struct Entry {
  Offer view{};
  std::string id{};
  std::vector<std::string> targets{};
  std::optional<CatalogIdentity> catalog{};
  std::optional<WindowsIdentity> windows{};

  friend bool operator==(const Entry&, const Entry&) = default;
  static const json::RecordTable<Entry> json_table;
};

// "struct Saved"; all keys required.
struct Saved {
  std::uint32_t format = 1;
  Summary summary{};
  std::vector<Entry> offers{};

  friend bool operator==(const Saved&, const Saved&) = default;
  static const json::RecordTable<Saved> json_table;
};

// Answer of `restore_last_scan`; written only.
struct LastScanRestore {
  Summary summary{};
  std::vector<Offer> offers{};

  friend bool operator==(const LastScanRestore&, const LastScanRestore&) = default;
  static const json::RecordTable<LastScanRestore> json_table;
};

inline constexpr std::uint32_t kSavedScanFormat = 1;
inline constexpr std::string_view kSavedScanFilePrefix = "last-scan-";
inline constexpr std::string_view kSavedScanFileSuffix = ".bin";
// The compact form may be at most this long (16 MiB less 1,024)...
inline constexpr std::size_t kMaxSavedScanJsonBytes = 16'776'192;
// ...and the protected file at most this long, also the bound of its read.
inline constexpr std::size_t kMaxSavedScanFileBytes = 16'777'216;
inline constexpr std::string_view kSavedScanTooLargeText = "The saved scan exceeds the local storage limit.";
// Windows Update identities are attached for at most this many target devices.
inline constexpr std::size_t kMaxWindowsIdentityTargets = 200;
inline constexpr std::size_t kMaxWindowsIdentityHardwareIdBytes = 2'048;

// The bytes to protect and store: the compact form, refused with
// kSavedScanTooLargeText when longer than kMaxSavedScanJsonBytes.
Result<std::string> write_saved_within_limit(const Saved& saved);

// The saved record that may be restored from the unprotected bytes of the saved
// file, or nothing: a failed read or unprotection, a record that does not read,
// a `format` other than 1, a `scannedAt` of 0 or an `updateCount` that differs
// from the number of entries all count as nothing saved, and no text is reported.
std::optional<Saved> restorable_saved(const Result<std::string>& unprotected);

// The restore answer: the summary and every entry's view, in the saved order.
LastScanRestore make_last_scan_restore(const Saved& saved);

// The number of distinct identifiers of the inventory's present devices.
std::uint64_t present_device_count(const Inventory& inventory);

// Whether an offer of the search may be attached a Windows identity: source
// "windows-update", downloadable and not ignored, a canonical "wu:" key (lower-case
// UUID, ":" and a canonical unsigned 32-bit revision), a hardware ID of 1 to 2,048
// printable ASCII characters without "*" or "?", a driver class other than
// "firmware" (ASCII case ignored), and 1 to 200 devices.
bool has_windows_identity(const Update& update);

// Whether an entry's view can be reviewed for a download.
bool can_review_entry(std::string_view source, bool has_windows_identity);

// Run 1 of the entries: one entry per offer of the search, in order, that can be
// downloaded, is not ignored, targets at least one device, targets no ignored
// device (ASCII case ignored), is denoted by no exclusion (`is_excluded`, the
// update identity rules' equality) and whose devices are all present devices of
// the inventory (exact identifiers). Each view gets a fresh key from `keys`.
Result<std::vector<Entry>> select_update_entries(const std::vector<Update>& updates, const Inventory& inventory,
                                                 const Settings& settings,
                                                 const std::function<bool(const Update&)>& is_excluded,
                                                 base::UuidSource& keys);

// A catalog candidate that the engine chose to save (run 2), as its resolution
// describes it.
struct CatalogEntrySource {
  std::string update_id{};
  std::string title{};
  // The candidate driver version of its first device row.
  std::optional<std::string> version{};
  // The device identifiers and names of its rows, in row order.
  std::vector<std::string> device_ids{};
  std::vector<std::string> device_names{};
  // The hardware ID of the catalog query that found it, and its package digest.
  std::string query_hardware_id{};
  std::string package_sha256{};
};

// Run 2 of the entries: one per chosen candidate, in ascending byte order of the
// candidate's update identifier, source "microsoft-catalog", reviewable, with a
// catalog identity and no Windows identity.
Result<std::vector<Entry>> make_catalog_entries(std::vector<CatalogEntrySource> candidates, base::UuidSource& keys);

// The record to save: `updateCount` the number of entries, `deviceCount` from the
// inventory, a fresh `recordKey`.
Result<Saved> make_saved(const Inventory& inventory, bool includes_catalog, std::vector<Entry> entries,
                         base::UuidSource& keys);

}  // namespace quillet::model
