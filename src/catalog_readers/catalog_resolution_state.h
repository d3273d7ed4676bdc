#pragma once

// The candidate resolution's state between batches: the distinct updates the
// hardware catalog search found, one resolution item each, bound by
// fingerprints to the inventory, the settings and the rows they came from, so a
// rebuild keeps exactly the verdicts that still hold. Beside it the in-memory
// cache of fetched catalog metadata, and the per-candidate rules that need no
// network: device matching, deferral, and the feedback of a failed package attempt.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "candidates/device_applicability.h"
#include "candidates/resolution_candidate.h"
#include "model/catalog/catalog_metadata_cache.h"
#include "model/catalog/catalog_package_review.h"
#include "model/catalog/catalog_search_cache.h"
#include "model/catalog/hardware_catalog_state.h"
#include "model/scan/inventory.h"
#include "model/scan/saved_scan.h"
#include "model/scan/settings.h"
#include "model/scan/status_snapshot.h"

namespace quillet::catalog_readers {

inline constexpr std::size_t kMaxResolutionCandidates = 16'384;
inline constexpr std::uint64_t kMaxResolvablePackageBytes = 536'870'912;
inline constexpr std::size_t kMaxBatchItems = 16'384;
inline constexpr std::size_t kMaxCachedMetadataEntries = 16'384;
inline constexpr std::uint64_t kMaxCachedMetadataBytes = 33'554'432;
inline constexpr std::uint64_t kMaxCachedMetadataEntryBytes = 65'536;
inline constexpr std::chrono::seconds kCachedMetadataLifetime{600};
inline constexpr std::size_t kMaxFailureMessageChars = 2'048;

inline constexpr std::string_view kCandidateLimitText = "Catalog resolution candidate limit exceeded";
inline constexpr std::string_view kConflictingRowsText =
    "Conflicting Catalog rows share an update identity; search again";
inline constexpr std::string_view kOutsideSizeLimitMessage =
    "Catalog search reports a package outside the supported download size limit. Detailed device compatibility was "
    "not checked.";
inline constexpr std::string_view kAttemptFailedMessage =
    "This package attempt did not establish an applicable authenticated payload. Deferred alternatives can be "
    "checked; scan again to reassess this package.";

namespace resolution_status {
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kReviewable = "reviewable";
inline constexpr std::string_view kDeferred = "deferred";
inline constexpr std::string_view kExcluded = "excluded";
inline constexpr std::string_view kFailed = "failed";
}  // namespace resolution_status

// One distinct update the search listed, with every query that listed it.
struct CatalogCandidate {
  std::string query_id{};
  // (query id, query hardware ID), sorted and without repeats once fingerprinted.
  std::vector<std::pair<std::string, std::string>> queries{};
  model::SearchRow row{};
  std::string fingerprint{};
};

// The written item and what only the resolution itself reads.
struct CandidateResolution {
  candidates::ResolutionCandidate item{};
  // For a deferred item: the reviewable updates that made it wait.
  std::vector<std::string> superseded_by{};
  std::optional<std::string> family_key{};

  friend bool operator==(const CandidateResolution&, const CandidateResolution&) = default;
};

struct MetadataCacheEntry {
  model::CandidateMetadata detail{};
  std::optional<model::DownloadMetadata> files{};
  // On the monotonic clock.
  std::chrono::nanoseconds fetched_at{};
  std::uint64_t size = 0;
};
using SharedMetadata = std::shared_ptr<const MetadataCacheEntry>;

struct MetadataCache {
  // By lower-case update ID.
  std::map<std::string, SharedMetadata> entries{};
  std::uint64_t total_bytes = 0;
};

struct ResolutionState {
  std::string inventory_fingerprint{};
  std::string settings_fingerprint{};
  std::vector<CandidateResolution> items{};
  model::InventoryStatus status{};
  // Lower-case update ID to the fingerprint of the candidate its item was made from.
  std::map<std::string, std::string> fingerprints{};
  MetadataCache metadata_cache{};
};

// Hardware IDs (upper case) and accepted compatible model IDs to device positions.
using DeviceIdIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

// Of the row and its sorted, distinct (query id, hardware ID) pairs.
Result<std::string> candidate_fingerprint(const CatalogCandidate& candidate);

Result<std::vector<CatalogCandidate>> collect_candidates(const model::HardwareCatalogState& search);

Result<ResolutionState> build_state(const model::Inventory& inventory, const model::Settings& settings,
                                    const std::vector<CatalogCandidate>& candidates, const ResolutionState* previous);

void count_resolution_items(ResolutionState& state);

std::vector<std::size_t> select_batch(const ResolutionState& state, const std::vector<CatalogCandidate>& candidates,
                                      std::chrono::nanoseconds now);

// The answer of both resolution commands.
std::string write_resolution_status(const ResolutionState& state);

// The candidates a saved scan keeps, in resolution order: reviewable, with a
// package digest and a readable version on their first device row, listed by
// one of the search's queries and found by it; of those, each that is the
// newest for at least one of its rows' (device, provider, native review) keys,
// and of the same package on the same rows only the first.
std::vector<model::CatalogEntrySource> saved_catalog_candidates(const model::HardwareCatalogState& search,
                                                                const std::vector<CandidateResolution>& items);

// ---- Per-candidate rules -------------------------------------------------

DeviceIdIndex index_device_hardware_ids(const model::Inventory& inventory);

// Driver class, products, architecture and classification, trimmed and in lower case.
std::vector<std::string> normalized_family_fields(const model::CandidateMetadata& detail);
std::optional<std::string> package_family_key(const model::CandidateMetadata& detail);

Result<void> check_detail_matches_candidate(const CatalogCandidate& candidate, const model::CandidateMetadata& detail);

std::vector<candidates::DeviceApplicability> match_catalog_device_ids(const DeviceIdIndex& index,
                                                                      const model::Inventory& inventory,
                                                                      const model::CandidateMetadata& detail,
                                                                      const candidates::ApplicabilityServices& rules);

bool is_review_target(const candidates::DeviceApplicability& row);
// Same device, relation, providers, installed version, IDs and class verdicts, with
// a strictly higher candidate version.
bool supersedes(const candidates::DeviceApplicability& newer, const candidates::DeviceApplicability& older);
bool is_established_reviewable(const CandidateResolution& item);

bool deferral_lapsed(const std::map<std::string, const CandidateResolution*>& items_by_update,
                     const CandidateResolution& item);

// ---- Metadata cache --------------------------------------------------------

// The entry when it may serve a row with that version at `now`.
SharedMetadata cached_metadata(const MetadataCache& cache, const std::string& key,
                               const std::optional<std::string>& row_version, std::chrono::nanoseconds now);
SharedMetadata stored_metadata(const model::CatalogMetadataDocument& store, const std::string& key,
                               const std::optional<std::string>& row_version, std::chrono::nanoseconds now);
void cache_candidate_metadata(MetadataCache& cache, const std::string& key, SharedMetadata entry);
// Adds what the store lacks, stamped `at`; download files fill a stored entry that had none.
void merge_metadata_cache(const MetadataCache& cache, model::CatalogMetadataDocument& store, std::uint64_t at);

// ---- Package attempts ------------------------------------------------------

// Excludes every reviewable item whose package attempt failed to prove an
// applicable authenticated payload, for the attempt's own inventory only.
Result<void> catalog_package_attempt_outcome(ResolutionState& state, const model::Inventory& inventory,
                                             const model::CatalogPackageResults& results);

// The devices that a reviewable item offers a newer, missing or replacement driver for.
std::vector<model::FoundDevice> collect_progress(const ResolutionState& state);

}  // namespace quillet::catalog_readers
