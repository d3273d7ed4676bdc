/*
 * Writes a finished live scan to a protected file and reads it back. Saving copies what it needs
 * from the engine state, builds a model::Saved, serialises and protects it, and writes the result;
 * loading goes the opposite way and feeds the summary and the restore view. store_last_scan holds
 * the operation gate throughout but takes the state lock separately for reading and for writing. A
 * failed save reports an error, while a file that cannot be read gives an empty optional.
 */
#include "engine/last_scan_store.h"

#include <algorithm>
#include <iterator>

#include "candidates/update_identity.h"
#include "engine/engine_state.h"
#include "platform/state_file.h"

namespace quillet::engine {
namespace {

// Saving and loading both take the name from here, so they agree on the file. The user key keeps
// stores with different keys apart within one folder.
std::string saved_scan_file(const LastScanStore& store) {
  return std::string(model::kSavedScanFilePrefix) + store.user_key + std::string(model::kSavedScanFileSuffix);
}

// What a save reads of the live state: the offers' entries and, for the catalog
// entries, the inventory and settings they were chosen against.
struct LiveScan {
  model::Inventory inventory{};
  model::Settings settings{};
  std::vector<model::Entry> entries{};
};

// The live state now, or the code word that says why it cannot be saved.
Result<LiveScan> read_live_scan(Engine& engine) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  const EngineState& current = **state;
  const model::EngineStatus& live = current.live_status;
  // Both optionals are dereferenced further down, so this test must come first.
  if (!live.inventory || !live.search) return fail(std::string(kLastScanChanged));
  // A completed scan whose stage is not Results still counts as incomplete.
  if (!live.scan_progress || live.scan_progress->state != model::ScanState::Completed ||
      live.scan_progress->stage != model::ScanStage::Results) {
    return fail(std::string(kLastScanIncomplete));
  }
  // The predicate refers to the locked state, so it may be used only while state is held, as in
  // the call below.
  const auto is_excluded = [&](const model::Update& update) {
    return std::any_of(
        current.settings.ignored_updates.begin(), current.settings.ignored_updates.end(),
        [&](const model::UpdateExclusion& exclusion) { return candidates::same_update(exclusion, update); });
  };
  auto entries = model::select_update_entries(live.search->updates, *live.inventory, current.settings, is_excluded,
                                              engine.uuids());
  if (!entries) return std::unexpected(entries.error());
  // Inventory and settings are copied because the lock ends with this function and the caller goes
  // on using them.
  return LiveScan{.inventory = *live.inventory, .settings = current.settings, .entries = std::move(*entries)};
}

Result<model::Saved> saved_from_live_state(Engine& engine, HardwareCatalogSearch& catalog, bool includes_catalog) {
  auto live = read_live_scan(engine);
  if (!live) return std::unexpected(live.error());
  if (includes_catalog) {
    // The operation gate keeps the live state as read while the catalog, which
    // takes the state lock itself, is asked. A catalog state that cannot be read
    // adds no entry, as an unfinished one does, and the save goes on.
    auto candidates = catalog.saved_catalog_candidates(live->inventory, live->settings);
    if (candidates && !candidates->empty()) {
      auto catalog_entries = model::make_catalog_entries(std::move(*candidates), engine.uuids());
      // Unlike candidates that cannot be read, entries that cannot be built stop the save.
      if (!catalog_entries) return std::unexpected(catalog_entries.error());
      std::ranges::move(*catalog_entries, std::back_inserter(live->entries));
    }
  }
  // The flag is passed as the caller asked for it, even when the catalog added no entry.
  return model::make_saved(live->inventory, includes_catalog, std::move(live->entries), engine.uuids());
}

}  // namespace

Result<std::string> protect_saved_scan(platform::DataProtection& protection, std::string_view bytes,
                                       ProtectionDirection direction) {
  // The limit applies in both directions: to the plain text when protecting and to the stored blob
  // when unprotecting.
  if (bytes.size() > kMaxProtectedInputBytes) return fail(std::string(kSavedScanTooLargeForProtectionText));
  auto changed = direction == ProtectionDirection::Protect ? protection.protect(bytes) : protection.unprotect(bytes);
  // An empty result counts as a failure, and the platform's own error is replaced by one fixed
  // text.
  if (!changed || changed->empty()) return fail(std::string(kSavedScanProtectionText));
  return changed;
}

Result<model::Summary> store_last_scan(Engine& engine, const LastScanStore& store, HardwareCatalogSearch& catalog,
                                       bool includes_catalog) {
  // The gate is tried and not waited for, so a save during another operation ends as busy. The
  // hold lasts until this function returns.
  auto hold = engine.try_take_operation_gate();
  if (!hold) return fail(ErrorKind::busy, kOperationRunningText);
  auto saved = saved_from_live_state(engine, catalog, includes_catalog);
  if (!saved) return std::unexpected(saved.error());
  auto text = model::write_saved_within_limit(*saved);
  if (!text) return std::unexpected(text.error());
  auto blob = protect_saved_scan(store.protection, *text, ProtectionDirection::Protect);
  if (!blob) return std::unexpected(blob.error());
  // Protection can change the size, so the blob is measured again after the text's own limit.
  // Loading reads with this same maximum, and a larger file could not be restored.
  if (blob->size() > model::kMaxSavedScanFileBytes) return fail(std::string(kLastScanUnavailable));
  {
    // Held across the write, so that no other state change interleaves with it.
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    auto written = platform::write_state_file(engine.app_data_dir(), saved_scan_file(store), *blob, /*flush=*/true,
                                              engine.uuids());
    // The summary is returned only if durable_outcome accepts the result of the write.
    if (auto durable = platform::durable_outcome(written); !durable) return std::unexpected(durable.error());
  }
  return saved->summary;
}

std::optional<model::Saved> load_saved_scan(Engine& engine, const LastScanStore& store) {
  auto blob = platform::read_state_file(engine.app_data_dir() / saved_scan_file(store), model::kMaxSavedScanFileBytes);
  if (!blob) return std::nullopt;
  // A failure to unprotect is not handled here; the whole Result goes to restorable_saved, which
  // decides whether there is a scan to restore.
  return model::restorable_saved(protect_saved_scan(store.protection, *blob, ProtectionDirection::Unprotect));
}

std::optional<model::Summary> summarize_saved_last_scan(Engine& engine, const LastScanStore& store) {
  // Nothing is cached: each call reads and unprotects the whole file, even for the summary alone.
  auto saved = load_saved_scan(engine, store);
  if (!saved) return std::nullopt;
  return std::move(saved->summary);
}

std::optional<model::LastScanRestore> read_saved_last_scan(Engine& engine, const LastScanStore& store) {
  auto saved = load_saved_scan(engine, store);
  if (!saved) return std::nullopt;
  return model::make_last_scan_restore(*saved);
}

}  // namespace quillet::engine
