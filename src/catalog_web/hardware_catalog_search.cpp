/*
 * Searches the catalog for the hardware IDs of the current inventory and keeps the results in a
 * held state and two cache files. run_hardware_catalog_search plans the queries, fills in saved
 * answers and hands the open ones to a SearchRun, which works depth by depth with discovery
 * threads. A full search also retries unfinished queries and fetches detail pages on prefetch
 * threads. The query slots are changed only on the calling thread: discovery threads send answers
 * through a channel, and publish copies the slots to where get_hardware_catalog_state reads them.
 * The caches are written after the threads have ended.
 */
#include "catalog_web/hardware_catalog_search.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/ascii.h"
#include "catalog_web/bounded_channel.h"
#include "catalog_web/hardware_catalog.h"
#include "json/record.h"
#include "model/scan/history.h"
#include "platform/state_file.h"

namespace quillet::catalog_web {

namespace {

using std::chrono::nanoseconds;

constexpr std::string_view kHeldStateUnavailableText = "The hardware catalog search state is unavailable.";

// Fractions are cut off, so 1.9 ms is reported as 1.
std::int64_t whole_ms(nanoseconds elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// The update IDs whose detail pages the prefetch workers fetch, and what they fetched.
struct DetailPrefetchQueue {
  // Guards every field below except the condition variable.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  // Lower-case IDs that were queued in this run or were already in the saved metadata. Nothing is
  // removed, so an update listed under several hardware IDs is fetched once.
  std::set<std::string> known;
  std::vector<model::CandidateMetadata> fetched;
  bool closed = false;
};

void queue_detail_prefetch(DetailPrefetchQueue& prefetch, const model::CatalogQuery& query) {
  {
    std::lock_guard lock(prefetch.mutex);
    for (const model::SearchRow& row : query.rows) {
      // Rows with a size below 1 and packages over the limit are passed over; the resolution can
      // still ask for their details itself.
      if (prefetch.closed || row.bytes < 1 || row.bytes > kMaxPrefetchPackageBytes) {
        continue;
      }
      auto key = base::ascii_lower(row.update_id);
      // The insertion doubles as the test for a new ID, and it must copy the key because the queue
      // takes the original.
      if (prefetch.known.insert(key).second) {
        prefetch.queue.push_back(std::move(key));
      }
    }
  }
  prefetch.changed.notify_all();
}

// Drops the IDs still waiting. A fetch already under way runs to its end and still adds its
// result.
void close_prefetch(DetailPrefetchQueue& prefetch) {
  {
    std::lock_guard lock(prefetch.mutex);
    prefetch.closed = true;
    prefetch.queue.clear();
  }
  prefetch.changed.notify_all();
}

void catalog_metadata_prefetch_worker(DetailPrefetchQueue& prefetch, CatalogPages& pages, base::MonotonicClock& clock,
                                      const std::atomic<bool>& cancelled) {
  for (;;) {
    std::string update_id;
    {
      std::unique_lock lock(prefetch.mutex);
      if (prefetch.queue.empty()) {
        if (prefetch.closed) {
          return;
        }
        // Setting the cancel flag does not notify this condition variable, so the wait is timed
        // and the flag is read after it.
        prefetch.changed.wait_for(lock, kPrefetchIdleWait);
        if (cancelled.load()) {
          return;
        }
        continue;
      }
      if (prefetch.closed) {
        return;
      }
      // The ID is taken under the lock and fetched after its release, so other workers and the
      // recording thread are not held up by a request.
      update_id = std::move(prefetch.queue.front());
      prefetch.queue.pop_front();
    }
    // A failed fetch is left for the resolution to ask again.
    auto detail = pages.detail(update_id, clock.now() + kDetailFetchTimeLimit, cancelled);
    if (detail) {
      {
        std::lock_guard lock(prefetch.mutex);
        prefetch.fetched.push_back(std::move(*detail));
      }
      prefetch.changed.notify_all();
    }
  }
}

// Marks a pair that was taken but not asked for; the receiver leaves its query as it was.
struct NoRequest {};
struct DiscoveryMessage {
  std::size_t slot = 0;
  std::variant<NoRequest, catalog_readers::SearchAnswer> outcome{};
};

// One search operation: the state it works on and what its threads share.
class SearchRun {
 public:
  // The search and the slots are held by reference and must outlive the run. Depths are worked out
  // once from the slots as they stand here, and the first publish within a round waits a full
  // interval from the start.
  SearchRun(HardwareCatalogSearch& search, catalog_readers::SearchSlots& slots, bool all, nanoseconds deadline,
            std::vector<std::size_t> selected, std::set<std::size_t> store_answered, nanoseconds started)
      : search_(search),
        pages_(search.pages()),
        clock_(search.clocks().monotonic),
        sleeper_(search.clocks().sleeper),
        cancelled_(search.host().cancel_flag()),
        slots_(slots),
        all_(all),
        deadline_(deadline),
        timing_(search.host().scan_timing().has_value()),
        selected_(std::move(selected)),
        store_answered_(std::move(store_answered)),
        depths_(catalog_readers::slot_depths(slots)),
        last_publish_(started) {}

  // The caller fills known through this before run_search and takes fetched after it, both under
  // the queue's mutex.
  DetailPrefetchQueue& prefetch() { return prefetch_; }
  bool answered_from_store(std::size_t slot) const { return store_answered_.contains(slot); }
  bool throttled() const { return throttled_.load(); }

  // A hard failure, or the first soft failure of a round.
  struct Outcome {
    // The caller treats the two differently: after a hard failure nothing is saved, while after a
    // soft one the caches are still written before the error is returned.
    Result<void> hard{};
    std::optional<Error> soft{};
  };

  Outcome run_search() {
    std::vector<std::jthread> prefetchers;
    if (all_) {
      for (std::size_t i = 0; i < kDetailPrefetchWorkers; ++i) {
        prefetchers.emplace_back([this] {
          // An exception leaving a thread's function would end the whole process.
          try {
            catalog_metadata_prefetch_worker(prefetch_, pages_, clock_, cancelled_);
          } catch (...) {
            // The search goes on without what this worker would have fetched.
          }
        });
      }
      // No round will record these queries, so their rows have to be queued here or their detail
      // pages would be missed.
      for (std::size_t slot : store_answered_) {
        queue_detail_prefetch(prefetch_, slots_.state.queries[slot]);
      }
    }
    Outcome outcome = search_rounds();
    // Closing must come before clear, which joins the threads: workers with an empty queue go on
    // waiting until it is closed. After the join the fetched list no longer changes.
    close_prefetch(prefetch_);
    prefetchers.clear();
    return outcome;
  }

 private:
  bool stopping() const { return cancelled_.load() || clock_.now() >= deadline_; }
  // One query gets its own time limit, cut short where the whole run ends sooner.
  nanoseconds request_deadline() const { return std::min(clock_.now() + kQuerySearchTimeLimit, deadline_); }

  // Runs one round per depth, shallowest first, so that the results of shallower slots are
  // recorded before deeper ones are chosen.
  Outcome search_rounds() {
    Outcome outcome;
    std::size_t deepest = 0;
    for (std::size_t slot : selected_) {
      deepest = std::max(deepest, depths_[slot]);
    }
    for (std::size_t depth = 0; depth <= deepest && !selected_.empty(); ++depth) {
      const auto planned = catalog_readers::with_depth(selected_, depths_, depth);
      const nanoseconds round_start = clock_.now();
      auto pairs = catalog_readers::select_round(slots_, planned, all_);
      if (!pairs) {
        outcome.hard = fail(pairs.error());
        return outcome;
      }
      // Each round overwrites the soft failure; none is lost, because the loop ends at the first
      // one.
      outcome.soft = run_query_round(*pairs);
      if (timing_) {
        // Counts planned slots that took their result from another query. With 10 planned, 6
        // requested and 3 inferred, the line reports 1 slot left that was neither.
        const auto inferred = std::ranges::count_if(
            planned, [&](std::size_t slot) { return slots_.state.queries[slot].inferred_from.has_value(); });
        search_.host().write_timing_line(fill_placeholders(
            kDepthLine, {std::to_string(depth), std::to_string(planned.size()), std::to_string(pairs->size()),
                         std::to_string(inferred),
                         std::to_string(planned.size() - static_cast<std::size_t>(inferred) - pairs->size()),
                         std::to_string(failed_among(*pairs)), std::to_string(whole_ms(clock_.now() - round_start))}));
      }
      if (throttled() || outcome.soft || stopping()) {
        break;
      }
    }
    // The quick search ends here. Cancelling and the deadline are not tested, since retry checks
    // both before it sends anything.
    if (!all_ || throttled() || outcome.soft) {
      return outcome;
    }
    if (auto retried = retry(outcome); !retried) {
      outcome.hard = std::move(retried);
      return outcome;
    }
    if (!outcome.soft && !throttled()) {
      outcome.hard = last_attempt();
    }
    return outcome;
  }

  // Meaningful only after the round has run, since it reads the status recorded for the pairs that
  // were asked.
  std::size_t failed_among(const std::vector<catalog_readers::RoundPair>& pairs) const {
    return static_cast<std::size_t>(std::ranges::count_if(pairs, [&](const catalog_readers::RoundPair& pair) {
      return slots_.state.queries[pair.slot].status == model::QueryStatus::Failed;
    }));
  }

  void sort_by_depth(std::vector<std::size_t>& list) const {
    // Stable, so that within one depth the order in which the caller listed the slots remains.
    std::ranges::stable_sort(list, {}, [&](std::size_t slot) { return depths_[slot]; });
  }

  // Sleeps in short steps until `until`; false when cancelled meanwhile.
  bool pause_until(nanoseconds until) {
    while (!cancelled_.load() && clock_.now() < until) {
      sleeper_.sleep_for(std::min<nanoseconds>(kPauseStep, until - clock_.now()));
    }
    return !cancelled_.load();
  }

  // Goes through the delays in turn and builds the list anew for each, so queries settled by one
  // pass drop out of the next. Soft failures leave through the outcome and hard ones through the
  // return value.
  Result<void> retry(Outcome& outcome) {
    for (const auto delay : kRetryDelays) {
      std::vector<std::size_t> list;
      const auto& queries = slots_.state.queries;
      // Busy queries come first, then checked ones whose paging broke off, then those still
      // pending. Because the sort is stable, this is also their order within a depth.
      for (std::size_t i = 0; i < queries.size(); ++i) {
        if (catalog_readers::is_busy(queries[i])) list.push_back(i);
      }
      for (std::size_t i = 0; i < queries.size(); ++i) {
        if (queries[i].status == model::QueryStatus::Checked && slots_.interrupted[i]) list.push_back(i);
      }
      for (std::size_t i = 0; i < queries.size(); ++i) {
        if (queries[i].status == model::QueryStatus::Pending) list.push_back(i);
      }
      sort_by_depth(list);
      if (throttled()) {
        return {};
      }
      // A pause is taken only if kTimeLeftAfterPause still remains behind it; otherwise it would
      // use up the time needed for the searches.
      if (list.empty() || clock_.now() + delay + kTimeLeftAfterPause > deadline_) {
        return {};
      }
      if (!pause_until(clock_.now() + delay)) {
        return {};
      }
      const nanoseconds searching_from = clock_.now();
      std::size_t searched = 0;
      std::size_t failed = 0;
      // Cuts the sorted list into stretches of equal depth and runs a round for each: depths 0, 0,
      // 1, 2, 2 give the stretches 0-1, 2 and 3-4. Deeper slots are thus chosen after the
      // shallower ones were recorded.
      for (std::size_t start = 0; start < list.size();) {
        std::size_t end = start;
        while (end < list.size() && depths_[list[end]] == depths_[list[start]]) ++end;
        auto pairs = catalog_readers::select_round(
            slots_,
            {list.begin() + static_cast<std::ptrdiff_t>(start), list.begin() + static_cast<std::ptrdiff_t>(end)},
            false);
        if (!pairs) {
          return fail(pairs.error());
        }
        outcome.soft = run_query_round(*pairs);
        searched += pairs->size();
        failed += failed_among(*pairs);
        start = end;
        if (throttled() || outcome.soft) {
          write_retry_line(delay, list.size(), searched, failed, searching_from);
          return {};
        }
        // Leaves only this pass, so its timing line is still written. The time check or the
        // cancelled pause then ends the outer loop.
        if (stopping()) {
          break;
        }
      }
      write_retry_line(delay, list.size(), searched, failed, searching_from);
    }
    return {};
  }

  void write_retry_line(std::chrono::seconds delay, std::size_t listed, std::size_t searched, std::size_t failed,
                        nanoseconds from) {
    if (timing_) {
      search_.host().write_timing_line(fill_placeholders(
          kRetryLine, {std::to_string(delay.count()), std::to_string(listed), std::to_string(searched),
                       std::to_string(failed), std::to_string(whole_ms(clock_.now() - from))}));
    }
  }

  std::vector<std::size_t> busy_slots() const {
    std::vector<std::size_t> busy;
    for (std::size_t i = 0; i < slots_.state.queries.size(); ++i) {
      if (catalog_readers::is_busy(slots_.state.queries[i])) busy.push_back(i);
    }
    return busy;
  }

  // Asks the queries that are still busy one at a time on this thread, through the page source's
  // slow search.
  Result<void> last_attempt() {
    const nanoseconds started = clock_.now();
    auto list = busy_slots();
    const std::size_t before = list.size();
    if (!list.empty() && clock_.now() + kLastAttemptDelay + kTimeLeftAfterPause <= deadline_ &&
        pause_until(clock_.now() + kLastAttemptDelay)) {
      sort_by_depth(list);
      for (std::size_t slot : list) {
        if (throttled() || stopping()) {
          break;
        }
        // An answer recorded earlier in this loop may have settled a prefix of this slot, which
        // then gets its result without a request.
        if (auto prefix = catalog_readers::settled_prefix(slots_, slot)) {
          if (auto settled = catalog_readers::record_inferred_result(slots_, slot, *prefix); !settled) {
            return settled;
          }
          continue;
        }
        auto answer =
            pages_.search_slowly(slots_.state.queries[slot].hardware_id, request_deadline(), cancelled_, throttled_);
        // Set from the error as well, so that the loop ends even if the page source did not set
        // the flag itself.
        if (!answer && answer.error().kind == ErrorKind::throttled) {
          throttled_.store(true);
        }
        // A failure after cancelling or past the deadline says nothing about the ID, so it is not
        // recorded and the query keeps its earlier status.
        if (!answer && stopping()) {
          break;
        }
        if (auto recorded = catalog_readers::record_query_outcome(slots_, slot, answer); !recorded) {
          return recorded;
        }
        if (all_) {
          queue_detail_prefetch(prefetch_, slots_.state.queries[slot]);
        }
        // Published after every recorded answer, whereas a round waits for kRoundPublishInterval
        // between two publishes.
        if (auto published = search_.publish(slots_); !published) {
          return published;
        }
      }
    }
    // Written whenever queries were busy at the start, even if too little time was left to ask
    // them; the second busy count shows what remains.
    if (timing_ && before > 0) {
      search_.host().write_timing_line(fill_placeholders(
          kLastAttemptLine, {std::to_string(kLastAttemptDelay.count()), std::to_string(before),
                             std::to_string(busy_slots().size()), std::to_string(whole_ms(clock_.now() - started))}));
    }
    return {};
  }

  // Lives on the stack of run_query_round, which joins its workers before this goes out of scope.
  // The pairs belong to the caller and are only read.
  struct RoundShared {
    const std::vector<catalog_readers::RoundPair>& pairs;
    std::atomic<std::size_t> next{0};
    // Set by the receiving thread once it has failed, so that workers take no further pairs.
    std::atomic<bool> stop{false};
    std::atomic<bool> worker_failed{false};
    BoundedChannel<DiscoveryMessage> channel;
  };

  void discovery_worker_body(RoundShared& round) {
    for (;;) {
      if (round.stop.load() || stopping()) {
        return;
      }
      // The atomic increment gives every worker a position of its own. With 3 pairs, a worker that
      // draws 3 or more finds nothing left and ends.
      const std::size_t position = round.next.fetch_add(1);
      if (position >= round.pairs.size() || round.stop.load() || stopping()) {
        return;
      }
      const catalog_readers::RoundPair& pair = round.pairs[position];
      // No request once the catalog has limited the searches: the outcome stays NoRequest.
      DiscoveryMessage message{.slot = pair.slot};
      if (!throttled()) {
        auto answer = pages_.search(pair.hardware_id, request_deadline(), cancelled_, throttled_);
        // The flag is set before the message is sent, so the other workers stop asking without
        // waiting for the receiver.
        if (!answer && answer.error().kind == ErrorKind::throttled) {
          throttled_.store(true);
        }
        message.outcome = std::move(answer);
      }
      if (!round.channel.send(std::move(message)) || round.stop.load()) {
        return;
      }
    }
  }

  // The round's soft failure, if any.
  std::optional<Error> run_query_round(const std::vector<catalog_readers::RoundPair>& pairs) {
    if (pairs.empty()) {
      return std::nullopt;
    }
    // No more threads than pairs are started. The channel is told the same number, since it has to
    // learn when the last sender has ended.
    const std::size_t worker_count = std::min(kMaxDiscoveryWorkers, pairs.size());
    RoundShared round{.pairs = pairs, .channel = {kDiscoveryChannelMessages, worker_count}};
    std::optional<Error> soft;
    {
      // The inner block joins the threads at its closing brace, before worker_failed is read and
      // before the round is destroyed.
      std::vector<std::jthread> workers;
      for (std::size_t i = 0; i < worker_count; ++i) {
        workers.emplace_back([this, &round] {
          try {
            discovery_worker_body(round);
          } catch (...) {
            round.worker_failed.store(true);
          }
          // Reached after an exception too; a sender that did not report its end would leave the
          // receive loop below waiting.
          round.channel.sender_ended();
        });
      }
      // Answers are recorded here on the calling thread alone, so the slots need no lock.
      while (auto message = round.channel.receive()) {
        if (std::holds_alternative<NoRequest>(message->outcome)) {
          continue;
        }
        const catalog_readers::SearchAnswer& answer = std::get<catalog_readers::SearchAnswer>(message->outcome);
        // Answers that did arrive are still recorded while stopping; only failures are passed
        // over, as the stop itself may have caused them.
        if (!answer && stopping()) {
          continue;
        }
        if (auto recorded = catalog_readers::record_query_outcome(slots_, message->slot, answer); !recorded) {
          soft = recorded.error();
          break;
        }
        if (all_) {
          queue_detail_prefetch(prefetch_, slots_.state.queries[message->slot]);
        }
        // last_publish_ belongs to the run, so the interval carries over from one round to the
        // next.
        if (clock_.now() - last_publish_ >= kRoundPublishInterval) {
          if (auto published = search_.publish(slots_); !published) {
            soft = published.error();
            break;
          }
          last_publish_ = clock_.now();
        }
      }
      // Must happen before the block joins the workers, because one of them may be waiting for
      // room in the channel that nobody empties any more.
      if (soft) {
        round.stop.store(true);
        round.channel.stop_listening();
      }
    }
    // A worker's exception is reported only when nothing failed on the receiving side, whose error
    // came with its own text.
    if (round.worker_failed.load() && !soft) {
      soft = Error{std::string(kDiscoveryWorkerStoppedText), ErrorKind::unavailable};
    }
    return soft;
  }

  HardwareCatalogSearch& search_;
  CatalogPages& pages_;
  base::MonotonicClock& clock_;
  base::Sleeper& sleeper_;
  const std::atomic<bool>& cancelled_;
  catalog_readers::SearchSlots& slots_;
  const bool all_;
  const nanoseconds deadline_;
  const bool timing_;
  const std::vector<std::size_t> selected_;
  // Slots filled from the saved store before the run began; the caller does not write their
  // answers back to the store.
  const std::set<std::size_t> store_answered_;
  const std::vector<std::size_t> depths_;
  nanoseconds last_publish_;
  // Shared with every page search of this run and not cleared again; once set, no further search
  // request is started.
  std::atomic<bool> throttled_{false};
  DetailPrefetchQueue prefetch_{};
};

// Pending first, then failed, then incomplete; the quick search takes up to 32
// of the first class that has any.
std::vector<std::size_t> select_queries(const catalog_readers::SearchSlots& slots, bool all) {
  const auto& queries = slots.state.queries;
  std::array<std::vector<std::size_t>, 3> classes;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // A query falls into one class at most. The last one holds queries that were answered but have
    // more result pages than were read.
    if (queries[i].status == model::QueryStatus::Pending) {
      classes[0].push_back(i);
    } else if (queries[i].status == model::QueryStatus::Failed) {
      classes[1].push_back(i);
    } else if (queries[i].has_more) {
      classes[2].push_back(i);
    }
  }
  std::vector<std::size_t> selected;
  for (auto& group : classes) {
    if (all) {
      selected.insert(selected.end(), group.begin(), group.end());
    } else if (!group.empty()) {
      // With none pending, 40 failed and 10 incomplete, the quick search takes the first 32 failed
      // ones and leaves the incomplete ones alone. The full search takes all 50.
      group.resize(std::min(group.size(), kQuickSearchQueries));
      return group;
    }
  }
  return selected;
}

}  // namespace

Result<model::SearchPage> TransportCatalogPages::search(std::string_view hardware_id, nanoseconds deadline,
                                                        const std::atomic<bool>& cancelled,
                                                        std::atomic<bool>& throttled) {
  // The deadline is an upper limit only; search_catalog may end sooner through its own time bound.
  return search_catalog(transport_, SearchRequest{std::string(hardware_id), deadline, cancelled, throttled});
}

Result<model::SearchPage> TransportCatalogPages::search_slowly(std::string_view hardware_id, nanoseconds deadline,
                                                               const std::atomic<bool>& cancelled,
                                                               std::atomic<bool>& throttled) {
  // Without that bound, the whole time up to the deadline can be spent waiting for the slow pacer.
  return search_catalog_paced(transport_, SearchRequest{std::string(hardware_id), deadline, cancelled, throttled});
}

Result<model::CandidateMetadata> TransportCatalogPages::detail(std::string_view update_id, nanoseconds deadline,
                                                               const std::atomic<bool>& cancelled) {
  return fetch_candidate_metadata(transport_, update_id, deadline, cancelled);
}

Result<model::DownloadMetadata> TransportCatalogPages::download_dialog(std::string_view update_id, nanoseconds deadline,
                                                                       const std::atomic<bool>& cancelled) {
  return fetch_download_metadata(transport_, update_id, deadline, cancelled);
}

model::SearchStore load_catalog_search(const std::filesystem::path& app_data_dir, std::uint64_t now) {
  auto bytes = platform::read_state_file(app_data_dir / model::kSearchStoreFileName, model::kSearchStoreFileBound);
  // A file that cannot be read is handed on as no text at all, so a missing store is no error for
  // the caller.
  return model::load_search_store(bytes ? std::optional<std::string_view>(*bytes) : std::nullopt, now);
}

Result<void> save_catalog_search(const std::filesystem::path& app_data_dir, model::SearchStore store) {
  // The store is taken by value so that the schema can be set to the current one, whatever was
  // loaded.
  store.schema = model::kSearchStoreSchema;
  auto bytes = json::write_checked(store);
  if (!bytes) {
    return fail(bytes.error());
  }
  return platform::durable_outcome(platform::write_state_file(app_data_dir, model::kSearchStoreFileName, *bytes, true));
}

void prune_catalog_metadata(model::CatalogMetadataDocument& document, std::uint64_t now) {
  std::erase_if(document, [now](const auto& entry) {
    const model::Stored& stored = entry.second;
    // Times in the future are dropped first, which also keeps the unsigned subtraction from
    // wrapping: stored at 1001 with now at 1000 would give a huge age. An entry of exactly the
    // maximum age stays, and one whose records name another update than its key goes.
    return stored.at > now || now - stored.at > model::kCatalogMetadataMaxAgeSeconds ||
           !base::equal_ignore_ascii_case(stored.detail.update_id, entry.first) ||
           (stored.files && !base::equal_ignore_ascii_case(stored.files->update_id, entry.first));
  });
}

model::CatalogMetadataDocument load_catalog_metadata(const std::filesystem::path& app_data_dir, std::uint64_t now) {
  auto bytes =
      platform::read_state_file(app_data_dir / model::kCatalogMetadataFileName, model::kCatalogMetadataFileBound);
  return model::load_catalog_metadata(bytes ? std::optional<std::string_view>(*bytes) : std::nullopt, now);
}

Result<void> save_catalog_metadata(const std::filesystem::path& app_data_dir,
                                   const model::CatalogMetadataDocument& document) {
  auto bytes = json::write_checked(document);
  if (!bytes) {
    return fail(bytes.error());
  }
  return platform::durable_outcome(
      platform::write_state_file(app_data_dir, model::kCatalogMetadataFileName, *bytes, true));
}

Result<std::optional<catalog_readers::SearchSlots>> HardwareCatalogSearch::current_slots() {
  // Read before the inventory: a clearing in between only has the same inventory planned again.
  auto generation = host_.scan_results_generation();
  if (!generation) {
    return fail(generation.error());
  }
  auto inventory = host_.inventory();
  if (!inventory) {
    return fail(inventory.error());
  }
  // No inventory is a success with an empty value, so callers can tell it from a failed read.
  if (!*inventory) {
    return std::optional<catalog_readers::SearchSlots>{};
  }
  auto held = held_.lock();
  if (!held) {
    return fail(ErrorKind::unavailable, kHeldStateUnavailableText);
  }
  // The held plan is used again only if both the scan generation and the inventory's digest match.
  // Either one changing leads to a new plan, which replaces the answers held so far.
  if ((*held)->planned_slots && (*held)->generation == *generation) {
    auto digest = model::inventory_binding_digest(**inventory);
    if (!digest) {
      return fail(digest.error());
    }
    if (*digest == (*held)->planned_slots->binding_digest) {
      return std::optional<catalog_readers::SearchSlots>((*held)->planned_slots);
    }
  }
  auto planned = catalog_readers::plan_device_queries(**inventory);
  if (!planned) {
    return fail(planned.error());
  }
  (*held)->planned_slots = *planned;
  (*held)->generation = *generation;
  // The caller gets its own slots; changes to them are seen by others only after publish.
  return std::optional<catalog_readers::SearchSlots>(std::move(*planned));
}

Result<std::optional<model::HardwareCatalogState>> HardwareCatalogSearch::get_hardware_catalog_state() {
  auto slots = current_slots();
  if (!slots) {
    return fail(slots.error());
  }
  if (!*slots) {
    return std::optional<model::HardwareCatalogState>{};
  }
  // The slots are this call's own copy, so the state can be moved out without touching the held
  // one.
  return std::optional<model::HardwareCatalogState>(std::move((*slots)->state));
}

// Replaces the slots but leaves the held generation as it was. If the scan results changed during
// a search, current_slots therefore still notices and plans again.
Result<void> HardwareCatalogSearch::publish(const catalog_readers::SearchSlots& slots) {
  auto held = held_.lock();
  if (!held) {
    return fail(ErrorKind::unavailable, kHeldStateUnavailableText);
  }
  (*held)->planned_slots = slots;
  return {};
}

model::CatalogMetadataDocument HardwareCatalogSearch::take_catalog_metadata(std::uint64_t now) {
  // The exchange takes the document out of the host and leaves none there, so a caller that wants
  // it held must hand it back. It is pruned because entries may have aged since it was loaded.
  if (auto held = host_.exchange_search_run(std::nullopt)) {
    prune_catalog_metadata(*held, now);
    return std::move(*held);
  }
  return load_catalog_metadata(host_.app_data_dir(), now);
}

void HardwareCatalogSearch::keep_catalog_metadata(model::CatalogMetadataDocument document) {
  (void)host_.exchange_search_run(std::move(document));  // Whatever was held gives way.
}

void HardwareCatalogSearch::drop_catalog_metadata() { (void)host_.exchange_search_run(std::nullopt); }

Result<model::HardwareCatalogState> HardwareCatalogSearch::run_hardware_catalog_search(bool all) {
  auto current = current_slots();
  if (!current) {
    return fail(current.error());
  }
  if (!*current) {
    return fail(ErrorKind::not_found, kNoInventoryText);
  }
  catalog_readers::SearchSlots slots = std::move(**current);
  const std::atomic<bool>& cancelled = host_.cancel_flag();
  // Taken before the searching, so saved answers are dated by the start of the operation and not
  // by its end.
  const std::uint64_t operation_time = clocks_.wall.now_unix_seconds();
  model::SearchStore store = load_catalog_search(host_.app_data_dir(), operation_time);
  // Even the quick search looks up every open query in the store, not just its 32, because a saved
  // answer costs no request.
  auto store_answered = catalog_readers::answer_from_store(slots, store, select_queries(slots, true));
  if (!store_answered) {
    return fail(store_answered.error());
  }
  slots.state.running = true;
  slots.state.cancelled = false;
  // Published before the first request, so that readers see the search as running from the start.
  if (auto published = publish(slots); !published) {
    return fail(published.error());
  }
  const nanoseconds deadline = clocks_.monotonic.now() + (all ? kFullSearchTimeLimit : kQuickSearchTimeLimit);
  // Chosen after the saved answers are in, so that the quick search spends its 32 places on
  // queries still open.
  auto selected = select_queries(slots, all);
  const nanoseconds started = clocks_.monotonic.now();
  SearchRun run(*this, slots, all, deadline, std::move(selected), std::move(*store_answered), started);
  if (all) {
    auto metadata = load_catalog_metadata(host_.app_data_dir(), clocks_.wall.now_unix_seconds());
    {
      // The known IDs must be in place before run_search starts the prefetch threads, or detail
      // pages already saved would be fetched again. The document is moved to the host only after
      // its keys were copied.
      std::lock_guard lock(run.prefetch().mutex);
      for (const auto& entry : metadata) {
        run.prefetch().known.insert(entry.first);
      }
    }
    keep_catalog_metadata(std::move(metadata));
  }
  SearchRun::Outcome outcome = run.run_search();
  std::vector<model::CandidateMetadata> fetched;
  {
    std::lock_guard lock(run.prefetch().mutex);
    fetched = std::move(run.prefetch().fetched);
  }
  // Both the failure path and the normal one must come through here, or the published state would
  // go on saying that a search is running.
  auto finish_state = [&] {
    slots.state.running = false;
    slots.state.cancelled = cancelled.load();
    return publish(slots);
  };
  if (!outcome.hard) {
    drop_catalog_metadata();
    (void)finish_state();  // The hard failure is what the caller needs to hear.
    return fail(outcome.hard.error());
  }
  const bool timing = host_.scan_timing().has_value();
  if (timing) {
    host_.write_timing_line(fill_placeholders(kPrefetchLine, {std::to_string(fetched.size())}));
  }
  // Only a full search that neither failed softly nor was cancelled leaves its metadata with the
  // host for the next exchange.
  const bool keep = all && !outcome.soft && !cancelled.load();
  if (!fetched.empty()) {
    const std::uint64_t now = clocks_.wall.now_unix_seconds();
    auto document = take_catalog_metadata(now);
    for (auto& detail : fetched) {
      auto key = base::ascii_lower(detail.update_id);
      // An entry already present wins over the fetched one, so download files stored with it are
      // not lost.
      document.try_emplace(std::move(key), model::Stored{.at = now, .detail = std::move(detail)});
    }
    (void)save_catalog_metadata(host_.app_data_dir(), document);  // A cache: losing it costs requests only.
    if (keep) {
      keep_catalog_metadata(std::move(document));
    } else {
      drop_catalog_metadata();
    }
  } else if (!keep) {
    drop_catalog_metadata();
  }
  if (auto published = finish_state(); !published) {
    return fail(published.error());
  }
  bool added = false;
  for (std::size_t i = 0; i < slots.state.queries.size(); ++i) {
    const auto& query = slots.state.queries[i];
    // Listings with more pages are left out, as the store would pass them off as whole. Answers
    // that came from the store are not put back, which would give them a new time.
    if (query.status == model::QueryStatus::Checked && !query.has_more && !run.answered_from_store(i)) {
      catalog_readers::add_stored_answer(store, query, operation_time);
      added = true;
    }
  }
  if (added) {
    (void)save_catalog_search(host_.app_data_dir(), std::move(store));  // A cache: losing it costs requests only.
  }
  // Returned only now, after the caches were written and the state published, so a failed run
  // still saves requests for the next one. It gets no activity entry.
  if (outcome.soft) {
    return fail(*outcome.soft);
  }
  if (auto appended = host_.append_activity(kSearchActivityKind, kSearchActivityTitle,
                                            search_detail_text(slots, run.throttled()), search_outcome(slots.state));
      !appended) {
    return fail(appended.error());
  }
  return slots.state;
}

std::string search_detail_text(const catalog_readers::SearchSlots& slots, bool throttled) {
  const auto& state = slots.state;
  const auto busy =
      std::ranges::count_if(state.queries, [](const auto& query) { return catalog_readers::is_busy(query); });
  std::string busy_part;
  // Throttling replaces the count of busy queries. Each optional part brings its own leading
  // space, so an empty one leaves no gap in the sentence.
  if (throttled) {
    busy_part = " " + std::string(catalog_readers::kThrottledText);
  } else if (busy > 0) {
    busy_part = " " + fill_placeholders(kStillBusyText, {std::to_string(busy)});
  }
  std::size_t incomplete = 0;
  for (std::size_t i = 0; i < state.queries.size(); ++i) {
    if (state.queries[i].status == model::QueryStatus::Checked && slots.interrupted[i]) ++incomplete;
  }
  std::string incomplete_part;
  if (incomplete > 0) {
    // The wording depends on the cause: throttling, or paging that broke off for another reason.
    incomplete_part = " " + fill_placeholders(throttled ? kListingsIncompleteText : kListingsStoppedText,
                                              {std::to_string(incomplete)});
  }
  return fill_placeholders(kSearchDetailText,
                           {std::to_string(state.completed_query_count), std::to_string(state.query_count),
                            std::to_string(state.failed_query_count), busy_part, incomplete_part});
}

std::string_view search_outcome(const model::HardwareCatalogState& state) {
  // Failed needs at least one failed query and none completed: 0 completed and 5 failed is failed,
  // 1 completed and 4 failed is partial. So is 0 and 0, as after an early cancel.
  if (state.completed_query_count == 0 && state.failed_query_count > 0) return model::history_outcome::kFailed;
  return model::history_outcome::kPartial;
}

}  // namespace quillet::catalog_web
