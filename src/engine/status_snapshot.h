#pragma once

// The status snapshot that operations take before they act, the freshness of the
// last search, and the checks that keep operations off old evidence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/lifecycle_request_rules.h"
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

bool ascii_caseless_equal(std::string_view left, std::string_view right);

}  // namespace quillet::engine
