#pragma once

// The hardware catalog search as the user runs it: the search state of the
// current inventory, answered first from the stored searches, then searched
// in rounds by "&" depth on up to eight discovery workers whose answers one
// collector records. The full search retries what the catalog left busy or
// unfinished after fixed pauses, makes a last slowly paced attempt, and fetches
// the detail pages of what it finds on prefetch workers while it searches.
// Every thread a search starts has ended when it returns.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/placeholders.h"
#include "base/result.h"
#include "catalog_readers/catalog_query_slots.h"
#include "catalog_web/catalog_transport.h"
#include "model/catalog/catalog_metadata_cache.h"
#include "model/catalog/catalog_search_cache.h"
#include "model/catalog/hardware_catalog_state.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "model/scan/status_snapshot.h"

namespace quillet::catalog_web {

inline constexpr std::chrono::seconds kFullSearchTimeLimit{600};
inline constexpr std::chrono::seconds kQuickSearchTimeLimit{120};
inline constexpr std::size_t kQuickSearchQueries = 32;
inline constexpr std::size_t kDetailPrefetchWorkers = 32;
inline constexpr std::uint64_t kMaxPrefetchPackageBytes = 536'870'912;
inline constexpr std::size_t kMaxDiscoveryWorkers = 8;
inline constexpr std::size_t kDiscoveryChannelMessages = 8;
inline constexpr std::chrono::seconds kQuerySearchTimeLimit{120};
inline constexpr std::chrono::seconds kDetailFetchTimeLimit{30};
inline constexpr std::chrono::milliseconds kRoundPublishInterval{200};
inline constexpr std::array<std::chrono::seconds, 2> kRetryDelays{std::chrono::seconds(15), std::chrono::seconds(45)};
inline constexpr std::chrono::seconds kLastAttemptDelay{15};
// A pause is taken only when this much time is still left after it.
inline constexpr std::chrono::seconds kTimeLeftAfterPause{30};
inline constexpr std::chrono::milliseconds kPauseStep{200};
inline constexpr std::chrono::milliseconds kPrefetchIdleWait{200};

inline constexpr std::string_view kNoInventoryText = "Scan the device inventory first";
inline constexpr std::string_view kDiscoveryWorkerStoppedText =
    "A catalog discovery worker stopped unexpectedly; unfinished queries remain retryable";
inline constexpr std::string_view kSearchActivityKind = "hardware-catalog";
inline constexpr std::string_view kSearchActivityTitle = "Component catalog discovery";
// Filled in order by fill_placeholders.
inline constexpr std::string_view kDepthLine =
    "Catalog search depth {}: planned={} searched={} inferred={} deferred={} failed={} ms={}";
inline constexpr std::string_view kRetryLine = "Catalog search retry after {} s: busy={} searched={} failed={} ms={}";
inline constexpr std::string_view kLastAttemptLine =
    "Catalog search last attempt after {} s: busy={} stillBusy={} ms={}";
inline constexpr std::string_view kPrefetchLine = "Catalog detail prefetch: read={}";
inline constexpr std::string_view kSearchDetailText =
    "{} of {} model queries checked; {} failed.{}{} Search matches are not verified driver updates.";
inline constexpr std::string_view kStillBusyText =
    "Microsoft Update Catalog was still busy for {} of them after every retry; their devices were not checked.";
inline constexpr std::string_view kListingsIncompleteText = "{} listings remain incomplete.";
inline constexpr std::string_view kListingsStoppedText =
    "{} listings stopped at a busy or slow page after every retry and are incomplete.";

// Each "{}" of the pattern in turn replaced by the next value.
using base::fill_placeholders;

inline constexpr std::string_view kScanOperationKind = "search";
inline constexpr std::string_view kResolutionOperationKind = "catalog-resolution";
inline constexpr std::string_view kScanTimingVariable = "QUILLET_SCAN_TIMING";

// The catalog's pages as the search and the resolution ask for them.
class CatalogPages {
 public:
  virtual ~CatalogPages() = default;
  // Every result page of one hardware ID on the shared search pacer; sets
  // `throttled` when the catalog limits the searches.
  virtual Result<model::SearchPage> search(std::string_view hardware_id, std::chrono::nanoseconds deadline,
                                           const std::atomic<bool>& cancelled, std::atomic<bool>& throttled) = 0;
  // The same, one request a second, for a catalog that was busy.
  virtual Result<model::SearchPage> search_slowly(std::string_view hardware_id, std::chrono::nanoseconds deadline,
                                                  const std::atomic<bool>& cancelled, std::atomic<bool>& throttled) = 0;
  virtual Result<model::CandidateMetadata> detail(std::string_view update_id, std::chrono::nanoseconds deadline,
                                                  const std::atomic<bool>& cancelled) = 0;
  virtual Result<model::DownloadMetadata> download_dialog(std::string_view update_id, std::chrono::nanoseconds deadline,
                                                          const std::atomic<bool>& cancelled) = 0;
};

class TransportCatalogPages final : public CatalogPages {
 public:
  explicit TransportCatalogPages(CatalogTransport& transport) : transport_(transport) {}
  Result<model::SearchPage> search(std::string_view hardware_id, std::chrono::nanoseconds deadline,
                                   const std::atomic<bool>& cancelled, std::atomic<bool>& throttled) override;
  Result<model::SearchPage> search_slowly(std::string_view hardware_id, std::chrono::nanoseconds deadline,
                                          const std::atomic<bool>& cancelled, std::atomic<bool>& throttled) override;
  Result<model::CandidateMetadata> detail(std::string_view update_id, std::chrono::nanoseconds deadline,
                                          const std::atomic<bool>& cancelled) override;
  Result<model::DownloadMetadata> download_dialog(std::string_view update_id, std::chrono::nanoseconds deadline,
                                                  const std::atomic<bool>& cancelled) override;

 private:
  CatalogTransport& transport_;
};

// What the search needs of the engine; the application wires in the engine's.
class CatalogSearchHost {
 public:
  virtual ~CatalogSearchHost() = default;
  // A copy of the last scanned inventory; nothing before the first scan.
  virtual Result<std::optional<model::Inventory>> inventory() = 0;
  // Changes whenever the engine clears its scan results, which drops the search state.
  virtual Result<std::uint64_t> scan_results_generation() = 0;
  // The user's cancel request, only read here.
  virtual const std::atomic<bool>& cancel_flag() = 0;
  virtual Result<void> append_activity(std::string_view kind, std::string_view title, std::string_view detail,
                                       std::string_view outcome) = 0;
  virtual std::filesystem::path app_data_dir() = 0;
  virtual Result<model::Settings> settings() = 0;
  // The devices present now, collected afresh; stops soon after `cancelled` is set.
  virtual Result<model::Inventory> live_inventory(const std::atomic<bool>& cancelled) = 0;
  // Shows the resolution's progress on the running operation and announces the first finding once.
  virtual Result<void> publish_resolution_progress(std::uint64_t completed, std::uint64_t total,
                                                   const std::vector<model::FoundDevice>& found) = 0;
  // The engine's catalog search run: the metadata a search holds for the
  // resolution after it, dropped by a cancel or a new scan. Answers what was
  // held and holds `next` in its place; with the engine's lock broken it
  // answers and holds nothing.
  virtual std::optional<model::CatalogMetadataDocument> exchange_search_run(
      std::optional<model::CatalogMetadataDocument> next) = 0;
  // The value of the scan-timing variable when it is set and valid Unicode.
  virtual std::optional<std::string> scan_timing() = 0;
  virtual void write_timing_line(std::string_view line) = 0;
};

struct SearchClocks {
  base::WallClock& wall;
  base::MonotonicClock& monotonic;
  base::Sleeper& sleeper;
};

// The stored searches at `now`; a missing, oversized, linked or damaged file reads as empty.
model::SearchStore load_catalog_search(const std::filesystem::path& app_data_dir, std::uint64_t now);
Result<void> save_catalog_search(const std::filesystem::path& app_data_dir, model::SearchStore store);

// Drops entries from the future, 30 days old or older, or filed under another update.
void prune_catalog_metadata(model::CatalogMetadataDocument& document, std::uint64_t now);

// The stored catalog metadata at `now`; unreadable reads as empty.
model::CatalogMetadataDocument load_catalog_metadata(const std::filesystem::path& app_data_dir, std::uint64_t now);
Result<void> save_catalog_metadata(const std::filesystem::path& app_data_dir,
                                   const model::CatalogMetadataDocument& document);

// The search state of the current inventory and the catalog metadata held
// between a search and the resolution that follows it.
class HardwareCatalogSearch {
 public:
  HardwareCatalogSearch(CatalogSearchHost& host, CatalogPages& pages, SearchClocks clocks)
      : host_(host), pages_(pages), clocks_(clocks) {}
  HardwareCatalogSearch(const HardwareCatalogSearch&) = delete;
  HardwareCatalogSearch& operator=(const HardwareCatalogSearch&) = delete;

  // Nothing before the first device scan; a new inventory, or the same one after
  // the scan results were cleared, is planned afresh.
  Result<std::optional<catalog_readers::SearchSlots>> current_slots();
  Result<std::optional<model::HardwareCatalogState>> get_hardware_catalog_state();

  // `all`: every query needing a search within 600 seconds, with retries, the
  // last attempt and detail prefetch; otherwise up to 32 queries within 120.
  Result<model::HardwareCatalogState> run_hardware_catalog_search(bool all);

  // The metadata of the engine's search run, pruned at `now`, or the file's
  // when none is held; the run holds nothing afterwards.
  model::CatalogMetadataDocument take_catalog_metadata(std::uint64_t now);
  void keep_catalog_metadata(model::CatalogMetadataDocument document);
  void drop_catalog_metadata();

  CatalogSearchHost& host() { return host_; }
  CatalogPages& pages() { return pages_; }
  SearchClocks clocks() { return clocks_; }

  // Replaces the published search state with a copy of `slots`.
  Result<void> publish(const catalog_readers::SearchSlots& slots);

 private:
  struct Held {
    std::optional<catalog_readers::SearchSlots> planned_slots{};
    // The host's scan results generation when `planned_slots` was planned.
    std::uint64_t generation = 0;
  };

  CatalogSearchHost& host_;
  CatalogPages& pages_;
  SearchClocks clocks_;
  base::Guarded<Held> held_{};
};

// The activity detail of a finished search.
std::string search_detail_text(const catalog_readers::SearchSlots& slots, bool throttled);

// The activity outcome of a finished search: "failed" when no query was checked and some failed,
// else "partial" (its matches are never verified updates, so it does not count as complete).
std::string_view search_outcome(const model::HardwareCatalogState& state);

}  // namespace quillet::catalog_web
