#include "engine/status_snapshot.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "candidates/update_identity.h"
#include "hardware_queries/target_matching.h"
#include "model/operations/operation_identity.h"

namespace quillet::engine {
namespace {

using model::LifecycleAction;

constexpr std::string_view kWindowsUpdatePrefix = "wu:";

bool is_recent(std::uint64_t checked_at, std::uint64_t now) {
  return checked_at >= 1 && checked_at <= now && now - checked_at < model::kFreshnessSeconds;
}

// The identity of one update key for the repeat check: the UUID in lower case and
// the revision's value.
Result<std::pair<std::string, std::uint32_t>> read_update_key(std::string_view key) {
  if (!hardware_queries::parse_windows_update_key(key) || key.size() > kMaxUpdateKeyBytes) {
    return fail(std::string(kWindowsUpdateOnlyText));
  }
  const std::string_view rest = key.substr(kWindowsUpdatePrefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return fail(std::string(kInvalidUpdateIdentityText));
  const std::string_view revision = rest.substr(colon + 1);
  const bool digits_only =
      !revision.empty() && std::all_of(revision.begin(), revision.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::uint32_t value = 0;
  const std::string_view digits = revision.starts_with('+') ? revision.substr(1) : revision;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    return fail(std::string(kInvalidRevisionText));
  }
  if (!digits_only || (revision.size() > 1 && revision.front() == '0')) {
    return fail(std::string(kNonCanonicalRevisionText));
  }
  return std::pair{base::ascii_lower(rest.substr(0, colon)), value};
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
  if (count != 1 || source->status != model::source_status::kChecked || !is_recent(source->checked_at, now)) {
    return fail(std::string(kSourceNotRecentText));
  }
  return {};
}

Result<void> check_catalog_package_unchanged(const model::Update& offer, const ResolvedCatalogPackage& package) {
  const bool unchanged = offer.version && *offer.version == package.version && offer.size_bytes == package.size_bytes &&
                         offer.provider == package.provider && offer.package_sha256 &&
                         ascii_caseless_equal(*offer.package_sha256, package.sha256);
  if (!unchanged) return fail(std::string(kCatalogPackageChangedText));
  return {};
}

Result<void> validate_lifecycle_request(const model::LifecycleRequest& request) {
  if (auto identity = model::check_operation_identity(request.operation_id); !identity) return identity;
  const LifecycleAction action = request.action;
  const bool changing = action == LifecycleAction::Download || action == LifecycleAction::Install;
  const bool listing = action == LifecycleAction::RecoveryList || action == LifecycleAction::ReadResult;
  if (changing || action == LifecycleAction::Prepare) {
    if (request.update_ids.empty() || request.update_ids.size() > kMaxRequestUpdates) {
      return fail(std::string(kUpdateCountText));
    }
    if (action == LifecycleAction::Prepare && request.accept_eula) return fail(std::string(kPreviewLicenseText));
    if (changing && !(request.expected_binding_hash &&
                      base::is_lower_hex(*request.expected_binding_hash, kBindingDigestCharacters))) {
      return fail(std::string(kBindingDigestText));
    }
  }
  if (listing && (!request.update_ids.empty() || request.accept_eula)) return fail(std::string(kRecoveryListingText));
  if (!changing && request.expected_binding_hash) return fail(std::string(kReadOnlyAuthorityText));
  std::set<std::pair<std::string, std::uint32_t>> seen;
  for (const std::string& key : request.update_ids) {
    auto identity = read_update_key(key);
    if (!identity) return std::unexpected(identity.error());
    if (!seen.insert(std::move(*identity)).second) return fail(std::string(kRepeatedUpdateText));
  }
  return {};
}

bool ascii_caseless_equal(std::string_view left, std::string_view right) {
  return base::equal_ignore_ascii_case(left, right);
}

}  // namespace quillet::engine
