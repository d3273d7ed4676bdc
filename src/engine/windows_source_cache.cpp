/*
 * Decides whether a scan may use the Windows Update answer from the local database or has to
 * search online. A scan reads the record first, then hands it over together with the result of its
 * search. The record must match the time, the service, the inventory and the offers; otherwise a
 * second search runs online and its fingerprints become the new record.
 */
#include "engine/windows_source_cache.h"

#include "json/record.h"
#include "platform/state_file.h"

namespace quillet::engine {
namespace {

Result<model::WindowsSearch> search_online(Engine& engine, WindowsScanServices& windows) {
  return windows.search_windows_update_source(std::nullopt, &engine.cancel_flag());
}

Result<bool> vouches_for(Engine& engine, const model::SyncReceipt& record, const model::WindowsSearch& answer,
                         const std::string& inventory_fingerprint) {
  auto offers = model::offers_fingerprint(answer.updates);
  if (!offers) return std::unexpected(std::move(offers.error()));
  // The age is judged again here, because a record that was usable when it was read may have
  // expired while the search ran.
  return model::sync_receipt_is_usable(record, engine.clock().now_unix_seconds()) &&
         answer.service.size() == model::kServiceKeyLength && answer.service == record.service &&
         record.inventory == inventory_fingerprint && record.offers == *offers;
}

}  // namespace

std::optional<model::SyncReceipt> read_windows_source_cache(Engine& engine) {
  auto bytes = platform::read_state_file(engine.app_data_dir() / model::kWindowsSourceCacheFile,
                                         model::kWindowsSourceCacheMaxBytes);
  // Every failure becomes an absent record, so a damaged file never stops a scan.
  if (!bytes) return std::nullopt;
  auto record = json::read<model::SyncReceipt>(*bytes);
  if (!record || !model::sync_receipt_is_usable(*record, engine.clock().now_unix_seconds())) return std::nullopt;
  return std::move(*record);
}

Result<WindowsSourceAnswer> write_windows_source_cache(Engine& engine, WindowsScanServices& windows,
                                                       Result<model::WindowsSearch> answer,
                                                       const std::optional<model::SyncReceipt>& record,
                                                       const model::Inventory& inventory) {
  // Both outcomes need this fingerprint, so it is computed before a second search could be spent
  // in vain.
  auto fingerprint = model::inventory_fingerprint(inventory);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  if (!answer) {
    // Without a record the failure is final and no second search is made.
    if (!record) return std::unexpected(std::move(answer.error()));
    // The failed search was the one on the local database; the online one may still answer.
    answer = search_online(engine, windows);
    if (!answer) return std::unexpected(std::move(answer.error()));
  }
  if (answer->local_database) {
    if (record) {
      auto vouched = vouches_for(engine, *record, *answer, *fingerprint);
      if (!vouched) return std::unexpected(std::move(vouched.error()));
      // This path leaves the file alone and reports the record's own time, so local answers never
      // extend the window: after an online check at 12:00, a local answer at 12:10 does not move
      // the expiry at about 12:15.
      if (*vouched) {
        return WindowsSourceAnswer{
            .offers = std::move(answer->updates), .recent_database = true, .checked_at = record->checked_at};
      }
    }
    answer = search_online(engine, windows);
    if (!answer) return std::unexpected(std::move(answer.error()));
  }
  // The time is taken after the search has finished, so a slow search does not use up the record's
  // window.
  const std::uint64_t now = engine.clock().now_unix_seconds();
  // The offers must be fingerprinted before they are moved into the answer below.
  auto offers = model::offers_fingerprint(answer->updates);
  if (!offers) return std::unexpected(std::move(offers.error()));
  const model::SyncReceipt receipt{.checked_at = now,
                                   .inventory = std::move(*fingerprint),
                                   .offers = std::move(*offers),
                                   .service = answer->service};
  // A cache that cannot be written only costs the next scan an online search.
  (void)platform::write_state_file(engine.app_data_dir(), model::kWindowsSourceCacheFile, json::write(receipt),
                                   /*flush=*/false);
  return WindowsSourceAnswer{.offers = std::move(answer->updates), .recent_database = false, .checked_at = 0};
}

}  // namespace quillet::engine
