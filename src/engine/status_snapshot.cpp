/*
 * Builds the status that callers see from the live status and judges whether a search result is
 * still good enough to act on. current_status holds the state lock while build_status_snapshot
 * derives a separate copy from the live status, the saved exclusions and the clock. The other
 * checks work only on their arguments, so the caller supplies the time or the resolved package.
 */
#include "engine/status_snapshot.h"

#include <algorithm>

#include "base/ascii.h"
#include "candidates/update_identity.h"
#include "engine/engine_state.h"

namespace quillet::engine {
namespace {

// A time of 0 counts as never checked, and a time ahead of `now` is refused before the unsigned
// subtraction could wrap. An age of exactly kFreshnessSeconds is already too old.
bool is_recent(std::uint64_t checked_at, std::uint64_t now) {
  return checked_at >= 1 && checked_at <= now && now - checked_at < model::kFreshnessSeconds;
}

}  // namespace

Result<model::EngineStatus> current_status(Engine& engine) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  return build_status_snapshot((*state)->live_status, (*state)->settings.ignored_updates,
                               engine.clock().now_unix_seconds());
}

model::EngineStatus build_status_snapshot(const model::EngineStatus& live,
                                          const std::vector<model::UpdateExclusion>& exclusions, std::uint64_t now) {
  // Everything below changes this copy, so the ignored marks never reach the live search.
  model::EngineStatus snapshot = live;
  snapshot.update_freshness = assess_update_freshness(snapshot.search, now);
  snapshot.restart_status = model::reported_restart_status(snapshot.restart_status, now);
  if (snapshot.search) {
    for (model::Update& update : snapshot.search->updates) {
      if (std::any_of(exclusions.begin(), exclusions.end(), [&](const model::UpdateExclusion& exclusion) {
            return candidates::same_update(exclusion, update);
          })) {
        update.ignored = true;
      }
    }
  }
  return snapshot;
}

model::UpdateFreshness assess_update_freshness(const std::optional<model::UpdateSearch>& search, std::uint64_t now) {
  return model::compute_update_freshness(search ? &*search : nullptr, now);
}

Result<void> check_source_freshness(const model::UpdateSearch& search, std::string_view source_id, std::uint64_t now) {
  const auto count = std::count_if(search.sources.begin(), search.sources.end(),
                                   [&](const model::SourceStatus& source) { return source.id == source_id; });
  const auto source = std::find_if(search.sources.begin(), search.sources.end(),
                                   [&](const model::SourceStatus& each) { return each.id == source_id; });
  // A count of exactly one also proves that `source` is not the end iterator before it is read. A
  // source id listed twice is refused instead of trusting the first entry.
  if (count != 1 || source->status != model::source_status::kChecked || !is_recent(source->checked_at, now)) {
    return fail(std::string(kSourceNotRecentText));
  }
  return {};
}

Result<void> check_catalog_package_unchanged(const model::Update& offer, const ResolvedCatalogPackage& package) {
  // An offer without a version or a SHA-256 counts as changed. The digests are compared without
  // regard to letter case.
  const bool unchanged = offer.version && *offer.version == package.version && offer.size_bytes == package.size_bytes &&
                         offer.provider == package.provider && offer.package_sha256 &&
                         ascii_caseless_equal(*offer.package_sha256, package.sha256);
  if (!unchanged) return fail(std::string(kCatalogPackageChangedText));
  return {};
}

bool ascii_caseless_equal(std::string_view left, std::string_view right) {
  return base::equal_ignore_ascii_case(left, right);
}

}  // namespace quillet::engine
