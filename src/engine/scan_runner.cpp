/*
 * Runs a scan from the inventory to the final answer. run_scan starts the Windows Update search on
 * its own thread, collects and publishes the inventory, and calls assemble_scan_report, which
 * calls back into run_source_checks to start and join the source checks. Each check merges its
 * downloadable offers into the running operation's found devices as soon as it is done, through
 * publish_source_result and under the state lock. The threads share the engine's cancel flag:
 * run_scan also raises it when it fails, so that work still running can stop before it is joined.
 */
#include "engine/scan_runner.h"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii.h"
#include "candidates/update_identity.h"
#include "engine/engine_state.h"
#include "engine/scan_report.h"
#include "model/scan/history.h"

namespace quillet::engine {
namespace {

// The running operations whose found-device list the sources fill.
bool collects_findings(const model::EngineStatus& live) {
  // The test for a running operation comes first, and publish_source_result relies on it when it
  // dereferences the operation.
  return live.operation && (live.operation->kind == model::history_kind::kSearch ||
                            live.operation->kind == model::history_kind::kSearchResume);
}

// One ignored device holds back the whole offer, even if it also names devices that are not
// ignored.
bool names_ignored_device(const model::Update& offer, const model::Settings& settings) {
  for (const std::string& device : offer.device_ids) {
    for (const std::string& ignored : settings.ignored_devices) {
      if (base::equal_ignore_ascii_case(device, ignored)) return true;
    }
  }
  return false;
}

bool is_excluded(const model::Update& offer, const model::Settings& settings) {
  for (const model::UpdateExclusion& exclusion : settings.ignored_updates) {
    if (candidates::same_update(exclusion, offer)) return true;
  }
  return false;
}

// Device identifiers hashed and compared with ASCII case ignored.
struct CaseBlindHash {
  using is_transparent = void;
  // Lower-casing first keeps the hash in step with CaseBlindEqual, as keys that compare equal must
  // hash equal: "AB" and "ab" both give 97 * 131 + 98 = 12805. Long identifiers wrap around, which
  // is well defined for an unsigned type.
  std::size_t operator()(std::string_view text) const {
    std::size_t hash = 0;
    for (const char c : text) hash = hash * 131 + static_cast<unsigned char>(base::ascii_lower(c));
    return hash;
  }
};
struct CaseBlindEqual {
  using is_transparent = void;
  bool operator()(std::string_view left, std::string_view right) const {
    return base::equal_ignore_ascii_case(left, right);
  }
};

// For sources whose answer says the package is identified. It must run before the merge, which
// skips offers without this flag.
void mark_downloadable(std::vector<model::Update>& offers) {
  for (model::Update& offer : offers) offer.can_download = true;
}

// The Windows Update source check: the search's answer, checked against the
// source cache, with the finding texts written into its offers. Nothing when the
// search thread ended abnormally, which the report names as this check's own end.
std::optional<WindowsCheck> check_windows_update(Engine& engine, const ScanServices& services,
                                                 const model::Inventory& inventory, WindowsSearchThread& windows_search,
                                                 const std::optional<model::SyncReceipt>& record) {
  auto search = windows_search.join();
  if (!search) return std::nullopt;
  // The search result is passed on whether it succeeded or failed; an error that comes back is
  // kept in the check and becomes the error row of the report.
  WindowsCheck check{.answer =
                         write_windows_source_cache(engine, services.windows, std::move(*search), record, inventory)};
  if (!check.answer) return check;
  std::vector<model::Update>& offers = check.answer->offers;
  // Has to precede publish_source_result: the merge reads the device list and the can_download
  // flag that are written here.
  windows_update_finding_text(inventory, offers);
  if (check.answer->recent_database) {
    for (model::Update& offer : offers) {
      // Refused offers keep the note that gives the reason for the refusal.
      if (offer.can_download) offer.note = std::string(kRecentDatabaseNote);
    }
  }
  publish_source_result(engine, inventory, offers);
  return check;
}

}  // namespace

Result<void> check_scan_cancelled(Engine& engine) {
  if (engine.cancel_requested()) return fail(ErrorKind::cancelled, model::kScanStoppedText);
  return {};
}

Result<void> begin_scan_stage(Engine& engine, model::ScanStage stage) {
  // Checked before the state is touched, so a cancelled scan does not move its progress to a
  // further stage.
  if (auto running = check_scan_cancelled(engine); !running) return running;
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  model::EngineStatus& live = (*state)->live_status;
  const bool resumed = live.operation && live.operation->kind == model::history_kind::kSearchResume;
  model::enter_scan_stage(live.scan_progress, stage, resumed);
  ++live.status_revision;
  return {};
}

void merge_source_offers(std::vector<model::FoundDevice>& found, const std::vector<model::Device>& devices,
                         const model::Settings& settings, const std::vector<model::Update>& offers) {
  // Points into `offers`, which stays unchanged for the whole call; the keys of the map below are
  // views into it as well.
  std::vector<const model::Update*> merged;
  for (const model::Update& offer : offers) {
    if (offer.can_download && !offer.ignored && !is_excluded(offer, settings) &&
        !names_ignored_device(offer, settings)) {
      merged.push_back(&offer);
    }
  }
  if (merged.empty()) return;
  // Keyed by the few offered identifiers and hashed without copies: a merge runs
  // once per source over the whole inventory.
  std::unordered_map<std::string_view, const model::Device*, CaseBlindHash, CaseBlindEqual> offered;
  for (const model::Update* offer : merged) {
    // A null device marks an identifier as wanted but not yet seen. Two offers naming the same
    // device share one entry.
    for (const std::string& id : offer->device_ids) offered.emplace(id, nullptr);
  }
  // The first present device of an identifier stands for it.
  for (const model::Device& device : devices) {
    if (!device.present) continue;
    const auto wanted = offered.find(device.id);
    if (wanted != offered.end() && wanted->second == nullptr) wanted->second = &device;
  }
  // Holds its own strings, because `found` grows in the loop below and views into its elements
  // could be left dangling when it reallocates.
  std::unordered_set<std::string, CaseBlindHash, CaseBlindEqual> noted;
  for (const model::FoundDevice& device : found) noted.insert(device.device_id);
  for (const model::Update* offer : merged) {
    for (const std::string& id : offer->device_ids) {
      const model::Device* device = offered.find(id)->second;
      // Null means that no present device has this identifier. The failed insert covers devices
      // found by an earlier source as well as repeats within this one, so the first offer for a
      // device sets the version shown and later ones do not change it.
      if (device == nullptr || !noted.emplace(device->id).second) continue;
      found.push_back(
          model::FoundDevice{.device_id = device->id, .name = device->name, .version = offer->version.value_or("")});
    }
  }
}

void unlock_and_notify_first_finding(Engine& engine, base::Guarded<EngineState>::Guard state) {
  // Wrapped in an optional so that the lock can be released before the function ends.
  std::optional<base::Guarded<EngineState>::Guard> held(std::move(state));
  EngineState& current = **held;
  const auto& operation = current.live_status.operation;
  const bool due = !current.first_finding_sent && !engine.cancel_requested() && operation && !operation->found.empty();
  // Set while the lock is held, so that of two sources finishing together only one notifies. After
  // the reset below only the local `due` is used, since the state may change again.
  if (due) current.first_finding_sent = true;
  held.reset();
  // Called without the lock: the notifier reaches the window, which may ask for the status.
  if (due && engine.first_finding_notifier) engine.first_finding_notifier();
}

void publish_source_result(Engine& engine, const model::Inventory& inventory,
                           const std::vector<model::Update>& offers) {
  if (offers.empty()) return;
  auto state = lock_operation_state(engine);
  // The cancel is tested with the lock already held, so one that arrives during the wait still
  // keeps these offers out.
  if (!state || engine.cancel_requested()) return;
  EngineState& current = **state;
  if (collects_findings(current.live_status)) {
    const std::size_t before = current.live_status.operation->found.size();
    merge_source_offers(current.live_status.operation->found, inventory.devices, current.settings, offers);
    // Offers that add no device leave the revision alone, so readers are not told of a change that
    // did not happen.
    if (current.live_status.operation->found.size() != before) ++current.live_status.status_revision;
  }
  // Reached even when nothing was added here; the state itself decides whether the first notice is
  // due.
  unlock_and_notify_first_finding(engine, std::move(*state));
}

Result<void> clear_scan_results(Engine& engine) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  // Everything below happens under one lock, so nobody who takes it can see a plan or review
  // beside a search that is already gone.
  EngineState& current = **state;
  current.live_status.search.reset();
  current.live_status.scan_coverage.reset();
  current.live_status.provider_offers.clear();
  current.catalog_search_run.reset();
  current.windows_update_result.reset();
  // Every review below was made from the results being forgotten.
  current.plans.clear();
  current.reviews_by_source.clear();
  current.restoration_reviews.clear();
  current.restart_review.reset();
  // The catalog package review and the hardware catalog search state go with them.
  ++current.scan_results_generation;
  ++current.live_status.status_revision;
  return {};
}

Result<std::uint64_t> read_scan_results_generation(Engine& engine) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  return (*state)->scan_results_generation;
}

SourceChecks run_source_checks(Engine& engine, const ScanServices& services, const model::Inventory& inventory,
                               WindowsSearchThread& windows_search, const std::optional<model::SyncReceipt>& record) {
  // The tasks below hold this by reference. It is declared before them and therefore outlives
  // them.
  const sources::SourceCheckContext context{.cancel = engine.cancel_token(),
                                            .clock = engine.clock(),
                                            .metadata_folder = engine.app_data_dir() / sources::kMetadataFolder};
  // This task itself waits for the search thread started by run_scan, so the other sources can
  // start without waiting for that search.
  base::ScopedTask<std::optional<WindowsCheck>> windows(
      [&] { return check_windows_update(engine, services, inventory, windows_search, record); });
  // A deque, since a started task stays where it was made.
  std::deque<base::ScopedTask<sources::SourceAnswer>> started;
  for (sources::ScanSource* source : services.sources.sources()) {
    started.emplace_back([&engine, &inventory, &context, source] {
      sources::SourceAnswer answer = source->check(inventory, context);
      // The order of these steps matters: marked after the merge, the offers would be missing from
      // the found devices.
      if (answer.package_identified) mark_downloadable(answer.offers);
      publish_source_result(engine, inventory, answer.offers);
      return answer;
    });
  }
  SourceChecks checks;
  // There are two layers of absence: the outer one means that this task ended abnormally, the
  // inner one that the search thread did. Both leave `checks.windows` empty.
  if (auto joined = windows.join()) checks.windows = std::move(*joined);
  // Joined in list order, whichever source finishes first. An abnormal end still adds an empty
  // entry, so answer and source keep the same index.
  for (base::ScopedTask<sources::SourceAnswer>& task : started) checks.answers.push_back(task.join());
  return checks;
}

Result<ScanAnswer> run_scan(Engine& engine, const ScanServices& services, std::optional<model::Inventory> inventory,
                            bool use_recent_database, bool include_catalog) {
  if (!inventory) {
    if (auto entered = begin_scan_stage(engine, model::ScanStage::Inventory); !entered) {
      return std::unexpected(entered.error());
    }
    if (auto cleared = clear_scan_results(engine); !cleared) return std::unexpected(cleared.error());
  }
  const std::optional<model::SyncReceipt> record =
      use_recent_database ? read_windows_source_cache(engine) : std::nullopt;
  // Declared before the search thread, which reads it by reference. It stays empty when no recent
  // database was asked for or no record was read.
  const std::optional<std::string> database_key = record ? std::optional<std::string>(record->service) : std::nullopt;
  // Started first: the online search is the slowest source and overlaps the inventory.
  WindowsSearchThread windows_search([&] {
    return services.windows.search_windows_update_source(
        database_key ? std::optional<std::string_view>(*database_key) : std::nullopt, &engine.cancel_flag());
  });
  if (!inventory) {
    auto collected = services.windows.collect_device_inventory(&engine.cancel_flag());
    if (!collected) {
      // Raised before the join, so that the search is asked to stop instead of being waited for to
      // its normal end.
      engine.request_cancel();
      (void)windows_search.join();  // Its outcome no longer matters; only its end does.
      return std::unexpected(collected.error());
    }
    inventory = std::move(*collected);
  }
  // The checks read this local inventory without a lock; the live status receives its own copy
  // below.
  const model::Inventory& scanned = *inventory;
  {
    auto state = lock_operation_state(engine);
    if (!state) {
      // The Windows Update search is still running at this point and is told to stop, since the
      // scan cannot go on without the state.
      engine.request_cancel();
      return std::unexpected(state.error());
    }
    (*state)->live_status.inventory = scanned;
    ++(*state)->live_status.status_revision;
  }
  std::optional<base::ScopedTask<Result<model::HardwareCatalogState>>> catalog;
  // Started only after the inventory stands in the live status, because the search is given
  // nothing but the engine.
  if (include_catalog) catalog.emplace([&] { return services.catalog.search_and_resolve(engine); });
  auto report = assemble_scan_report(engine, services, scanned, windows_search, record);
  // Lets a catalog search that is still running stop early, as its result will not be used.
  if (!report) engine.request_cancel();
  if (!catalog) {
    if (!report) return std::unexpected(std::move(report.error()));
    return ScanAnswer{.search = std::move(*report)};
  }
  auto catalog_outcome = catalog->join();
  // The report's error goes first: the cancel raised above may itself be the cause of an error
  // from the catalog.
  if (!report) return std::unexpected(std::move(report.error()));
  // An abnormal end of the catalog search, like an error from it below, fails the whole scan
  // although the report has already been published.
  if (!catalog_outcome) return fail(std::string(kCatalogThreadUnfinishedText));
  if (!*catalog_outcome) return std::unexpected(std::move(catalog_outcome->error()));
  return ScanAnswer{.search = std::move(*report), .catalog = std::move(**catalog_outcome)};
}

Result<model::UpdateSearch> run_scan_default(Engine& engine, const ScanServices& services,
                                             std::optional<model::Inventory> inventory) {
  // No catalog search is asked for, so the answer's catalog member stays empty and handing on the
  // search loses nothing.
  auto answer = run_scan(engine, services, std::move(inventory), false, false);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->search);
}

}  // namespace quillet::engine
