#pragma once

// The recheck of a Windows Update offer kept in the saved last scan. A saved
// offer is not trusted on its own: Windows is asked again for that one update
// while a fresh inventory is taken, and only an answer that confirms the offer
// in every point becomes a download-only review plan, kept for the Windows
// Update download step.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/protected_operation_services.h"
#include "engine/scan_services.h"
#include "model/operations/lifecycle_messages.h"
#include "model/operations/plan_results.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "model/scan/update_search.h"

namespace quillet::engine {

inline constexpr std::string_view kRecheckLabel = "Rechecking the saved Windows Update offer";
inline constexpr std::string_view kInventoryCheckFailedText = "The device inventory check failed.";
inline constexpr std::string_view kRecheckBackupPolicy = "Windows Update downloads the reviewed driver into its cache.";
inline constexpr std::uint64_t kRecheckPlanLifetimeSeconds = 600;
// A licence text longer than this is not shown for acceptance.
inline constexpr std::size_t kMaxLicenseTextUtf16Units = 65'536;

// The Windows services a recheck asks.
struct RecheckServices {
  LifecycleRunner& lifecycle;
  WindowsScanServices& windows;
};

// Windows' answer to the recheck request and the inventory taken beside it.
struct RecheckAnswer {
  model::LifecycleResponse response{};
  model::Inventory inventory{};
};

// The same devices: both non-empty, of one length and equal after ASCII
// lower-casing and sorting; a repeated identifier counts each time.
bool same_device_set(std::vector<std::string> first, std::vector<std::string> second);

// A saved offer that still has its Windows identity, targets no ignored device
// and is denoted by no exclusion; otherwise LAST_SCAN_CHANGED.
Result<void> check_saved_offer_eligible(const model::Update& offer, const model::Settings& settings);

// The lifecycle request on the calling thread and the inventory on a scoped
// thread beside it; both end before the answer.
Result<RecheckAnswer> run_recheck_with_inventory(const RecheckServices& services,
                                                 const model::LifecycleRequest& request);

// The download-only review plan of a saved offer that Windows confirmed, kept
// in the engine for the Windows Update download step (and not among the plans
// that execute_plan takes).
Result<model::UpdatePlan> recheck_saved_windows_scan(Engine& engine, const RecheckServices& services,
                                                     const model::Update& offer);

}  // namespace quillet::engine
