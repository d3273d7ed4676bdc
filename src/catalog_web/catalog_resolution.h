#pragma once

// Candidate resolution: what each update the search found offers this PC,
// decided from its detail page and, when worth a request, its download dialog.
// A batch resolves up to 16,384 open items on up to 48 workers within 120
// seconds while another thread checks that the devices present still match the
// inventory; its verdicts become visible only once that check succeeded. A
// batch that must stop stops itself: the user's cancel request is only read.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/result.h"
#include "catalog_readers/catalog_resolution_state.h"
#include "catalog_web/hardware_catalog_search.h"

namespace quillet::catalog_web {

inline constexpr std::size_t kMaxResolutionWorkers = 48;
inline constexpr std::chrono::seconds kBatchTimeLimit{120};
inline constexpr std::chrono::seconds kCandidateTimeLimit{30};
inline constexpr std::chrono::milliseconds kBatchPublishInterval{500};
// How often the coordinator looks at the user's cancel request while it waits.
inline constexpr std::chrono::milliseconds kCancelWatchInterval{50};
inline constexpr std::size_t kBatchChannelMessages = 64;

inline constexpr std::string_view kNoSearchStateText = "Scan devices and search the hardware catalog first";
inline constexpr std::string_view kNoDevicesText = "Scan devices first";
inline constexpr std::string_view kInventoryChangedText =
    "Device inventory changed; scan again before checking Catalog candidates";
inline constexpr std::string_view kVerificationIncompleteText = "Hardware verification did not complete.";
inline constexpr std::string_view kVerificationStoppedText = "Hardware verification stopped unexpectedly";
inline constexpr std::string_view kResolutionWorkerStoppedText =
    "Catalog metadata worker terminated unexpectedly; unfinished candidates remain pending";
inline constexpr std::string_view kScanStoppedText = "Scan stopped. Remaining sources were not checked.";
inline constexpr std::string_view kNoProgressText = "Catalog metadata review stopped making progress.";
inline constexpr std::string_view kResolutionStateUnavailableText = "The catalog resolution state is unavailable.";

// Filled by fill_placeholders.
inline constexpr std::string_view kBatchLine =
    "Catalog batch: storeLoadMs={} storeSaveMs={} stored={} inventoryMs={} processingMs={} publicationMs={} "
    "publications={} selected={} completed={} pending={}";
inline constexpr std::string_view kResolutionProgressLabel = "Checking Catalog candidates: {completed} of {total}";

inline constexpr std::string_view kDeferredMessage =
    "Download URL lookup deferred: a higher numeric version from the same provider is already reviewable for every "
    "matching target. Device metadata was checked; this is not an OEM or installation compatibility determination.";
inline constexpr std::string_view kNothingEstablishedMessage =
    "No reviewable newer, missing or manufacturer-alternative driver was established. Inspect the per-device "
    "comparisons; this does not establish that the installed driver is current.";
inline constexpr std::string_view kPreferenceMessage = "Excluded by a device or package-version preference.";
inline constexpr std::string_view kSingleCabMessage =
    "The available package is outside the current single-CAB download size policy.";
inline constexpr std::string_view kNoSupportedCabMessage =
    "A supported Microsoft HTTPS CAB and SHA-256 digest were not established.";
inline constexpr std::string_view kReviewableMessage =
    "Metadata identifies a review candidate. Download review, signed INF and payload authentication are still "
    "required; OEM targeting, dependencies and Windows ranking are not established.";

// The rules a verdict rests on that other areas own.
struct ResolutionRules {
  candidates::ApplicabilityServices applicability{};
  // The download address policy of catalog packages; nothing it refuses is offered.
  std::function<Result<void>(std::string_view url)> check_catalog_package_url{};
};

struct ResolvedCandidate {
  catalog_readers::CandidateResolution verdict{};
  catalog_readers::SharedMetadata metadata{};
};

// What one candidate offers: fetches what the entry lacks, then decides.
// The state is read under its lock, only for the deferral decision.
struct CandidateContext {
  const catalog_readers::DeviceIdIndex& index;
  const model::Inventory& inventory;
  const model::Settings& settings;
  base::Guarded<catalog_readers::ResolutionState>& state;
  CatalogPages& pages;
  const ResolutionRules& rules;
  base::MonotonicClock& clock;
};
Result<ResolvedCandidate> resolve_candidate(const CandidateContext& context,
                                            const catalog_readers::CatalogCandidate& candidate,
                                            catalog_readers::SharedMetadata entry, std::chrono::nanoseconds deadline,
                                            const std::atomic<bool>& cancelled);

class CatalogResolution {
 public:
  CatalogResolution(HardwareCatalogSearch& search, ResolutionRules rules) : search_(search), rules_(std::move(rules)) {}
  CatalogResolution(const CatalogResolution&) = delete;
  CatalogResolution& operator=(const CatalogResolution&) = delete;

  // Rebuilt from the search state without a request; nothing before a scan or search.
  Result<std::optional<catalog_readers::ResolutionState>> get_catalog_resolution_state();

  // One batch.
  Result<catalog_readers::ResolutionState> resolve_candidates();

  // The full search, then batches until nothing is pending or a batch makes no progress.
  Result<model::HardwareCatalogState> thread_main();

  // The candidates a saved scan of `inventory` keeps: none unless the search and
  // the last batch have finished and were made for exactly these devices (scan
  // time and contents) and these settings.
  Result<std::vector<model::CatalogEntrySource>> saved_catalog_candidates(const model::Inventory& inventory,
                                                                          const model::Settings& settings);

  // Feeds a package attempt back: a failed one excludes its candidate.
  Result<void> record_package_attempt(const model::Inventory& inventory, const model::CatalogPackageResults& results);

 private:
  // Shows the state's progress and keeps a copy of it as the state of record.
  Result<void> update_catalog_resolution_progress(const catalog_readers::ResolutionState& state);

  HardwareCatalogSearch& search_;
  ResolutionRules rules_;
  base::Guarded<std::optional<catalog_readers::ResolutionState>> held_{};
};

}  // namespace quillet::catalog_web
