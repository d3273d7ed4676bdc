/*
 * Checks whether a manufacturer-catalog offer of the current search may be fetched, and ends with
 * an error in every case. The checks run from the identifier's form through the search's presence
 * and freshness to the offer itself and its exclusion, so the caller gets the text of the first
 * that fails. The step takes no operation gate; stage_package_download wraps it in an operation
 * for callers that do not hold one.
 */
#include "engine/catalog_package_step.h"

#include <algorithm>

#include "engine/catalog_feed_operations.h"
#include "engine/engine_state.h"
#include "engine/status_snapshot.h"
#include "model/scan/history.h"

namespace quillet::engine {
namespace {

bool is_package_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// The prefix is compared case-sensitively. With its 4 characters an identifier is 5 to 100
// characters long; "oem:" alone has an empty name and fails the minimum.
bool is_catalog_package_id(std::string_view id) {
  if (!id.starts_with(kCatalogPackagePrefix)) return false;
  const std::string_view name = id.substr(kCatalogPackagePrefix.size());
  return name.size() >= kMinCatalogPackageNameChars && name.size() <= kMaxCatalogPackageNameChars &&
         std::ranges::all_of(name, is_package_name_char);
}

// An entry with the right identifier that cannot be downloaded is passed over, and a later one
// with the same identifier can still match. The answer is a copy, so it does not depend on the
// search staying alive.
std::optional<model::Update> find_downloadable_update(const model::UpdateSearch& search, std::string_view id) {
  const auto found = std::ranges::find_if(
      search.updates, [&](const model::Update& update) { return update.id == id && update.can_download; });
  if (found == search.updates.end()) return std::nullopt;
  return *found;
}

Result<std::string> stage_manufacturer_catalog_package(Engine& engine, std::string_view id) {
  if (!is_catalog_package_id(id)) return fail(kPackageIdUnsupportedText);
  auto snapshot = current_status(engine);
  if (!snapshot) return fail(snapshot.error());
  if (!snapshot->search) return fail(kSelectCurrentCatalogResultText);
  if (auto fresh = check_source_freshness(*snapshot->search, model::update_source::kManufacturerCatalog,
                                          engine.clock().now_unix_seconds());
      !fresh) {
    return fail(fresh.error());
  }
  const std::optional<model::Update> update = find_downloadable_update(*snapshot->search, id);
  // An identifier that is absent and one that cannot be downloaded get the same text as a missing
  // search.
  if (!update) return fail(kSelectCurrentCatalogResultText);
  if (update->ignored) return fail(kUpdateExcludedText);
  if (auto catalog = manufacturer_catalog_unavailable_error(); !catalog) return fail(catalog.error());
  // A build that carries a manufacturer catalog downloads and verifies the package here.
  return fail(manufacturer_catalog_unavailable_text());
}

Result<std::string> stage_package_download(Engine& engine, std::string_view id) {
  auto running = RunningOperation::begin(engine, model::history_kind::kDownload, kStagePackageLabel);
  if (!running) return fail(running.error());
  // This must follow begin, because offer_cancelling does nothing while no operation is in the
  // live status.
  offer_cancelling(engine);
  // The frame keeps a failure as `live_status.last_error` first and ignores a
  // history that cannot take it, so the step's own text is what the caller sees.
  return running->finish(stage_manufacturer_catalog_package(engine, id));
}

}  // namespace quillet::engine
