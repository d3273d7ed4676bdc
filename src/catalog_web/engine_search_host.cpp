/*
 * Connects the catalog search to the running engine: it reads the inventory and settings, records
 * activity and progress, and runs the resolution as an operation the user can cancel. Progress is
 * written under the live status lock, and the first finding is announced after that lock is
 * released. ScanCatalogSearch builds its resolution on first use with an engine and keeps it for
 * later calls, so saved candidates are offered only after such a call.
 */
#include "catalog_web/engine_search_host.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/utf8.h"
#include "catalog_web/catalog_resolution.h"
#include "engine/activity_history.h"
#include "engine/live_status.h"
#include "engine/scan_report.h"
#include "engine/settings_operations.h"
#include "platform/console.h"
#include "platform/environment.h"

namespace quillet::catalog_web {

Result<std::optional<model::Inventory>> EngineSearchHost::inventory() {
  auto inventory = engine::read_live_inventory(engine_);
  if (!inventory) {
    return fail(inventory.error());
  }
  return inventory;
}

Result<void> EngineSearchHost::append_activity(std::string_view kind, std::string_view title, std::string_view detail,
                                               std::string_view outcome) {
  return engine::append_activity(engine_, kind, title, detail, outcome);
}

Result<model::Settings> EngineSearchHost::settings() { return engine::snapshot_settings(engine_); }

Result<void> EngineSearchHost::publish_resolution_progress(std::uint64_t completed, std::uint64_t total,
                                                           const std::vector<model::FoundDevice>& found) {
  bool announce = false;
  auto published = engine::with_live_status(engine_, [&](engine::LiveStatus& live) {
    auto& operation = live.status.operation;
    // Progress that arrives after the operation ended, or while one of another kind runs, changes
    // nothing and is still a success.
    if (!operation || (operation->kind != kScanOperationKind && operation->kind != kResolutionOperationKind)) {
      return;
    }
    operation->completed_bytes = completed;
    operation->total_bytes = total;
    operation->label = engine::fill_placeholder(
        engine::fill_placeholder(std::string(kResolutionProgressLabel), "{completed}", completed), "{total}", total);
    if (operation->kind == kResolutionOperationKind) {
      operation->found = found;
    } else {
      // A scan may have listed devices already, so new ones are merged by id: with A listed and A
      // and B found, the list becomes A, B and the first A is unchanged.
      for (const model::FoundDevice& device : found) {
        if (std::ranges::none_of(operation->found,
                                 [&](const auto& listed) { return listed.device_id == device.device_id; })) {
          operation->found.push_back(device);
        }
      }
    }
    ++live.status.status_revision;
    // Announced once: the flag is set under the lock, so two calls cannot both see it clear. A
    // cancelled run leaves it clear.
    if (!live.first_finding_sent && !operation->found.empty() && !engine_.cancel_requested()) {
      live.first_finding_sent = true;
      announce = true;
    }
  });
  if (!published) {
    return fail(published.error());
  }
  // Told after the lock is released, so the notice can read the status.
  if (announce && engine_.first_finding_notifier) {
    engine_.first_finding_notifier();
  }
  return {};
}

std::optional<model::CatalogMetadataDocument> EngineSearchHost::exchange_search_run(
    std::optional<model::CatalogMetadataDocument> next) {
  auto held = engine::exchange_catalog_search_run(engine_, std::move(next));
  if (!held) {
    return std::nullopt;
  }
  return std::move(*held);
}

std::optional<std::string> EngineSearchHost::scan_timing() {
  std::optional<std::string> value = platform::environment_variable(kScanTimingVariable);
  if (!value || !base::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

void EngineSearchHost::write_timing_line(std::string_view line) {
  // One lock for all hosts in the process, so that lines from several threads are written one
  // after another.
  static std::mutex lines;
  std::lock_guard lock(lines);
  platform::write_standard_error(std::string(line) + "\n");
}

namespace {

// Shows the operation as one the user may cancel.
Result<void> allow_cancel(engine::Engine& engine) {
  auto allowed = engine::with_live_status(engine, [](engine::LiveStatus& live) {
    if (auto& operation = live.status.operation) {
      operation->can_cancel = true;
      ++live.status.status_revision;
    }
  });
  if (!allowed) {
    return fail(allowed.error());
  }
  return {};
}

}  // namespace

ScanCatalogSearch::Bound& ScanCatalogSearch::bound(engine::Engine& engine) {
  // Built on first use and rebuilt when another engine asks. The returned reference is used
  // outside the lock and lasts only until such a replacement.
  std::lock_guard lock(mutex_);
  if (!bound_ || bound_->owner != &engine) {
    bound_ = std::make_unique<Bound>(engine, pages_, clocks_, live_inventory_, rules_);
  }
  return *bound_;
}

Result<std::vector<model::CatalogEntrySource>> ScanCatalogSearch::saved_catalog_candidates(
    const model::Inventory& inventory, const model::Settings& settings) {
  // Only the pointer is fetched under the lock; the candidates are read without it, so bound() is
  // not held up. With nothing bound yet the answer is an empty list, not a failure.
  CatalogResolution* resolution = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (bound_) resolution = &bound_->resolution;
  }
  if (resolution == nullptr) return std::vector<model::CatalogEntrySource>{};
  return resolution->saved_catalog_candidates(inventory, settings);
}

Result<std::string> resolve_catalog_candidates_op(engine::Engine& engine, CatalogResolution& resolution,
                                                  bool confirmed) {
  if (!confirmed) {
    return fail(kConfirmResolutionText);
  }
  // Nothing begins without the confirmation. Once begun, each return goes through finish, so that
  // a failure closes the operation too.
  auto operation = engine::RunningOperation::begin(engine, kResolutionOperationKind, kResolutionLabel);
  if (!operation) {
    return fail(operation.error());
  }
  if (auto shown = allow_cancel(engine); !shown) {
    return operation->finish(Result<std::string>(fail(shown.error())));
  }
  auto batch = resolution.resolve_candidates();
  if (!batch) {
    return operation->finish(Result<std::string>(fail(batch.error())));
  }
  return operation->finish(Result<std::string>(catalog_readers::write_resolution_status(*batch)));
}

}  // namespace quillet::catalog_web
