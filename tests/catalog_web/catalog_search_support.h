#pragma once

// A scripted catalog and engine for the search and resolution tests: time that
// moves only when the code under test pauses, pages answered per hardware ID or
// update ID by the case, and an engine that records what it was told.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog_web/hardware_catalog_search.h"
#include "support/temp_folder.h"

namespace quillet::test {

// Safe to read from every worker thread; pausing moves it on.
class SharedManualClock final : public base::WallClock, public base::MonotonicClock, public base::Sleeper {
 public:
  explicit SharedManualClock(std::uint64_t unix_seconds) : start_unix_(unix_seconds) {}
  std::uint64_t now_unix_seconds() override {
    return start_unix_ + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now()).count());
  }
  std::chrono::nanoseconds now() override { return std::chrono::nanoseconds(now_.load()); }
  void sleep_for(std::chrono::nanoseconds duration) override { now_.fetch_add(duration.count()); }

 private:
  const std::uint64_t start_unix_;
  std::atomic<std::int64_t> now_{0};
};

struct PageCall {
  std::string what;
  std::string key;
  std::chrono::nanoseconds at{};
};

class ScriptedPages final : public catalog_web::CatalogPages {
 public:
  using SearchScript = std::function<Result<model::SearchPage>(const std::string& hardware_id, int call)>;
  explicit ScriptedPages(base::MonotonicClock& clock) : clock_(clock) {}

  SearchScript on_search = [](const std::string& id, int) { return model::SearchPage{.query = id, .page = 1}; };
  // Nothing: the slow search answers as the ordinary one does.
  std::optional<SearchScript> on_slow_search{};
  std::function<Result<model::CandidateMetadata>(const std::string& update_id)> on_detail = [](const std::string& id) {
    return model::CandidateMetadata{.update_id = id, .version = "1.0.0.0"};
  };
  std::function<Result<model::DownloadMetadata>(const std::string& update_id)> on_dialog = [](const std::string& id) {
    return model::DownloadMetadata{.update_id = id};
  };

  Result<model::SearchPage> search(std::string_view hardware_id, std::chrono::nanoseconds, const std::atomic<bool>&,
                                   std::atomic<bool>&) override {
    return on_search(std::string(hardware_id), note("search", hardware_id));
  }
  Result<model::SearchPage> search_slowly(std::string_view hardware_id, std::chrono::nanoseconds,
                                          const std::atomic<bool>&, std::atomic<bool>&) override {
    const int call = note("slow", hardware_id);
    return (on_slow_search ? *on_slow_search : on_search)(std::string(hardware_id), call);
  }
  Result<model::CandidateMetadata> detail(std::string_view update_id, std::chrono::nanoseconds,
                                          const std::atomic<bool>&) override {
    note("detail", update_id);
    return on_detail(std::string(update_id));
  }
  Result<model::DownloadMetadata> download_dialog(std::string_view update_id, std::chrono::nanoseconds,
                                                  const std::atomic<bool>&) override {
    note("dialog", update_id);
    return on_dialog(std::string(update_id));
  }

  std::vector<PageCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<PageCall> calls(std::string_view what) {
    std::vector<PageCall> chosen;
    for (const PageCall& call : calls()) {
      if (call.what == what) chosen.push_back(call);
    }
    return chosen;
  }

 private:
  // The how-many-th call of this kind for this key, from 1.
  int note(std::string_view what, std::string_view key) {
    std::lock_guard lock(mutex_);
    calls_.push_back(PageCall{std::string(what), std::string(key), clock_.now()});
    return ++counts_[std::string(what) + "|" + std::string(key)];
  }

  base::MonotonicClock& clock_;
  std::mutex mutex_;
  std::vector<PageCall> calls_;
  std::map<std::string, int> counts_;
};

class RecordingHost final : public catalog_web::CatalogSearchHost {
 public:
  std::optional<model::Inventory> held_inventory{};
  std::uint64_t generation = 0;
  std::atomic<bool> cancelled{false};
  std::optional<std::string> timing{};
  model::Settings held_settings{};
  // The engine's catalog search run, as a search and the batches after it hold it.
  std::optional<model::CatalogMetadataDocument> search_run{};
  // By default the devices present are the inventory held.
  std::function<Result<model::Inventory>(const std::atomic<bool>&)> on_live_inventory{};
  TempFolder folder;

  struct Progress {
    std::uint64_t completed = 0, total = 0;
    std::vector<model::FoundDevice> found;
  };
  std::vector<Progress> progress;

  struct Activity {
    std::string kind, title, detail, outcome;
  };
  std::vector<Activity> activities;
  std::vector<std::string> timing_lines;

  Result<std::optional<model::Inventory>> inventory() override { return held_inventory; }
  Result<std::uint64_t> scan_results_generation() override { return generation; }
  const std::atomic<bool>& cancel_flag() override { return cancelled; }
  Result<void> append_activity(std::string_view kind, std::string_view title, std::string_view detail,
                               std::string_view outcome) override {
    activities.push_back(Activity{std::string(kind), std::string(title), std::string(detail), std::string(outcome)});
    return {};
  }
  std::filesystem::path app_data_dir() override { return folder.path(); }
  Result<model::Settings> settings() override { return held_settings; }
  Result<model::Inventory> live_inventory(const std::atomic<bool>& stop) override {
    if (on_live_inventory) return on_live_inventory(stop);
    if (!held_inventory) return fail("No device inventory was collected.");
    return *held_inventory;
  }
  Result<void> publish_resolution_progress(std::uint64_t completed, std::uint64_t total,
                                           const std::vector<model::FoundDevice>& found) override {
    std::lock_guard lock(mutex_);
    progress.push_back(Progress{completed, total, found});
    return {};
  }
  std::optional<model::CatalogMetadataDocument> exchange_search_run(
      std::optional<model::CatalogMetadataDocument> next) override {
    std::lock_guard lock(mutex_);
    return std::exchange(search_run, std::move(next));
  }
  std::optional<std::string> scan_timing() override { return timing; }
  void write_timing_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    timing_lines.emplace_back(line);
  }

 private:
  std::mutex mutex_;
};

}  // namespace quillet::test
