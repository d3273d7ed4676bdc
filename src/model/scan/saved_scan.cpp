/*
 * Turns the results of a scan into a record that can be stored, and turns stored bytes back into
 * an answer for the user. Entries come from two runs, select_update_entries for the offers of the
 * search and make_catalog_entries for chosen catalog candidates; make_saved then wraps a list of
 * them with a summary, and write_saved_within_limit produces the bytes. On the way back,
 * restorable_saved decides whether the bytes count as a saved scan, and make_last_scan_restore
 * reduces the record to its views. Fresh keys come from the caller's UuidSource, and a key that
 * cannot be made fails the whole step.
 */
#include "model/scan/saved_scan.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "base/uuid.h"
#include "json/record.h"
#include "model/scan/update_id_grammars.h"

namespace quillet::model {

// The quoted names are the stored keys. Renaming one makes records written earlier unreadable
// under the strict table, and restorable_saved then answers as if nothing had been saved.
const json::RecordTable<Summary> Summary::json_table{"Summary",
                                                     json::Strict,
                                                     json::field("recordKey", &Summary::record_key),
                                                     json::field("scannedAt", &Summary::scanned_at),
                                                     json::field("includesCatalog", &Summary::includes_catalog),
                                                     json::field("deviceCount", &Summary::device_count),
                                                     json::field("updateCount", &Summary::update_count)};

const json::RecordTable<Offer> Offer::json_table{"Offer",
                                                 json::Strict,
                                                 json::field("key", &Offer::key),
                                                 json::field("title", &Offer::title),
                                                 json::field("source", &Offer::source),
                                                 json::field("version", &Offer::version),
                                                 json::field("deviceNames", &Offer::device_names),
                                                 json::field("canReview", &Offer::can_review)};

const json::RecordTable<WindowsIdentity> WindowsIdentity::json_table{
    "WindowsIdentity",
    json::Strict,
    json::field("hardware_id", &WindowsIdentity::hardware_id),
    json::field("driver_class", &WindowsIdentity::driver_class),
    json::field("provider", &WindowsIdentity::provider),
    json::field("size_bytes", &WindowsIdentity::size_bytes)};

const json::RecordTable<CatalogIdentity> CatalogIdentity::json_table{
    "CatalogIdentity", json::Strict, json::field("hardware_id", &CatalogIdentity::hardware_id),
    json::field("sha256", &CatalogIdentity::sha256)};

// `windows` stays last because an array form can leave a field off only at its end. The two
// options let records without the key still read, and keep the key out of records that have no
// Windows identity.
const json::RecordTable<Entry> Entry::json_table{
    "Entry",
    json::Strict,
    json::field("view", &Entry::view),
    json::field("id", &Entry::id),
    json::field("targets", &Entry::targets),
    json::field("catalog", &Entry::catalog),
    json::field("windows", &Entry::windows, json::defaulted, json::omit_when_absent)};

const json::RecordTable<Saved> Saved::json_table{"Saved", json::Strict, json::field("format", &Saved::format),
                                                 json::field("summary", &Saved::summary),
                                                 json::field("offers", &Saved::offers)};

const json::RecordTable<LastScanRestore> LastScanRestore::json_table{"LastScanRestore", json::Strict,
                                                                     json::field("summary", &LastScanRestore::summary),
                                                                     json::field("offers", &LastScanRestore::offers)};

// A failed write passes through unchanged with its own error; only a successful one is measured. A
// text of exactly 16,776,192 bytes is still accepted, one byte more is refused.
Result<std::string> write_saved_within_limit(const Saved& saved) {
  auto bytes = json::write_checked(saved);
  if (bytes && bytes->size() > kMaxSavedScanJsonBytes) {
    return fail(std::string(kSavedScanTooLargeText));
  }
  return bytes;
}

std::optional<Saved> restorable_saved(const Result<std::string>& unprotected) {
  if (!unprotected) {
    return std::nullopt;
  }
  auto saved = json::read<Saved>(*unprotected);
  // The first test must stay first, since the others look into the record. The count guards
  // against a summary that does not belong to its list: an `updateCount` of 3 with two entries
  // restores nothing.
  if (!saved || saved->format != kSavedScanFormat || saved->summary.scanned_at == 0 ||
      saved->summary.update_count != saved->offers.size()) {
    return std::nullopt;
  }
  return std::move(*saved);
}

LastScanRestore make_last_scan_restore(const Saved& saved) {
  LastScanRestore restore{.summary = saved.summary, .offers = {}};
  restore.offers.reserve(saved.offers.size());
  for (const Entry& entry : saved.offers) {
    // Only the view is copied. The update identifier, the targets and both identities stay behind
    // in the saved record.
    restore.offers.push_back(entry.view);
  }
  return restore;
}

std::uint64_t present_device_count(const Inventory& inventory) {
  // The set holds views into the inventory's own strings, so it must not outlive this call. It
  // compares exact bytes: two present devices with the same identifier count once, while
  // identifiers that differ only in case count twice. Device tree roots are not counted.
  std::set<std::string_view> ids;
  for (const Device& device : inventory.devices) {
    if (device.present && !is_device_tree_root(device.id)) {
      ids.insert(device.id);
    }
  }
  return ids.size();
}

namespace {

// "0", or 1 to 10 digits without a leading zero, at most 4,294,967,295.
bool is_canonical_revision(std::string_view text) {
  // The cap of 10 digits also keeps the sum below far inside 64 bits, so it cannot wrap before the
  // final comparison. "0" passes, "007" is refused here, and "4294967296" has a permitted length
  // but fails on its value.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0')) {
    return false;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= 0xFFFF'FFFFull;
}

bool is_canonical_windows_update_key(std::string_view id) {
  constexpr std::string_view kPrefix = "wu:";
  // The shortest key is 3 + 36 + 2 = 41 bytes: prefix, UUID, colon and one digit. Checking this
  // first keeps id[36] and substr(37) within bounds once the prefix is gone, when at least 38
  // bytes remain.
  if (!id.starts_with(kPrefix) || id.size() < kPrefix.size() + 36 + 2) {
    return false;
  }
  id.remove_prefix(kPrefix.size());
  return base::has_canonical_uuid_form(id.substr(0, 36)) && id[36] == ':' && is_canonical_revision(id.substr(37));
}

}  // namespace

// Each test can only refuse, so their order does not change the answer. The provider and the size
// are not looked at, although select_update_entries copies them into the identity.
bool has_windows_identity(const Update& update) {
  if (update.source != update_source::kWindowsUpdate || !update.can_download || update.ignored) {
    return false;
  }
  if (!is_canonical_windows_update_key(update.id)) {
    return false;
  }
  if (!update.hardware_id || update.hardware_id->empty() ||
      update.hardware_id->size() > kMaxWindowsIdentityHardwareIdBytes) {
    return false;
  }
  // Bytes above 0x7E are refused whether char is signed or not: as signed values they are negative
  // and fail the lower bound, as unsigned ones they fail the upper bound.
  if (!std::all_of(update.hardware_id->begin(), update.hardware_id->end(),
                   [](char c) { return c >= 0x20 && c <= 0x7E && c != '*' && c != '?'; })) {
    return false;
  }
  // An absent driver class passes; only one that is present and reads "firmware" in any ASCII case
  // is refused.
  if (update.driver_class && base::equal_ignore_ascii_case(*update.driver_class, "firmware")) {
    return false;
  }
  return !update.device_ids.empty() && update.device_ids.size() <= kMaxWindowsIdentityTargets;
}

// A Windows identity is enough on its own; without one, the source itself must be a driver source.
bool can_review_entry(std::string_view source, bool windows_identity) {
  return windows_identity || update_source::source_rows().is_driver_source(source);
}

Result<std::vector<Entry>> select_update_entries(const std::vector<Update>& updates, const Inventory& inventory,
                                                 const Settings& settings,
                                                 const std::function<bool(const Update&)>& is_excluded,
                                                 base::UuidSource& keys) {
  // The device-name table: present devices by exact identifier; of two devices
  // with the same identifier the later one's name stands, as in a map filled in order.
  std::vector<const Device*> present;
  for (const Device& device : inventory.devices) {
    if (device.present) {
      present.push_back(&device);
    }
  }
  auto name_of = [&](std::string_view id) -> const std::string* {
    // Walking backwards finds the later of two devices with the same identifier first.
    for (auto it = present.rbegin(); it != present.rend(); ++it) {
      if ((*it)->id == id) {
        return &(*it)->name;
      }
    }
    return nullptr;
  };
  auto is_ignored_device = [&](std::string_view id) {
    return std::any_of(settings.ignored_devices.begin(), settings.ignored_devices.end(),
                       [&](const std::string& ignored) { return base::equal_ignore_ascii_case(ignored, id); });
  };

  std::vector<Entry> entries;
  for (const Update& update : updates) {
    if (!update.can_download || update.ignored || update.device_ids.empty()) {
      continue;
    }
    // One ignored device drops the whole update, even when its other targets are not ignored. Case
    // is ignored here, unlike in the lookup by name_of.
    if (std::any_of(update.device_ids.begin(), update.device_ids.end(), is_ignored_device)) {
      continue;
    }
    // An empty function means no exclusions; calling it without this test would throw
    // std::bad_function_call.
    if (is_excluded && is_excluded(update)) {
      continue;
    }
    std::vector<std::string> names;
    bool all_present = true;
    // Names are gathered in the order of device_ids, so names[i] belongs to targets[i] in the
    // entry. A single missing device drops the update: with targets A and B and only A present, no
    // entry is made.
    for (const std::string& id : update.device_ids) {
      const std::string* name = name_of(id);
      if (!name) {
        all_present = false;
        break;
      }
      names.push_back(*name);
    }
    if (!all_present) {
      continue;
    }
    // Drawn after all the filters, so skipped updates use up no key. A failure here also discards
    // the entries already built.
    auto key = keys.next_v4();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    const bool windows = has_windows_identity(update);
    Entry entry{.view = {.key = std::move(*key),
                         .title = update.title,
                         .source = update.source,
                         .version = update.version,
                         .device_names = std::move(names),
                         .can_review = can_review_entry(update.source, windows)},
                .id = update.id,
                .targets = update.device_ids,
                .catalog = std::nullopt,
                .windows = std::nullopt};
    if (windows) {
      entry.windows = WindowsIdentity{.hardware_id = update.hardware_id,
                                      .driver_class = update.driver_class,
                                      .provider = update.provider,
                                      .size_bytes = update.size_bytes};
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<Entry>> make_catalog_entries(std::vector<CatalogEntrySource> candidates, base::UuidSource& keys) {
  // Equal identifiers keep the order in which they came in, and none are merged. Sorting before
  // the loop also means that keys are drawn in the order of the finished list.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const CatalogEntrySource& a, const CatalogEntrySource& b) { return a.update_id < b.update_id; });
  std::vector<Entry> entries;
  entries.reserve(candidates.size());
  for (CatalogEntrySource& candidate : candidates) {
    auto key = keys.next_v4();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    // The candidates were taken by value, so their strings and lists can be moved out. The catalog
    // identity keeps the hardware ID of the query, which is separate from the device identifiers
    // in `targets`.
    entries.push_back(Entry{.view = {.key = std::move(*key),
                                     .title = std::move(candidate.title),
                                     .source = std::string(update_source::kMicrosoftCatalog),
                                     .version = std::move(candidate.version),
                                     .device_names = std::move(candidate.device_names),
                                     .can_review = true},
                            .id = std::move(candidate.update_id),
                            .targets = std::move(candidate.device_ids),
                            .catalog = CatalogIdentity{.hardware_id = std::move(candidate.query_hardware_id),
                                                       .sha256 = std::move(candidate.package_sha256)},
                            .windows = std::nullopt});
  }
  return entries;
}

Result<Saved> make_saved(const Inventory& inventory, bool includes_catalog, std::vector<Entry> entries,
                         base::UuidSource& keys) {
  // The record's own key, separate from the keys that the entries already carry in their views.
  auto record_key = keys.next_v4();
  if (!record_key) {
    return std::unexpected(std::move(record_key.error()));
  }
  // Braced initialisers run in the order written, so entries.size() is read before `offers` moves
  // the list away. The designators must follow the order of the members, so moving `offers` ahead
  // of `summary` in Saved would make the count come from a moved-from vector.
  Saved saved{.format = kSavedScanFormat,
              .summary = {.record_key = std::move(*record_key),
                          .scanned_at = inventory.scanned_at,
                          .includes_catalog = includes_catalog,
                          .device_count = present_device_count(inventory),
                          .update_count = entries.size()},
              .offers = std::move(entries)};
  return saved;
}

}  // namespace quillet::model
