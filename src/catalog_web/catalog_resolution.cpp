/*
 * Turns the candidates of a finished catalog search into verdicts: reviewable, excluded, deferred
 * or failed. The scan thread runs the search and then batch after batch until nothing is pending.
 * In a batch, one thread checks the live inventory while workers resolve candidates, and both
 * report through a bounded channel to the calling thread, which records outcomes in the batch's
 * guarded state. Nothing is published or saved until the live inventory has proved equal to the
 * one the batch was built on. Each publication also copies the batch state into the held state,
 * which the other entry points read and the next batch builds on.
 */
#include "catalog_web/catalog_resolution.h"

#include <algorithm>
#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "candidates/update_identity.h"
#include "catalog_web/bounded_channel.h"

namespace quillet::catalog_web {

namespace {

using candidates::DeviceApplicability;
using candidates::VersionRelation;
using std::chrono::nanoseconds;
namespace status = catalog_readers::resolution_status;

// The timing settings that make a batch write its timing line; any other value, or none, leaves it
// out.
constexpr std::string_view kBatchTimingValues[] = {"THIS_PC", "READ_ONLY"};

// Rounds towards zero: 1,999,999 ns gives 1 ms.
std::int64_t whole_milliseconds(nanoseconds elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// The second part of a query pair is the hardware ID that was searched for; the first is the
// query's own identifier. An ID counts whether the row lists it as exact or as compatible, and
// ASCII case does not matter.
bool pair_matches_row(const std::pair<std::string, std::string>& pair, const DeviceApplicability& row) {
  const auto same = [&](const std::string& id) { return base::equal_ignore_ascii_case(id, pair.second); };
  return std::ranges::any_of(row.exact_hardware_ids, same) || std::ranges::any_of(row.compatible_model_ids, same);
}

// Every target already has a strictly higher version of the same package
// family on offer; the reviewable items that show it, or nothing.
std::optional<std::vector<std::string>> deferring_items(const std::vector<catalog_readers::CandidateResolution>& items,
                                                        const std::vector<DeviceApplicability>& rows,
                                                        const std::optional<std::string>& family) {
  if (!family || items.empty()) {
    return std::nullopt;
  }
  // A set, because one newer item often covers several targets; it is then named once, and the
  // list comes out in byte order.
  std::set<std::string> by;
  bool any_target = false;
  for (const DeviceApplicability& target : rows) {
    if (!catalog_readers::is_review_target(target)) continue;
    any_target = true;
    // A version that cannot be parsed cannot be ordered, so one such target rules out deferral for
    // the whole candidate.
    if (!candidates::parse_driver_version(target.candidate_version)) {
      return std::nullopt;
    }
    const auto newer = std::ranges::find_if(items, [&](const catalog_readers::CandidateResolution& item) {
      return catalog_readers::is_established_reviewable(item) && item.family_key == family &&
             std::ranges::any_of(item.item.devices, [&](const DeviceApplicability& row) {
               return catalog_readers::supersedes(row, target);
             });
    });
    // One target without a newer item is enough to keep the candidate: deferring it would hide the
    // only offer for that device.
    if (newer == items.end()) {
      return std::nullopt;
    }
    by.insert(newer->item.update_id);
  }
  // Without this test a candidate with no review target would count as covered and be deferred by
  // an empty list.
  if (!any_target) {
    return std::nullopt;
  }
  return std::vector<std::string>(by.begin(), by.end());
}

// Checks that the detail, and the file list if there is one, belong to this candidate. An entry
// without files passes on its detail alone.
Result<void> check_dialog(const catalog_readers::CatalogCandidate& candidate,
                          const catalog_readers::MetadataCacheEntry& entry) {
  if (auto checked = catalog_readers::check_detail_matches_candidate(candidate, entry.detail); !checked) {
    return checked;
  }
  if (entry.files && !base::equal_ignore_ascii_case(entry.files->update_id, candidate.row.update_id)) {
    return fail("Catalog document identity mismatch");
  }
  return {};
}

bool is_supported_cab(const model::DownloadFile& file, const ResolutionRules& rules) {
  // A SHA-256 is 32 bytes, so its hexadecimal text must have exactly 64 digits.
  if (!file.sha256 || file.sha256->size() != 64 || !std::ranges::all_of(*file.sha256, base::is_ascii_hex_digit)) {
    return false;
  }
  const std::string name = base::ascii_lower(file.file_name);
  // A rule set without a URL check accepts no file at all.
  return name.size() > 3 && name.ends_with(".cab") && rules.check_catalog_package_url &&
         rules.check_catalog_package_url(file.url);
}

}  // namespace

// Decides one candidate with as few requests as the given entry allows: none when it already holds
// files, at most the dialog when it holds only the detail, and the detail first when it is null.
// An error means the candidate could not be judged; an exclusion is a normal result. Results carry
// the metadata along, even for exclusions and deferrals, so that the collector can cache what was
// fetched.
Result<ResolvedCandidate> resolve_candidate(const CandidateContext& context,
                                            const catalog_readers::CatalogCandidate& candidate,
                                            catalog_readers::SharedMetadata entry, nanoseconds deadline,
                                            const std::atomic<bool>& cancelled) {
  if (!entry) {
    auto detail = context.pages.detail(candidate.row.update_id, deadline, cancelled);
    if (!detail) {
      return fail(detail.error());
    }
    // The entry is shared as const: it can sit in the cache and be read by another thread without
    // the state lock, because nobody changes it in place.
    entry = std::make_shared<const catalog_readers::MetadataCacheEntry>(
        catalog_readers::MetadataCacheEntry{.detail = std::move(*detail), .fetched_at = context.clock.now()});
  }
  // Applied to cached and stored entries as well as fresh ones, before any device is matched
  // against them.
  if (auto checked = catalog_readers::check_detail_matches_candidate(candidate, entry->detail); !checked) {
    return fail(checked.error());
  }
  auto rows = catalog_readers::match_catalog_device_ids(context.index, context.inventory, entry->detail,
                                                        context.rules.applicability);
  catalog_readers::CandidateResolution verdict;
  verdict.item.query_id = candidate.query_id;
  verdict.item.update_id = base::ascii_lower(candidate.row.update_id);
  verdict.item.title = candidate.row.title;
  // A size of zero or above the limit does not end the work here; it only prevents the dialog
  // request and later leads to the single-cabinet message.
  const bool sized = candidate.row.bytes >= 1 && candidate.row.bytes <= catalog_readers::kMaxResolvablePackageBytes;
  // Only an entry without files can be deferred, since deferring serves to avoid the dialog
  // request that would fetch them.
  if (!entry->files) {
    std::optional<std::vector<std::string>> deferred_by;
    {
      // The lock lasts only for this comparison, so no network request runs while it is held. The
      // items are those recorded so far; a newer package that another worker is still resolving
      // does not count yet.
      auto state = context.state.lock();
      if (!state) {
        return fail(ErrorKind::unavailable, kResolutionStateUnavailableText);
      }
      deferred_by = deferring_items((*state)->items, rows, catalog_readers::package_family_key(entry->detail));
    }
    if (deferred_by) {
      verdict.superseded_by = std::move(*deferred_by);
      verdict.item.status = status::kDeferred;
      verdict.item.devices = std::move(rows);
      verdict.item.message = kDeferredMessage;
      return ResolvedCandidate{std::move(verdict), std::move(entry)};
    }
    // Asks the same question as the search for a matching query below. When no target carries a
    // searched hardware ID, the verdict is already certain to be an exclusion and the request is
    // spared.
    const bool worth_a_dialog =
        sized && std::ranges::any_of(rows, [&](const DeviceApplicability& row) {
          return catalog_readers::is_review_target(row) &&
                 std::ranges::any_of(candidate.queries, [&](const auto& pair) { return pair_matches_row(pair, row); });
        });
    if (worth_a_dialog) {
      auto dialog = context.pages.download_dialog(candidate.row.update_id, deadline, cancelled);
      if (!dialog) {
        return fail(dialog.error());
      }
      // The old entry may already be shared with the cache, so the files go into a copy that then
      // takes its place.
      auto with_files = std::make_shared<catalog_readers::MetadataCacheEntry>(*entry);
      with_files->files = std::move(*dialog);
      entry = std::move(with_files);
    }
  }
  // Exclusion is the starting point: the returns below that carry only a message rely on it, and
  // the last step alone turns the status to reviewable.
  verdict.item.status = status::kExcluded;
  if (auto checked = check_dialog(candidate, *entry); !checked) {
    return fail(checked.error());
  }
  verdict.item.devices = std::move(rows);
  // These pointers lead into the verdict's own device list, which is why the rows are moved there
  // first; the list must not grow while they are in use.
  std::vector<const DeviceApplicability*> targets;
  for (const DeviceApplicability& row : verdict.item.devices) {
    if (catalog_readers::is_review_target(row)) targets.push_back(&row);
  }
  // The first query in order that reaches a target wins, and its identifier replaces the
  // candidate's. With queries (q1, A) and (q2, B) and a target that lists only B, the verdict is
  // filed under q2.
  const std::pair<std::string, std::string>* match = nullptr;
  for (const auto& pair : candidate.queries) {
    if (std::ranges::any_of(targets, [&](const DeviceApplicability* row) { return pair_matches_row(pair, *row); })) {
      match = &pair;
      break;
    }
  }
  if (!match) {
    verdict.item.message = kNothingEstablishedMessage;
    return ResolvedCandidate{std::move(verdict), std::move(entry)};
  }
  verdict.item.query_id = match->first;
  // Built only to be compared with the updates the user has ignored; it is not part of the result.
  model::Update update{.id = "microsoft-catalog:" + entry->detail.update_id,
                       .title = candidate.row.title,
                       .provider = "Microsoft Catalog",
                       .version = entry->detail.version,
                       .size_bytes = candidate.row.bytes,
                       .driver_class = entry->detail.driver_class,
                       .source = "microsoft-catalog"};
  for (const DeviceApplicability* target : targets) update.device_ids.push_back(target->device_id);
  // One ignored device among the targets excludes the whole package, even when its other targets
  // are not ignored.
  const bool ignored_device = std::ranges::any_of(targets, [&](const DeviceApplicability* target) {
    return std::ranges::any_of(context.settings.ignored_devices, [&](const std::string& ignored) {
      return base::equal_ignore_ascii_case(ignored, target->device_id);
    });
  });
  const bool excluded_update = std::ranges::any_of(context.settings.ignored_updates, [&](const auto& exclusion) {
    return candidates::same_update(exclusion, update);
  });
  if (ignored_device || excluded_update) {
    verdict.item.message = kPreferenceMessage;
    return ResolvedCandidate{std::move(verdict), std::move(entry)};
  }
  // The size is tested again because files can come from the cache even when no dialog would have
  // been requested. Exactly one file is required: with two, there would be no single hash to
  // record for the package.
  if (!sized || !entry->files || entry->files->files.size() != 1) {
    verdict.item.message = kSingleCabMessage;
    return ResolvedCandidate{std::move(verdict), std::move(entry)};
  }
  const model::DownloadFile& file = entry->files->files.front();
  if (!is_supported_cab(file, context.rules)) {
    verdict.item.message = kNoSupportedCabMessage;
    return ResolvedCandidate{std::move(verdict), std::move(entry)};
  }
  // The digest can be read without a further test because the cabinet check has proved it present.
  // The family key is set on this path only, and it is what lets this item defer older packages of
  // its family.
  verdict.item.status = status::kReviewable;
  verdict.family_key = catalog_readers::package_family_key(entry->detail);
  verdict.item.package_sha256 = base::ascii_lower(*file.sha256);
  verdict.item.message = kReviewableMessage;
  return ResolvedCandidate{std::move(verdict), std::move(entry)};
}

// The host is told first, but the state is held even when that fails, so the readers of the held
// state still see the latest work. The host's error is returned afterwards, unless the held state
// cannot be locked, which is then the error reported.
Result<void> CatalogResolution::update_catalog_resolution_progress(const catalog_readers::ResolutionState& state) {
  auto progress = search_.host().publish_resolution_progress(state.status.completed, state.status.total,
                                                             catalog_readers::collect_progress(state));
  auto held = held_.lock();
  if (!held) {
    return fail(ErrorKind::unavailable, kResolutionStateUnavailableText);
  }
  **held = state;
  return progress;
}

// Rebuilds the state from the current search, inventory and settings instead of returning the held
// copy, so a change in any of them shows. No search or no inventory gives nothing, which is not an
// error.
Result<std::optional<catalog_readers::ResolutionState>> CatalogResolution::get_catalog_resolution_state() {
  auto search = search_.get_hardware_catalog_state();
  if (!search) {
    return fail(search.error());
  }
  if (!*search) {
    return std::optional<catalog_readers::ResolutionState>{};
  }
  auto candidates = catalog_readers::collect_candidates(**search);
  if (!candidates) {
    return fail(candidates.error());
  }
  auto inventory = search_.host().inventory();
  if (!inventory) {
    return fail(inventory.error());
  }
  if (!*inventory) {
    return std::optional<catalog_readers::ResolutionState>{};
  }
  auto settings = search_.host().settings();
  if (!settings) {
    return fail(settings.error());
  }
  auto held = held_.lock();
  if (!held) {
    return fail(ErrorKind::unavailable, kResolutionStateUnavailableText);
  }
  // The lock stays held from reading the old state to storing the new one, so a publication from a
  // running batch cannot fall between the two and be overwritten. With nothing held yet, the state
  // is built from a null pointer.
  auto built = catalog_readers::build_state(**inventory, *settings, *candidates, **held ? &***held : nullptr);
  if (!built) {
    return fail(built.error());
  }
  **held = *built;
  return std::optional<catalog_readers::ResolutionState>(std::move(*built));
}

namespace {

// The live inventory's fingerprint and the time the check left before the
// batch's deadline: none once the deadline has passed.
struct Verification {
  // Carries the error instead when reading the live inventory or making its fingerprint failed.
  Result<std::string> fingerprint;
  std::optional<nanoseconds> time_left{};
};
// The item is a position in both the candidate list and the state's items, so the two must keep
// the same order for the whole batch.
struct Outcome {
  std::size_t item = 0;
  Result<ResolvedCandidate> resolved;
};
using BatchMessage = std::variant<Verification, Outcome>;

// What the stages of one batch share.
struct Batch {
  // Holds references to objects local to the batch's caller, so the threads using them must be
  // joined before those objects go.
  CatalogSearchHost& host;
  base::MonotonicClock& clock;
  const std::atomic<bool>& user_cancel;
  // The batch's own stop: an inventory change or a failed check stops this
  // batch only, never the user's scan around it.
  std::atomic<bool>& stop;
  BoundedChannel<BatchMessage>& channel;
  // Fixed before the check starts, so that the check can tell the time it left.
  nanoseconds verification_started{0};
  nanoseconds deadline{0};

  // Workers look at both flags, so they notice a cancelled scan without waiting for the collector
  // to pass it on.
  bool stopping() const { return stop.load() || user_cancel.load(); }
};

// What a batch reads before it resolves anything.
struct BatchInputs {
  // Read once and used both for loading the store and for merging into it, so the whole batch
  // shares one time.
  std::uint64_t store_time = 0;
  model::CatalogMetadataDocument store{};
  nanoseconds store_load{0};
  std::vector<catalog_readers::CatalogCandidate> candidates{};
  model::Inventory inventory{};
  model::Settings settings{};
  bool timing = false;
};

// What the collector learnt by the time the batch ended.
struct BatchProgress {
  // The failure that ends the batch; once set, it is not replaced by the notice that a thread
  // stopped.
  std::optional<Error> error{};
  bool verified = false;
  nanoseconds inventory_time{0};
  // Candidates whose metadata the store lacked or held without files.
  std::uint64_t stored = 0;
  std::uint64_t publications = 1;
  nanoseconds publication_time{0};
  // Starts at the beginning of processing, so ordinary progress first appears one full publishing
  // interval later.
  nanoseconds last_publication{0};
};

using PublishProgress = std::function<Result<void>(const catalog_readers::ResolutionState&)>;

// Checks the live inventory beside the batch and sends its fingerprint to the collector.
std::jthread start_inventory_check(const Batch& batch, std::atomic<bool>& verifier_failed) {
  // Captures the referenced objects and a copy of the deadline, not the Batch itself. The host is
  // handed only the batch's own stop flag; the collector raises it when the user cancels.
  return std::jthread([&host = batch.host, &clock = batch.clock, &stop = batch.stop, &channel = batch.channel,
                       deadline = batch.deadline, &failed = verifier_failed] {
    try {
      auto live = host.live_inventory(stop);
      Result<std::string> fingerprint = live ? model::inventory_fingerprint(*live) : fail(live.error());
      // Taken before sending, because sending can wait for room in the channel and that wait is
      // not part of the check.
      const nanoseconds checked = clock.now();
      std::optional<nanoseconds> time_left;
      if (checked < deadline) time_left = deadline - checked;
      (void)channel.send(Verification{std::move(fingerprint), time_left});  // A gone collector wants nothing.
    } catch (...) {
      // An exception leaving a thread would end the process, so only a flag is left for the
      // caller, who reads it after joining the thread.
      failed.store(true);
    }
    // Stands outside the try block so that it runs after an exception too; otherwise the collector
    // would wait for this sender forever.
    channel.sender_ended();
  });
}

Result<BatchInputs> load_batch_inputs(HardwareCatalogSearch& search, const Batch& batch) {
  BatchInputs inputs;
  const nanoseconds load_started = batch.clock.now();
  inputs.store_time = search.clocks().wall.now_unix_seconds();
  inputs.store = search.take_catalog_metadata(inputs.store_time);
  inputs.store_load = batch.clock.now() - load_started;
  auto search_state = search.get_hardware_catalog_state();
  if (!search_state) {
    return fail(search_state.error());
  }
  // A batch cannot run without a search or an inventory, so here their absence is an error, unlike
  // in the state query above.
  if (!*search_state) {
    return fail(ErrorKind::not_found, kNoSearchStateText);
  }
  auto candidates = catalog_readers::collect_candidates(**search_state);
  if (!candidates) {
    return fail(candidates.error());
  }
  inputs.candidates = std::move(*candidates);
  auto inventory = batch.host.inventory();
  if (!inventory) {
    return fail(inventory.error());
  }
  if (!*inventory) {
    return fail(ErrorKind::not_found, kNoDevicesText);
  }
  inputs.inventory = std::move(**inventory);
  const auto timing_value = batch.host.scan_timing();
  inputs.timing = timing_value && std::ranges::find(kBatchTimingValues, *timing_value) != std::end(kBatchTimingValues);
  auto settings = batch.host.settings();
  if (!settings) {
    return fail(settings.error());
  }
  inputs.settings = std::move(*settings);
  return inputs;
}

// The state rebuilt over the one held, marked running for this batch.
Result<catalog_readers::ResolutionState> build_batch_state(
    base::Guarded<std::optional<catalog_readers::ResolutionState>>& held, const BatchInputs& inputs) {
  auto locked = held.lock();
  if (!locked) {
    return fail(ErrorKind::unavailable, kResolutionStateUnavailableText);
  }
  auto made = catalog_readers::build_state(inputs.inventory, inputs.settings, inputs.candidates,
                                           **locked ? &***locked : nullptr);
  if (!made) {
    return fail(made.error());
  }
  // Marks only the returned copy. The held state changes with the first publication, so a batch
  // that fails before that leaves it as it was.
  made->status.running = true;
  made->status.cancelled = false;
  return made;
}

// One worker's share of the selected candidates, each sent to the collector as it is resolved.
void resolve_selected_candidates(const Batch& batch, const CandidateContext& context,
                                 const std::vector<catalog_readers::CatalogCandidate>& candidates,
                                 const std::vector<std::size_t>& selected, std::atomic<std::size_t>& next,
                                 base::Guarded<catalog_readers::ResolutionState>& state,
                                 const model::CatalogMetadataDocument& store) {
  base::MonotonicClock& clock = batch.clock;
  for (;;) {
    // Tested before a position is claimed, so the candidates not yet reached stay pending for the
    // next batch.
    if (batch.stopping() || clock.now() >= batch.deadline) break;
    // The shared counter gives each position to one worker. With 3 selected candidates and 2
    // workers, positions 0, 1 and 2 are handed out, then 3 and 4 end the two loops.
    const std::size_t position = next.fetch_add(1);
    if (position >= selected.size()) break;
    const std::size_t item = selected[position];
    const catalog_readers::CatalogCandidate& candidate = candidates[item];
    // A candidate gets its own time limit, cut short by the end of the batch, so one slow page
    // cannot hold a worker beyond it.
    const nanoseconds deadline = std::min(clock.now() + kCandidateTimeLimit, batch.deadline);
    const std::string key = base::ascii_lower(candidate.row.update_id);
    catalog_readers::SharedMetadata entry;
    {
      // The in-memory cache changes as the collector records outcomes, so it is read under the
      // lock. The store is the fallback; it stays unchanged until the workers have been joined.
      auto locked = state.lock();
      if (!locked) break;
      entry = catalog_readers::cached_metadata((*locked)->metadata_cache, key, candidate.row.version, clock.now());
      if (!entry) entry = catalog_readers::stored_metadata(store, key, candidate.row.version, clock.now());
    }
    auto resolved = resolve_candidate(context, candidate, std::move(entry), deadline, batch.stop);
    // While stopping, a failure may be nothing more than an interrupted request, so the outcome is
    // dropped and the candidate is not marked as failed.
    if (batch.stopping()) break;
    // A failure at the deadline is put down to lack of time and not recorded; a success that
    // arrives just as late is still sent.
    if (!resolved && clock.now() >= batch.deadline) break;
    if (!batch.channel.send(Outcome{item, std::move(resolved)})) break;
  }
}

// Takes the live inventory's fingerprint: a failed check or a changed inventory stops the batch.
std::optional<Error> accept_verification(const Batch& batch, const Verification& verification,
                                         const catalog_readers::ResolutionState& working, BatchProgress& progress) {
  if (!verification.fingerprint) {
    return verification.fingerprint.error();
  }
  // The verdicts rest on the inventory the state was built from; when the live one differs, they
  // may describe devices that are gone or changed.
  if (*verification.fingerprint != working.inventory_fingerprint) {
    return Error{std::string(kInventoryChangedText), ErrorKind::invalid};
  }
  progress.verified = true;
  // Recovers the moment of the check from the time it left. Started at 100 s with the deadline at
  // 400 s and 290 s left, the check ended at 110 s and took 10 s. Past the deadline there is no
  // time left to count from, so the moment of receipt is used.
  const nanoseconds checked = verification.time_left ? batch.deadline - *verification.time_left : batch.clock.now();
  progress.inventory_time = checked - batch.verification_started;
  return std::nullopt;
}

// Whether a resolved item is the kind of finding the user sees at once.
bool is_first_finding(const ResolvedCandidate& resolved) {
  // Needs both a reviewable package and at least one device that would gain from it; a reviewable
  // item whose devices all have other relations waits for the ordinary interval.
  return resolved.verdict.item.status == status::kReviewable &&
         std::ranges::any_of(resolved.verdict.item.devices, [](const DeviceApplicability& row) {
           return row.status == VersionRelation::Newer || row.status == VersionRelation::Missing ||
                  row.status == VersionRelation::ProviderReplacement;
         });
}

// Records one candidate's outcome; true when it is a finding to show at once.
bool record_outcome(Outcome& outcome, catalog_readers::ResolutionState& working,
                    const model::CatalogMetadataDocument& store, bool watching_first, BatchProgress& progress) {
  catalog_readers::CandidateResolution& item = working.items[outcome.item];
  if (!outcome.resolved) {
    item.item.status = status::kFailed;
    // Cut on whole characters, so a long message is not left with half a UTF-8 sequence at its
    // end.
    item.item.message = std::string(
        base::cut_at_scalar_values(outcome.resolved.error().text, catalog_readers::kMaxFailureMessageChars));
    return false;
  }
  ResolvedCandidate& resolved = *outcome.resolved;
  // Must be worked out before the verdict is moved into the state below, which empties its device
  // list.
  const bool forced = watching_first && is_first_finding(resolved);
  const std::string key = base::ascii_lower(resolved.verdict.item.update_id);
  const auto in_store = store.find(key);
  // Counts what saving would add to the store. A candidate answered from a stored entry with files
  // adds nothing; one whose stored entry had only the detail counts if the dialog has now supplied
  // the files.
  if (in_store == store.end() || (!in_store->second.files && resolved.metadata && resolved.metadata->files)) {
    ++progress.stored;
  }
  if (resolved.metadata) catalog_readers::cache_candidate_metadata(working.metadata_cache, key, resolved.metadata);
  resolved.verdict.item.update_id = key;
  item = std::move(resolved.verdict);
  return forced;
}

// Receives the check's and the workers' messages until every sender has ended
// or a failure stops the batch, publishing progress once the inventory is verified.
void collect_batch_messages(const Batch& batch, base::Guarded<catalog_readers::ResolutionState>& state,
                            const model::CatalogMetadataDocument& store, const PublishProgress& publish,
                            BatchProgress& progress) {
  base::MonotonicClock& clock = batch.clock;
  // The host announces a finding once per search; the batch only makes sure the first one is shown at once.
  bool watching_first = true;
  for (;;) {
    bool ended = false;
    // Returns after the interval even without a message, so that a user's cancellation is passed
    // on to the batch's stop flag while the threads are busy.
    auto message = batch.channel.receive_for(kCancelWatchInterval, ended);
    if (batch.user_cancel.load()) batch.stop.store(true);
    if (ended) break;
    if (!message) continue;
    auto locked = state.lock();
    if (!locked) {
      progress.error = Error{std::string(kResolutionStateUnavailableText), ErrorKind::unavailable};
      break;
    }
    catalog_readers::ResolutionState& working = **locked;
    bool forced = false;
    if (auto* verification = std::get_if<Verification>(&*message)) {
      // A refusal ends the collection at once. The inventory then stays unverified, and the caller
      // discards the outcomes recorded so far.
      if (auto refused = accept_verification(batch, *verification, working, progress)) {
        batch.stop.store(true);
        progress.error = std::move(refused);
        break;
      }
    } else {
      // Outcomes arriving after a stop are thrown away, but the loop keeps receiving so that
      // senders waiting for room can finish and the channel can end.
      if (batch.stopping()) continue;
      forced = record_outcome(std::get<Outcome>(*message), working, store, watching_first, progress);
    }
    // Outcomes that arrive before the check are recorded but not shown. After cancellation no
    // interim progress is published; the end of the batch publishes the final state.
    if (progress.verified && !batch.user_cancel.load() &&
        (forced || clock.now() - progress.last_publication >= kBatchPublishInterval)) {
      catalog_readers::count_resolution_items(working);
      const nanoseconds started = clock.now();
      // Runs with the batch state locked, so workers that need the state wait until the
      // publication is over.
      if (auto published = publish(working); !published) {
        progress.error = published.error();
        break;
      }
      progress.publication_time += clock.now() - started;
      ++progress.publications;
      progress.last_publication = clock.now();
      // Cleared only after a forced publication, so a finding recorded before verification does
      // not use up the one early showing.
      if (forced) watching_first = false;
    }
  }
  // Leaving the loop early would strand senders waiting for room in the channel, and joining them
  // would never end; closing the channel releases them.
  if (progress.error) {
    batch.stop.store(true);
    batch.channel.stop_listening();
  }
}

// Saves what the batch learnt, keeps or drops the metadata for the next batch
// and publishes the batch's end.
Result<catalog_readers::ResolutionState> finish_batch(HardwareCatalogSearch& search, const Batch& batch,
                                                      BatchInputs& inputs,
                                                      base::Guarded<catalog_readers::ResolutionState>& state,
                                                      std::uint64_t completed_before, const PublishProgress& publish,
                                                      BatchProgress& progress, nanoseconds processing_start,
                                                      std::size_t selected) {
  base::MonotonicClock& clock = batch.clock;
  auto locked = state.lock();
  if (!locked) {
    return fail(ErrorKind::unavailable, kResolutionStateUnavailableText);
  }
  catalog_readers::ResolutionState& working = **locked;
  const nanoseconds save_started = clock.now();
  // The store is merged and written only when the batch learnt something it lacks, so a batch
  // answered wholly from stored metadata writes nothing.
  if (progress.stored > 0) {
    catalog_readers::merge_metadata_cache(working.metadata_cache, inputs.store, inputs.store_time);
    (void)save_catalog_metadata(batch.host.app_data_dir(), inputs.store);  // A cache: losing it costs requests only.
  }
  const nanoseconds store_save = clock.now() - save_started;
  catalog_readers::count_resolution_items(working);
  // Foresees whether the scan thread will start another batch, which takes pending items and real
  // progress. If so, the metadata stays in memory for it; otherwise it is released. The counts
  // must be refreshed first, since both sides of the comparison come from them.
  const bool more_expected = !progress.error && working.status.completed > completed_before &&
                             working.status.pending > 0 && !batch.user_cancel.load();
  if (more_expected) {
    search.keep_catalog_metadata(std::move(inputs.store));
  } else {
    search.drop_catalog_metadata();
  }
  working.status.running = false;
  working.status.cancelled = batch.user_cancel.load();
  catalog_readers::count_resolution_items(working);
  catalog_readers::ResolutionState result = working;
  const nanoseconds published_at = clock.now();
  // When the closing publication fails, its error is returned in place of an earlier one from the
  // batch.
  if (auto published = publish(result); !published) {
    return fail(published.error());
  }
  progress.publication_time += clock.now() - published_at;
  ++progress.publications;
  if (inputs.timing) {
    // The values fill the line's placeholders by position, so their order must follow the text of
    // that line.
    batch.host.write_timing_line(fill_placeholders(
        kBatchLine,
        {std::to_string(whole_milliseconds(inputs.store_load)), std::to_string(whole_milliseconds(store_save)),
         std::to_string(progress.stored), std::to_string(whole_milliseconds(progress.inventory_time)),
         std::to_string(whole_milliseconds(clock.now() - processing_start)),
         std::to_string(whole_milliseconds(progress.publication_time)), std::to_string(progress.publications),
         std::to_string(selected), std::to_string(result.status.completed), std::to_string(result.status.pending)}));
  }
  // Reported only now, so what was resolved before the failure has already been saved and
  // published.
  if (progress.error) {
    return fail(*progress.error);
  }
  return result;
}

}  // namespace

Result<catalog_readers::ResolutionState> CatalogResolution::resolve_candidates() {
  // The stop flag and the channel are declared before anything that starts a thread, so they are
  // destroyed after the threads are joined.
  std::atomic<bool> stop{false};
  // Opened with one sender, the inventory check; the workers are added once their number is known.
  BoundedChannel<BatchMessage> channel(kBatchChannelMessages, 1);
  base::MonotonicClock& clock = search_.clocks().monotonic;
  const nanoseconds verification_started = clock.now();
  const Batch batch{.host = search_.host(),
                    .clock = clock,
                    .user_cancel = search_.host().cancel_flag(),
                    .stop = stop,
                    .channel = channel,
                    .verification_started = verification_started,
                    .deadline = verification_started + kBatchTimeLimit};
  std::atomic<bool> verifier_failed{false};
  // Started before the inputs are loaded, so the two run side by side. It is optional so that it
  // can be joined early, before its failure flag is read.
  std::optional<std::jthread> verifier(start_inventory_check(batch, verifier_failed));
  // Whatever ends the batch early also ends the verification before the join.
  struct StopOnExit {
    std::atomic<bool>& stop;
    BoundedChannel<BatchMessage>& channel;
    // Declared after the verifier, so it runs before the verifier's join on an early return. It
    // sets the stop flag for the check and frees it if it is waiting to send.
    ~StopOnExit() {
      stop.store(true);
      channel.stop_listening();
    }
  } stop_on_exit{stop, channel};

  auto inputs = load_batch_inputs(search_, batch);
  if (!inputs) {
    return fail(inputs.error());
  }
  auto built = build_batch_state(held_, *inputs);
  if (!built) {
    return fail(built.error());
  }
  // Remembered before any work, to tell at the end whether this batch completed anything.
  const std::uint64_t completed_before = built->status.completed;
  const PublishProgress publish = [this](const catalog_readers::ResolutionState& working) {
    return update_catalog_resolution_progress(working);
  };
  const nanoseconds processing_start = clock.now();
  BatchProgress progress{.last_publication = processing_start};
  const auto selected = catalog_readers::select_batch(*built, inputs->candidates, clock.now());
  const catalog_readers::DeviceIdIndex index = catalog_readers::index_device_hardware_ids(inputs->inventory);
  // Counted afresh from the entries the rebuilt state holds, not taken from an earlier total.
  built->metadata_cache.total_bytes = 0;
  for (const auto& [key, entry] : built->metadata_cache.entries) built->metadata_cache.total_bytes += entry->size;
  // The built state is moved away here, so it can be reached only through the lock from now on;
  // the selection and the index had to be made before.
  base::Guarded<catalog_readers::ResolutionState> state(std::move(*built));

  const CandidateContext context{index, inputs->inventory, inputs->settings, state, search_.pages(), rules_, clock};
  std::atomic<std::size_t> next{0};
  // With nothing selected no worker starts, and the batch only waits for the inventory check.
  const std::size_t worker_count = std::min(selected.size(), kMaxResolutionWorkers);
  std::vector<std::atomic<bool>> worker_failed(worker_count);
  // Must come before the workers start and the collector listens. Otherwise a quick inventory
  // check could leave the count at zero and the channel would look ended with work still to come.
  channel.add_senders(worker_count);
  {
    // The block ends by joining the workers, so their failure flags and the state are final when
    // read below.
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < worker_count; ++w) {
      workers.emplace_back([&, w] {
        try {
          resolve_selected_candidates(batch, context, inputs->candidates, selected, next, state, inputs->store);
        } catch (...) {
          worker_failed[w].store(true);
        }
        channel.sender_ended();
      });
    }
    collect_batch_messages(batch, state, inputs->store, publish, progress);
  }
  // Joins the check, after which its flag can be read.
  verifier.reset();
  // An earlier error is kept, since it explains the stop better than the failed thread does.
  if (verifier_failed.load() && !progress.error) {
    progress.error = Error{std::string(kVerificationStoppedText), ErrorKind::unavailable};
  }
  for (const auto& failed : worker_failed) {
    if (failed.load() && !progress.error) {
      progress.error = Error{std::string(kResolutionWorkerStoppedText), ErrorKind::unavailable};
    }
  }
  // Without a verified inventory the outcomes are dropped: nothing is saved, and the held state
  // stays as it was before the batch.
  if (!progress.verified) {
    search_.drop_catalog_metadata();
    return fail(progress.error ? *progress.error
                               : Error{std::string(kVerificationIncompleteText), ErrorKind::unavailable});
  }
  return finish_batch(search_, batch, *inputs, state, completed_before, publish, progress, processing_start,
                      selected.size());
}

// Runs the search and then resolves in batches, each limited in time and building on the state the
// previous one published. On success it returns the search's state; the verdicts are read from the
// held resolution state.
Result<model::HardwareCatalogState> CatalogResolution::thread_main() {
  const std::atomic<bool>& cancelled = search_.host().cancel_flag();
  auto searched = search_.run_hardware_catalog_search(true);
  if (!searched) {
    return searched;
  }
  if (cancelled.load()) {
    return fail(ErrorKind::cancelled, kScanStoppedText);
  }
  auto batch = resolve_candidates();
  if (!batch) {
    return fail(batch.error());
  }
  while (batch->status.pending > 0 && !batch->status.cancelled) {
    if (cancelled.load()) {
      return fail(ErrorKind::cancelled, kScanStoppedText);
    }
    const std::uint64_t completed = batch->status.completed;
    batch = resolve_candidates();
    if (!batch) {
      return fail(batch.error());
    }
    // A batch that adds nothing would be followed by another just like it. If 40 items were
    // completed before and 40 after, with some still pending, the scan ends with an error instead
    // of looping. A cancelled batch is let through to the check after the loop.
    if (batch->status.completed <= completed && !batch->status.cancelled) {
      return fail(ErrorKind::unavailable, kNoProgressText);
    }
  }
  if (cancelled.load()) {
    return fail(ErrorKind::cancelled, kScanStoppedText);
  }
  return searched;
}

// Lists the saved candidates only if both the search and the resolution are finished and belong to
// the given inventory. Otherwise the list is empty, which is not an error.
Result<std::vector<model::CatalogEntrySource>> CatalogResolution::saved_catalog_candidates(
    const model::Inventory& inventory, const model::Settings& settings) {
  auto search = search_.get_hardware_catalog_state();
  if (!search) {
    return fail(search.error());
  }
  // The scan time ties a state to one inventory scan, so a result from an earlier scan is turned
  // away even if the same devices were found.
  const auto finished_for_inventory = [&](bool running, bool cancelled, std::uint64_t scanned_at) {
    return !running && !cancelled && scanned_at == inventory.scanned_at;
  };
  if (!*search || !finished_for_inventory((*search)->running, (*search)->cancelled, (*search)->inventory_scanned_at)) {
    return std::vector<model::CatalogEntrySource>{};
  }
  auto devices = model::inventory_fingerprint(inventory);
  if (!devices) {
    return fail(devices.error());
  }
  // The resolution's own fingerprint of the same compact bytes.
  const std::string chosen = model::settings_fingerprint(settings);
  auto held = held_.lock();
  if (!held) {
    return fail(ErrorKind::unavailable, kResolutionStateUnavailableText);
  }
  const std::optional<catalog_readers::ResolutionState>& state = **held;
  // Settings count as much as devices: ignoring a device or an update after the resolution can
  // change the verdicts, so the old list is withheld until the state is built anew.
  if (!state ||
      !finished_for_inventory(state->status.running, state->status.cancelled, state->status.inventory_scanned_at) ||
      state->inventory_fingerprint != *devices || state->settings_fingerprint != chosen) {
    return std::vector<model::CatalogEntrySource>{};
  }
  // Called with the lock still held, because the items are read straight from the held state.
  return catalog_readers::saved_catalog_candidates(**search, state->items);
}

Result<void> CatalogResolution::record_package_attempt(const model::Inventory& inventory,
                                                       const model::CatalogPackageResults& results) {
  auto held = held_.lock();
  if (!held) {
    return fail(ErrorKind::unavailable, kResolutionStateUnavailableText);
  }
  // With no state held there is no item to attach the results to, and the call succeeds without
  // doing anything.
  if (!**held) {
    return {};
  }
  return catalog_readers::catalog_package_attempt_outcome(***held, inventory, results);
}

}  // namespace quillet::catalog_web
