/*
 * Turns the rows of a finished search into a list of update candidates and tracks how far each has
 * been resolved. collect_candidates merges and orders the rows, build_state makes one item per
 * candidate in the same order while carrying over earlier work that still applies, and
 * select_batch picks the next items by position. The matching and supersession rules decide which
 * devices an item serves and whether a deferred item may stay deferred. A bounded in-memory cache
 * and a longer-lived store supply catalog details, and the last functions report progress and
 * choose the packages to save. Update IDs are lower-cased wherever they serve as keys, and the
 * item counters must be recomputed after a status changes.
 */
#include "catalog_readers/catalog_resolution_state.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "candidates/driver_version.h"
#include "hardware_queries/query_planner.h"
#include "json/record.h"
#include "json/writer.h"

namespace quillet::catalog_readers {

namespace {

using candidates::DeviceApplicability;
using candidates::VersionRelation;
namespace status = resolution_status;

Result<std::string> json_sha256(const auto& value) {
  auto written = json::write_checked(value);
  if (!written) {
    return fail(written.error());
  }
  return base::sha256_hex(*written);
}

// A missing version and an unreadable one both give nullopt, so callers cannot tell them apart
// from the result.
std::optional<candidates::DriverVersion> version_of(const std::optional<std::string>& text) {
  return text ? candidates::parse_driver_version(*text) : std::nullopt;
}

// The detail serves a row when its version parses and, when the row has one, equals it part for part.
bool versions_agree(const model::CandidateMetadata& detail, const std::optional<std::string>& row_version) {
  const auto detail_version = candidates::parse_driver_version(detail.version);
  if (!detail_version) {
    return false;
  }
  if (!row_version) {
    return true;
  }
  const auto row = candidates::parse_driver_version(*row_version);
  return row && *row == *detail_version;
}

// An entry stamped later than `now` counts as fresh, so a clock set back does not expire it.
// Otherwise its age must be strictly below the lifetime.
bool is_fresh(const MetadataCacheEntry& entry, std::chrono::nanoseconds now) {
  return entry.fetched_at > now || now - entry.fetched_at < kCachedMetadataLifetime;
}

// Measures an entry as the JSON array of its detail and its files, with null for missing files.
// The key and the fetch time are not counted.
std::uint64_t entry_size(const MetadataCacheEntry& entry) {
  std::string out;
  json::Writer writer(out);
  writer.begin_array();
  json::write_value(writer, entry.detail);
  if (entry.files) {
    json::write_value(writer, *entry.files);
  } else {
    writer.null();
  }
  writer.end_array();
  return out.size();
}

bool is_package_digest(const std::optional<std::string>& digest) {
  return digest && digest->size() == 64 && std::ranges::all_of(*digest, base::is_ascii_hex_digit);
}

}  // namespace

// Hashes the row together with the query pairs in their present order, so the pairs have to be
// sorted and free of repeats first, as collect_candidates does. A change in either the row or the
// queries that found it gives a new fingerprint, and build_state then starts that item afresh.
Result<std::string> candidate_fingerprint(const CatalogCandidate& candidate) {
  std::string document;
  json::Writer writer(document);
  writer.begin_array();
  json::write_value(writer, candidate.row);
  writer.begin_array();
  for (const auto& [id, hardware_id] : candidate.queries) {
    writer.begin_array();
    writer.string(id);
    writer.string(hardware_id);
    writer.end_array();
  }
  writer.end_array();
  writer.end_array();
  if (auto checked = writer.check(); !checked) {
    return fail(checked.error());
  }
  return base::sha256_hex(document);
}

// Merges rows that share an update ID, ignoring ASCII case, into one candidate that remembers each
// query that found it. query_id stays the first of those queries in search order. The result is
// ordered here, and build_state and select_batch rely on that order staying fixed.
Result<std::vector<CatalogCandidate>> collect_candidates(const model::HardwareCatalogState& search) {
  std::vector<CatalogCandidate> candidates;
  std::map<std::string, std::size_t> by_key;
  for (const model::CatalogQuery& query : search.queries) {
    if (query.status != model::QueryStatus::Checked) {
      continue;
    }
    for (const model::SearchRow& row : query.rows) {
      auto key = base::ascii_lower(row.update_id);
      const auto found = by_key.find(key);
      if (found == by_key.end()) {
        // Checked only when a new update turns up, so at the limit further queries can still be
        // added to candidates already in the list.
        if (candidates.size() == kMaxResolutionCandidates) {
          return fail(kCandidateLimitText);
        }
        by_key.emplace(std::move(key), candidates.size());
        candidates.push_back(
            CatalogCandidate{.query_id = query.id, .queries = {{query.id, query.hardware_id}}, .row = row});
        continue;
      }
      CatalogCandidate& candidate = candidates[found->second];
      // The same update must look identical in every query that lists it. A difference fails the
      // whole collection instead of letting one of the rows win.
      if (!(candidate.row == row)) {
        return fail(kConflictingRowsText);
      }
      candidate.queries.emplace_back(query.id, query.hardware_id);
    }
  }
  for (CatalogCandidate& candidate : candidates) {
    // Sorting and removing repeats makes the fingerprint independent of the order in which the
    // queries were visited.
    std::ranges::sort(candidate.queries);
    candidate.queries.erase(std::ranges::unique(candidate.queries).begin(), candidate.queries.end());
    auto fingerprint = candidate_fingerprint(candidate);
    if (!fingerprint) {
      return fail(fingerprint.error());
    }
    candidate.fingerprint = std::move(*fingerprint);
  }
  // Sorts pairs of parsed version and position, so each version is parsed once and the candidates
  // stay in place until the order is final.
  std::vector<std::pair<std::optional<candidates::DriverVersion>, std::size_t>> keyed;
  for (std::size_t i = 0; i < candidates.size(); ++i) keyed.emplace_back(version_of(candidates[i].row.version), i);
  std::ranges::sort(keyed, [&](const auto& a, const auto& b) {
    if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
    if (a.first && *a.first != *b.first) return *a.first > *b.first;
    return candidates[a.second].row.update_id < candidates[b.second].row.update_id;
  });
  // The best candidate of every query comes before the second of any query.
  std::map<std::string_view, std::size_t> seen;
  // If query q1 leads candidates 5.0 and 4.0 and q2 leads 3.0, the ranks are 0, 1, 0 and the
  // result is 5.0, 3.0, 4.0. The stable sort keeps newer versions first within a rank.
  std::vector<std::tuple<std::size_t, std::size_t>> ranked;
  for (const auto& [version, index] : keyed) ranked.emplace_back(seen[candidates[index].query_id]++, index);
  std::ranges::stable_sort(ranked, {}, [](const auto& entry) { return std::get<0>(entry); });
  std::vector<CatalogCandidate> ordered;
  ordered.reserve(candidates.size());
  for (const auto& [rank, index] : ranked) ordered.push_back(std::move(candidates[index]));
  return ordered;
}

// Rebuilds the whole status from the items and passes through the scan time and the two flags.
// Call it after changing an item's status, because select_batch decides by the pending count kept
// here.
void count_resolution_items(ResolutionState& state) {
  std::vector<std::string_view> statuses;
  statuses.reserve(state.items.size());
  for (const CandidateResolution& item : state.items) statuses.push_back(item.item.status);
  state.status = model::count_candidates(state.status.inventory_scanned_at, statuses, state.status.running,
                                         state.status.cancelled);
}

// Cached metadata is carried over from any previous state, while items are reused only if the
// inventory, the settings and the scan time are all unchanged. `previous` may be null. It is only
// read, and kept items are copied out of it.
Result<ResolutionState> build_state(const model::Inventory& inventory, const model::Settings& settings,
                                    const std::vector<CatalogCandidate>& candidates, const ResolutionState* previous) {
  auto devices_fingerprint = model::inventory_fingerprint(inventory);
  if (!devices_fingerprint) {
    return fail(devices_fingerprint.error());
  }
  auto settings_digest = json_sha256(settings);
  if (!settings_digest) {
    return fail(settings_digest.error());
  }
  ResolutionState state;
  state.inventory_fingerprint = std::move(*devices_fingerprint);
  state.settings_fingerprint = std::move(*settings_digest);
  state.status.inventory_scanned_at = inventory.scanned_at;
  bool reuse = false;
  std::map<std::string_view, const CandidateResolution*> previous_items;
  if (previous) {
    for (const auto& [key, entry] : previous->metadata_cache.entries) {
      // Stops at the entry limit, and total_bytes is summed again from the entries taken so that
      // it matches them.
      if (state.metadata_cache.entries.size() == kMaxCachedMetadataEntries) break;
      state.metadata_cache.entries.emplace(key, entry);
      state.metadata_cache.total_bytes += entry->size;
    }
    reuse = previous->inventory_fingerprint == state.inventory_fingerprint &&
            previous->settings_fingerprint == state.settings_fingerprint &&
            previous->status.inventory_scanned_at == inventory.scanned_at;
    if (reuse) {
      for (const CandidateResolution& item : previous->items) previous_items.emplace(item.item.update_id, &item);
    }
  }
  for (const CatalogCandidate& candidate : candidates) {
    auto key = base::ascii_lower(candidate.row.update_id);
    const CandidateResolution* kept = nullptr;
    if (reuse) {
      // An item is kept only if its candidate has the same fingerprint as before, meaning the same
      // row found by the same queries.
      const auto fingerprint = previous->fingerprints.find(key);
      const auto item = previous_items.find(key);
      if (fingerprint != previous->fingerprints.end() && fingerprint->second == candidate.fingerprint &&
          item != previous_items.end()) {
        kept = item->second;
      }
    }
    if (kept) {
      state.items.push_back(*kept);
    } else {
      CandidateResolution fresh;
      fresh.item.query_id = candidate.query_id;
      // Stores the lower-cased ID, because the lookups by update ID here and in the next build use
      // that form.
      fresh.item.update_id = key;
      fresh.item.title = candidate.row.title;
      // A size of zero is excluded as well as one above the limit. Such an item never becomes
      // pending, so select_batch does not pick it.
      const bool sized = candidate.row.bytes >= 1 && candidate.row.bytes <= kMaxResolvablePackageBytes;
      fresh.item.status = sized ? status::kPending : status::kExcluded;
      fresh.item.message = sized ? "" : std::string(kOutsideSizeLimitMessage);
      state.items.push_back(std::move(fresh));
    }
    state.fingerprints[key] = candidate.fingerprint;
  }
  // Holds pointers into state.items, so no item may be added or removed while the map is in use.
  std::map<std::string, const CandidateResolution*> by_update;
  for (const CandidateResolution& item : state.items) by_update.emplace(item.item.update_id, &item);
  std::vector<std::size_t> lapsed;
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    // A kept item may have been deferred in favour of an update that is now gone or has been
    // started afresh. It then returns to pending so that it is resolved in its own right.
    if (state.items[i].item.status == status::kDeferred && deferral_lapsed(by_update, state.items[i])) {
      lapsed.push_back(i);
    }
  }
  for (std::size_t i : lapsed) {
    CandidateResolution& item = state.items[i];
    item.item.status = status::kPending;
    item.item.message.clear();
    item.superseded_by.clear();
  }
  // A run's flags only make sense for the same inventory and settings, so otherwise both start as
  // false.
  state.status.running = reuse && previous->status.running;
  state.status.cancelled = reuse && previous->status.cancelled;
  count_resolution_items(state);
  return state;
}

// Returns positions that index both lists, so `candidates` must be the list the state was built
// from. Failed items are retried only when nothing is pending.
std::vector<std::size_t> select_batch(const ResolutionState& state, const std::vector<CatalogCandidate>& candidates,
                                      std::chrono::nanoseconds now) {
  const std::string_view wanted = state.status.pending > 0 ? status::kPending : status::kFailed;
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < state.items.size() && chosen.size() < kMaxBatchItems; ++i) {
    if (state.items[i].item.status == wanted) chosen.push_back(i);
  }
  if (!state.metadata_cache.entries.empty()) {
    // Puts items with usable cached metadata first, since false sorts before true. This reorders
    // the chosen batch but does not change which items are in it.
    std::ranges::stable_sort(chosen, {}, [&](std::size_t i) {
      const CatalogCandidate& candidate = candidates.at(i);
      return cached_metadata(state.metadata_cache, base::ascii_lower(candidate.row.update_id), candidate.row.version,
                             now) == nullptr;
    });
  }
  return chosen;
}

// Writes the public part of each item into the status document; family keys and superseding
// updates, which sit outside it, are left out.
std::string write_resolution_status(const ResolutionState& state) {
  return model::write_inventory_status(state.status, [&](json::Writer& writer) {
    writer.key("candidates");
    writer.begin_array();
    for (const CandidateResolution& item : state.items) json::write_value(writer, item.item);
    writer.end_array();
  });
}

DeviceIdIndex index_device_hardware_ids(const model::Inventory& inventory) {
  DeviceIdIndex index;
  const auto add = [&](std::string key, std::size_t device) {
    auto& devices = index[std::move(key)];
    // Devices are visited in ascending order, so comparing with the last entry is enough to keep a
    // device from being listed twice under one ID.
    if (devices.empty() || devices.back() != device) devices.push_back(device);
  };
  for (std::size_t i = 0; i < inventory.devices.size(); ++i) {
    const model::Device& device = inventory.devices[i];
    for (const std::string& id : device.hardware_ids) add(base::ascii_upper(id), i);
    // These IDs are stored as returned, and match_catalog_device_ids looks up upper-case keys, so
    // they need to be in upper case to be found.
    for (std::string& id : hardware_queries::device_search_eligibility(device)) add(std::move(id), i);
  }
  return index;
}

// The order of the fields is part of the family key, so changing it changes the key of every
// package.
std::vector<std::string> normalized_family_fields(const model::CandidateMetadata& detail) {
  std::vector<std::string> fields;
  for (const std::string* field :
       {&detail.driver_class, &detail.products, &detail.architecture, &detail.classification}) {
    fields.push_back(base::ascii_lower(base::trim_white_space(*field)));
  }
  return fields;
}

// A blank field gives no key at all, so packages with incomplete details are not grouped just
// because the same field is empty. A hashing failure also gives no key.
std::optional<std::string> package_family_key(const model::CandidateMetadata& detail) {
  const auto fields = normalized_family_fields(detail);
  if (std::ranges::any_of(fields, &std::string::empty)) {
    return std::nullopt;
  }
  auto digest = json_sha256(fields);
  return digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
}

Result<void> check_detail_matches_candidate(const CatalogCandidate& candidate, const model::CandidateMetadata& detail) {
  if (!base::equal_ignore_ascii_case(detail.update_id, candidate.row.update_id)) {
    return fail("Catalog document identity mismatch");
  }
  const auto detail_version = candidates::parse_driver_version(detail.version);
  if (!detail_version) {
    return fail("Unsupported Catalog version");
  }
  // A row version that is present but unreadable becomes nullopt here and so counts as a
  // disagreement. A row without a version is accepted.
  if (candidate.row.version && version_of(candidate.row.version) != detail_version) {
    return fail("Catalog search and detail versions disagree; search again");
  }
  return {};
}

// The index holds device positions, so it must have been built from this same inventory. An empty
// result can mean that no device matched or that the mapping failed.
std::vector<DeviceApplicability> match_catalog_device_ids(const DeviceIdIndex& index, const model::Inventory& inventory,
                                                          const model::CandidateMetadata& detail,
                                                          const candidates::ApplicabilityServices& rules) {
  std::set<std::size_t> positions;
  for (const std::string& id : detail.hardware_ids) {
    if (const auto found = index.find(base::ascii_upper(id)); found != index.end()) {
      positions.insert(found->second.begin(), found->second.end());
    }
  }
  // Returns before the costlier step of deriving facts when no ID of the package is known to the
  // inventory.
  if (positions.empty()) {
    return {};
  }
  const auto facts = candidates::derive_candidate_facts(detail, inventory.machine, rules);
  auto rows = candidates::map_device_applicability(facts, inventory, positions);
  if (!rows) {
    return {};
  }
  // Drops devices that the mapping returned without an exact or a compatible match, since nothing
  // ties the package to them.
  std::erase_if(*rows, [](const DeviceApplicability& row) {
    return row.exact_hardware_ids.empty() && row.compatible_model_ids.empty();
  });
  return std::move(*rows);
}

// Relies on the order of the VersionRelation enumerators: each value up to NativeReviewRequired
// counts. Inserting or moving an enumerator changes what is a target.
bool is_review_target(const DeviceApplicability& row) { return row.status <= VersionRelation::NativeReviewRequired; }

// Both rows must describe the same device in the same situation, with the same IDs matched, and
// only then does the version decide. It has to be strictly higher, so 2.0 supersedes 1.9 while two
// equal versions never supersede each other. An unreadable version on either side gives false.
bool supersedes(const DeviceApplicability& newer, const DeviceApplicability& older) {
  const bool matching =
      newer.device_id == older.device_id && newer.status == older.status &&
      base::ascii_lower(base::trim_white_space(newer.candidate_provider)) ==
          base::ascii_lower(base::trim_white_space(older.candidate_provider)) &&
      newer.installed_provider == older.installed_provider && newer.installed_version == older.installed_version &&
      newer.exact_hardware_ids == older.exact_hardware_ids &&
      newer.compatible_model_ids == older.compatible_model_ids &&
      !(newer.exact_hardware_ids.empty() && newer.compatible_model_ids.empty()) &&
      newer.class_matches == older.class_matches && newer.class_review_required == older.class_review_required;
  if (!matching) {
    return false;
  }
  const auto higher = candidates::parse_driver_version(newer.candidate_version);
  const auto lower = candidates::parse_driver_version(older.candidate_version);
  return higher && lower && *higher > *lower;
}

// Requires a well-formed digest as well as the status, so an item without an identified package
// cannot hold back another one.
bool is_established_reviewable(const CandidateResolution& item) {
  return item.item.status == status::kReviewable && is_package_digest(item.item.package_sha256);
}

// A deferral holds only while each target row is covered by a listed update that is still
// reviewable and supersedes that row. If the item targets devices D1 and D2 and the newer update
// now covers D1 alone, the deferral has lapsed. Different updates may cover different rows. The
// names in superseded_by must have the same form as the map's keys.
bool deferral_lapsed(const std::map<std::string, const CandidateResolution*>& items_by_update,
                     const CandidateResolution& item) {
  bool any_target = false;
  for (const DeviceApplicability& row : item.item.devices) {
    if (!is_review_target(row)) continue;
    any_target = true;
    const bool held = std::ranges::any_of(item.superseded_by, [&](const std::string& update) {
      const auto found = items_by_update.find(update);
      return found != items_by_update.end() && is_established_reviewable(*found->second) &&
             std::ranges::any_of(found->second->item.devices,
                                 [&](const DeviceApplicability& newer) { return supersedes(newer, row); });
    });
    if (!held) return true;
  }
  return !any_target || item.superseded_by.empty() || items_by_update.empty();
}

// Returns null unless the entry is fresh, belongs to the key and agrees with the row's version. An
// entry that fails stays in the cache. The result shares ownership, so it remains valid if the
// entry is evicted later.
SharedMetadata cached_metadata(const MetadataCache& cache, const std::string& key,
                               const std::optional<std::string>& row_version, std::chrono::nanoseconds now) {
  const auto found = cache.entries.find(key);
  if (found == cache.entries.end() || !is_fresh(*found->second, now) ||
      !base::equal_ignore_ascii_case(found->second->detail.update_id, key) ||
      !versions_agree(found->second->detail, row_version)) {
    return nullptr;
  }
  return found->second;
}

// Does not look at the stored entry's age: the copy is stamped with `now` and so starts a new
// lifetime once cached. Its size is left unset, because cache_candidate_metadata measures it.
SharedMetadata stored_metadata(const model::CatalogMetadataDocument& store, const std::string& key,
                               const std::optional<std::string>& row_version, std::chrono::nanoseconds now) {
  const auto found = store.find(key);
  if (found == store.end() || !versions_agree(found->second.detail, row_version)) {
    return nullptr;
  }
  return std::make_shared<const MetadataCacheEntry>(
      MetadataCacheEntry{.detail = found->second.detail, .files = found->second.files, .fetched_at = now});
}

// An entry that is too large or belongs to another update is turned away before anything changes,
// so an older entry under the key survives. The entry is copied because the size has to be set on
// it while other holders may share the original.
void cache_candidate_metadata(MetadataCache& cache, const std::string& key, SharedMetadata entry) {
  const std::uint64_t size = entry_size(*entry);
  if (size > kMaxCachedMetadataEntryBytes || !base::equal_ignore_ascii_case(entry->detail.update_id, key)) {
    return;
  }
  auto sized = std::make_shared<MetadataCacheEntry>(*entry);
  sized->size = size;
  // The old entry goes before room is made, so replacing an entry in a full cache does not push
  // out an unrelated one just for the count.
  if (const auto old = cache.entries.find(key); old != cache.entries.end()) {
    cache.total_bytes -= std::min(cache.total_bytes, old->second->size);
    cache.entries.erase(old);
  }
  while (!cache.entries.empty() &&
         (cache.entries.size() >= kMaxCachedMetadataEntries || cache.total_bytes + size > kMaxCachedMetadataBytes)) {
    // Entries without download files go first, then the oldest, then the smallest key.
    const auto victim = std::ranges::min_element(cache.entries, [](const auto& a, const auto& b) {
      return std::tuple(a.second->files.has_value(), a.second->fetched_at, a.first) <
             std::tuple(b.second->files.has_value(), b.second->fetched_at, b.first);
    });
    cache.total_bytes -= std::min(cache.total_bytes, victim->second->size);
    cache.entries.erase(victim);
  }
  if (cache.total_bytes + size > kMaxCachedMetadataBytes) {
    return;
  }
  cache.entries.emplace(key, std::move(sized));
  cache.total_bytes += size;
}

// Detail already in the store is not overwritten and keeps its original time. The one thing added
// to an existing entry is a file list it lacks.
void merge_metadata_cache(const MetadataCache& cache, model::CatalogMetadataDocument& store, std::uint64_t at) {
  for (const auto& [key, entry] : cache.entries) {
    const auto found = store.find(key);
    if (found == store.end()) {
      store.emplace(key, model::Stored{.at = at, .detail = entry->detail, .files = entry->files});
    } else if (!found->second.files && entry->files) {
      found->second.files = entry->files;
    }
  }
}

// Takes packages that could not be used out of the reviewable items. Results of a cancelled run,
// or of a run for another inventory, change nothing and still count as success.
Result<void> catalog_package_attempt_outcome(ResolutionState& state, const model::Inventory& inventory,
                                             const model::CatalogPackageResults& results) {
  if (results.cancelled) {
    return {};
  }
  auto fingerprint = model::inventory_fingerprint(inventory);
  if (!fingerprint) {
    return fail(fingerprint.error());
  }
  if (*fingerprint != state.inventory_fingerprint) {
    return {};
  }
  for (const model::PackageResult& result : results.packages) {
    // Verified metadata alone is not enough: when the payload was unavailable, the attempt counts
    // as failed.
    const bool failed = result.status == "failed" || result.status == "notApplicable" ||
                        (result.status == "metadataVerified" && result.payload_verification &&
                         result.payload_verification->status == "unavailable");
    if (!failed) continue;
    for (CandidateResolution& item : state.items) {
      if (item.item.status == status::kReviewable &&
          base::equal_ignore_ascii_case(item.item.update_id, result.update_id)) {
        // Once excluded, the item no longer counts as established, so updates deferred because of
        // it return to pending at the next build_state that keeps them.
        item.item.status = status::kExcluded;
        item.family_key.reset();
        item.item.package_sha256.reset();
        item.item.message = kAttemptFailedMessage;
      }
    }
  }
  count_resolution_items(state);
  return {};
}

// Gives one entry per device with the highest version on offer. The map key is the lower-cased
// device ID, which also fixes the order of the list, while the ID and name shown come from the
// first row seen.
std::vector<model::FoundDevice> collect_progress(const ResolutionState& state) {
  std::map<std::string, model::FoundDevice> found;
  for (const CandidateResolution& item : state.items) {
    if (item.item.status != status::kReviewable) continue;
    for (const DeviceApplicability& row : item.item.devices) {
      if (row.status != VersionRelation::Newer && row.status != VersionRelation::Missing &&
          row.status != VersionRelation::ProviderReplacement) {
        continue;
      }
      auto key = base::ascii_lower(row.device_id);
      const auto [entry, added] = found.try_emplace(
          key, model::FoundDevice{.device_id = row.device_id, .name = row.name, .version = row.candidate_version});
      if (added) continue;
      const auto mine = candidates::parse_driver_version(row.candidate_version);
      const auto theirs = candidates::parse_driver_version(entry->second.version);
      // A readable version replaces an unreadable one, and an equal version leaves the first in
      // place.
      if (mine && (!theirs || *theirs < *mine)) entry->second.version = row.candidate_version;
    }
  }
  std::vector<model::FoundDevice> list;
  for (auto& [key, device] : found) list.push_back(std::move(device));
  return list;
}

// Works in three passes: filter the items, find the newest version for each device and provider,
// then keep the packages that are newest for at least one of them. The entries follow the order of
// `items`.
std::vector<model::CatalogEntrySource> saved_catalog_candidates(const model::HardwareCatalogState& search,
                                                                const std::vector<CandidateResolution>& items) {
  std::map<std::string_view, const model::CatalogQuery*> queries_by_id;
  std::set<std::string> found_updates;
  for (const model::CatalogQuery& query : search.queries) {
    queries_by_id.emplace(query.id, &query);
    for (const model::SearchRow& row : query.rows) found_updates.insert(base::ascii_lower(row.update_id));
  }
  // Holds pointers into the arguments, which is fine because nothing of this type outlives the
  // call.
  struct Taken {
    const candidates::ResolutionCandidate* item;
    const model::CatalogQuery* query;
    candidates::DriverVersion version;
  };
  std::vector<Taken> taken;
  for (const CandidateResolution& resolution : items) {
    const candidates::ResolutionCandidate& item = resolution.item;
    // The later steps read the digest and the first device row unconditionally, so items lacking
    // either must be dropped here.
    if (item.status != resolution_status::kReviewable || !item.package_sha256 || item.devices.empty()) continue;
    const auto query = queries_by_id.find(item.query_id);
    if (query == queries_by_id.end() || !found_updates.contains(base::ascii_lower(item.update_id))) continue;
    const auto version = candidates::parse_driver_version(item.devices.front().candidate_version);
    if (!version) continue;
    taken.push_back(Taken{&item, query->second, *version});
  }
  using RowKey = std::tuple<std::string, std::string, bool>;
  const auto row_key = [](const candidates::DeviceApplicability& row) {
    // Rows that need native review are ranked apart from the others, so neither kind can displace
    // the other for the same device and provider.
    return RowKey{base::ascii_lower(row.device_id), base::ascii_lower(base::trim_white_space(row.candidate_provider)),
                  row.status == candidates::VersionRelation::NativeReviewRequired};
  };
  std::map<RowKey, candidates::DriverVersion> newest;
  for (const Taken& candidate : taken) {
    for (const candidates::DeviceApplicability& row : candidate.item->devices) {
      auto [slot, added] = newest.try_emplace(row_key(row), candidate.version);
      if (!added) slot->second = std::max(slot->second, candidate.version);
    }
  }
  std::vector<std::pair<std::string, const std::vector<candidates::DeviceApplicability>*>> kept_packages;
  std::vector<model::CatalogEntrySource> kept;
  for (const Taken& candidate : taken) {
    const auto& rows = candidate.item->devices;
    // If package A offers 3.0 for D1 and package B offers 2.0 for D1 and D2, both are kept,
    // because B is the newest for D2. B's entry then still lists D1 as well.
    const bool newest_somewhere = std::ranges::any_of(
        rows, [&](const candidates::DeviceApplicability& row) { return newest.at(row_key(row)) == candidate.version; });
    if (!newest_somewhere) continue;
    std::string digest = base::ascii_lower(*candidate.item->package_sha256);
    // The same package can appear under several updates. It is dropped as a repeat only when its
    // device rows are equal too; with different rows it gets an entry of its own.
    const bool repeated = std::ranges::any_of(
        kept_packages, [&](const auto& package) { return package.first == digest && *package.second == rows; });
    if (repeated) continue;
    kept_packages.emplace_back(std::move(digest), &rows);
    model::CatalogEntrySource entry{.update_id = candidate.item->update_id,
                                    .title = candidate.item->title,
                                    .version = rows.front().candidate_version,
                                    .query_hardware_id = candidate.query->hardware_id,
                                    .package_sha256 = *candidate.item->package_sha256};
    // device_ids and device_names are filled together, so the same position in both refers to one
    // device.
    for (const candidates::DeviceApplicability& row : rows) {
      entry.device_ids.push_back(row.device_id);
      entry.device_names.push_back(row.name);
    }
    kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace quillet::catalog_readers
