#pragma once

// The status snapshot that operations take before they act, the freshness of the
// last search, and the checks that keep operations off old evidence and keep
// unsound requests away from the lifecycle script.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/lifecycle_messages.h"
#include "model/scan/settings.h"
#include "model/scan/status_snapshot.h"
#include "model/scan/update_search.h"

namespace quillet::engine {

inline constexpr std::string_view kSourceNotRecentText =
    "This update source has not completed a recent check. Check sources again before preparing or executing the "
    "selection.";
inline constexpr std::string_view kCatalogPackageChangedText =
    "The catalog package changed after the update search. Search again before downloading.";

inline constexpr std::string_view kUpdateCountText = "Select between one and twenty driver updates.";
inline constexpr std::string_view kPreviewLicenseText = "A preview cannot accept a license agreement.";
inline constexpr std::string_view kBindingDigestText =
    "A protected operation requires the reviewed device-binding digest.";
inline constexpr std::string_view kRecoveryListingText = "Recovery listing cannot request updates or accept a license.";
inline constexpr std::string_view kReadOnlyAuthorityText = "Read-only operations cannot supply installation authority.";
inline constexpr std::string_view kWindowsUpdateOnlyText = "Only Windows Update driver identities are accepted.";
inline constexpr std::string_view kInvalidUpdateIdentityText = "Invalid update identity.";
inline constexpr std::string_view kInvalidRevisionText = "Invalid update revision.";
inline constexpr std::string_view kNonCanonicalRevisionText = "The update revision must be canonical.";
inline constexpr std::string_view kRepeatedUpdateText = "The same driver update cannot appear twice in a request.";

inline constexpr std::size_t kMaxRequestUpdates = 20;
inline constexpr std::size_t kMaxUpdateKeyBytes = 50;
inline constexpr std::size_t kBindingDigestCharacters = 64;

// The package that the catalog resolved for a searched offer.
struct ResolvedCatalogPackage {
  std::string version{};
  std::uint64_t size_bytes = 0;
  std::string provider{};
  std::string sha256{};
};

// The snapshot at the engine clock's current time.
Result<model::EngineStatus> current_status(Engine& engine);

// The live status as a snapshot shows it at `now`: the freshness of its search, a
// restart observation that is no longer current shown as unknown, and each
// offered update that an exclusion denotes marked ignored.
model::EngineStatus build_status_snapshot(const model::EngineStatus& live,
                                          const std::vector<model::UpdateExclusion>& exclusions, std::uint64_t now);

model::UpdateFreshness assess_update_freshness(const std::optional<model::UpdateSearch>& search, std::uint64_t now);

Result<void> check_source_freshness(const model::UpdateSearch& search, std::string_view source_id, std::uint64_t now);

Result<void> check_catalog_package_unchanged(const model::Update& offer, const ResolvedCatalogPackage& package);

Result<void> validate_lifecycle_request(const model::LifecycleRequest& request);

bool ascii_caseless_equal(std::string_view left, std::string_view right);

}  // namespace quillet::engine
