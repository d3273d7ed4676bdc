/*
 * Asks Windows again about one saved offer and turns a matching answer into a plan marked as not
 * installable. recheck_saved_windows_scan wraps review_saved_offer in a running operation; that
 * function checks the offer against the settings, sends a Prepare request while an inventory is
 * collected on another thread, and compares both answers with the offer. One settings snapshot
 * serves the eligibility checks before and after the request. The finished plan is returned and
 * also stored, with the rewritten offer, as windows_update_result under the operation state lock.
 */
#include "engine/last_scan_recheck.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/saturating.h"
#include "base/scoped_task.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "candidates/update_identity.h"
#include "engine/binding_digest.h"
#include "engine/engine_state.h"
#include "engine/last_scan_store.h"
#include "engine/lifecycle_request_rules.h"
#include "engine/plan_creation.h"
#include "engine/scan_report.h"
#include "engine/settings_operations.h"
#include "model/scan/history.h"
#include "model/scan/saved_scan.h"

namespace quillet::engine {
namespace {

// The lifecycle script's words for a prepared request, its one offered update and a failed request.
constexpr std::string_view kRecheckPreparedStatus = "prepared";
constexpr std::string_view kRecheckAvailableStatus = "available";
constexpr std::string_view kRecheckFailedStatus = "failed";

// A licence the user can accept here: already accepted, or shown whole.
bool license_can_be_shown(const model::LifecycleUpdate& update) {
  // Terms that were accepted earlier pass without a look at their text. Otherwise the length is
  // counted in UTF-16 units, where a character above U+FFFF takes two, so 32,768 such characters
  // just fit the limit of 65,536.
  if (update.eula_accepted) return true;
  return update.eula_text && !base::trim_white_space(*update.eula_text).empty() &&
         base::count_utf16_units(*update.eula_text) <= kMaxLicenseTextUtf16Units;
}

// Windows' one update for the offer, confirmed in identity, hardware, provider, devices and licence.
const model::LifecycleUpdate* confirmed_update(const model::LifecycleResponse& response, const model::Update& offer) {
  // The returned pointer leads into response, so it can be used only while that response lives and
  // its updates are unchanged.
  if (response.status != kRecheckPreparedStatus || response.updates.size() != 1) return nullptr;
  const model::LifecycleUpdate& update = response.updates.front();
  // An offer without a hardware ID cannot be confirmed; the test for it stands before the
  // dereference. Title and version are not compared.
  const bool confirmed = update.status == kRecheckAvailableStatus &&
                         base::equal_ignore_ascii_case(update.id, offer.id) && offer.hardware_id &&
                         base::equal_ignore_ascii_case(update.hardware_id, *offer.hardware_id) &&
                         base::equal_ignore_ascii_case(update.provider, offer.provider) &&
                         same_device_set(update.device_ids, offer.device_ids) && license_can_be_shown(update);
  return confirmed ? &update : nullptr;
}

// The names of the inventory's present devices that Windows confirmed, in inventory order.
std::vector<std::string> confirmed_device_names(const model::Inventory& inventory,
                                                const std::vector<std::string>& device_ids) {
  std::vector<std::string> names;
  for (const model::Device& device : inventory.devices) {
    // A confirmed identifier without a present device adds no name, so this list can be shorter
    // than device_ids.
    if (device.present && std::ranges::find(device_ids, device.id) != device_ids.end()) names.push_back(device.name);
  }
  return names;
}

Result<model::UpdatePlan> review_saved_offer(Engine& engine, const RecheckServices& services,
                                             const model::Update& offer) {
  auto settings = snapshot_settings(engine);
  if (!settings) return fail(settings.error());
  // An ignored or excluded offer is refused here, before Windows is asked.
  if (auto eligible = check_saved_offer_eligible(offer, *settings); !eligible) return fail(eligible.error());

  auto operation_id = engine.uuids().next_v4();
  if (!operation_id) return fail(operation_id.error());
  const model::LifecycleRequest request{
      .operation_id = std::move(*operation_id), .action = model::LifecycleAction::Prepare, .update_ids = {offer.id}};
  // The request is validated before either the lifecycle call or the inventory thread starts.
  if (auto valid = validate_lifecycle_request(request); !valid) return fail(valid.error());

  auto answer = run_recheck_with_inventory(services, request);
  if (!answer) return fail(answer.error());
  const model::LifecycleResponse& response = answer->response;
  // The answer must repeat this request's identifier and action; one that does not cannot confirm
  // the offer.
  if (response.operation_id != request.operation_id || response.action != model::LifecycleAction::Prepare) {
    return fail(kLastScanChanged);
  }
  // Tested before the comparison, so that the response's own message is reported; confirmed_update
  // would turn a failed status into the general code word.
  if (response.status == kRecheckFailedStatus) return fail(response.message);
  const model::LifecycleUpdate* confirmed = confirmed_update(response, offer);
  if (confirmed == nullptr) return fail(kLastScanChanged);

  // The offer matched against the devices present now must still be downloadable for the same devices.
  std::vector<model::Update> rewritten{offer};
  // The text is applied to a copy. The plan below still takes its identifier, version and source
  // from the offer as passed in, while the copy goes into the engine state.
  windows_update_finding_text(answer->inventory, rewritten);
  // The second check is needed because the rewritten device list can differ from the saved one and
  // may now name an ignored device.
  if (!check_saved_offer_eligible(rewritten.front(), *settings) ||
      !same_device_set(rewritten.front().device_ids, confirmed->device_ids)) {
    return fail(kLastScanChanged);
  }

  auto digest = device_binding_digest(response.updates);
  if (!digest) return fail(digest.error());
  auto plan_id = engine.uuids().next_v4();
  if (!plan_id) return fail(plan_id.error());
  // One clock reading serves both times: created at 1000, the plan expires at 1600. The saturating
  // addition keeps a clock near the type's maximum from wrapping round to an expiry in the past.
  const std::uint64_t now = engine.clock().now_unix_seconds();
  // Title, size and devices come from the confirmed update. The terms are passed on when not yet
  // accepted, which later makes the review require a licence answer, and can_install stays false
  // because same_catalog_offer refuses a plan that can be installed.
  model::UpdatePlan plan{
      .id = std::move(*plan_id),
      .created_at = now,
      .expires_at = base::saturating_add(now, kRecheckPlanLifetimeSeconds),
      .updates = {model::PlanUpdate{
          .id = offer.id,
          .name = confirmed->title,
          .device_names = confirmed_device_names(answer->inventory, confirmed->device_ids),
          .current_version = recorded_current_version(confirmed->before_state, confirmed->device_ids),
          .target_version = offer.version,
          .source = offer.source,
          .can_install = false,
          .eula_text = confirmed->eula_accepted ? std::nullopt : confirmed->eula_text,
          .size_bytes = confirmed->size_bytes,
          .device_ids = confirmed->device_ids,
      }},
      .requires_admin = true,
      .backup_policy = std::string(kRecheckBackupPolicy),
      .binding_hash = std::move(*digest),
  };
  {
    // Stored last, so a failure above leaves an earlier windows_update_result untouched. The plan
    // is copied into the state because it is also the answer.
    auto state = lock_operation_state(engine);
    if (!state) return fail(state.error());
    (*state)->windows_update_result = WindowsUpdateResult{.plan = plan, .offer = std::move(rewritten.front())};
  }
  return plan;
}

}  // namespace

bool same_device_set(std::vector<std::string> first, std::vector<std::string> second) {
  if (first.empty() || first.size() != second.size()) return false;
  // Lower-casing must come before sorting, as ASCII puts capitals first. Sorted first, {"a","B"}
  // would end as {"b","a"} but {"A","b"} as {"a","b"}, and the same devices would compare as
  // different.
  std::ranges::transform(first, first.begin(), [](const std::string& each) { return base::ascii_lower(each); });
  std::ranges::transform(second, second.begin(), [](const std::string& each) { return base::ascii_lower(each); });
  std::ranges::sort(first);
  std::ranges::sort(second);
  return first == second;
}

Result<void> check_saved_offer_eligible(const model::Update& offer, const model::Settings& settings) {
  // One ignored device is enough to refuse the whole offer, even when its other devices are not
  // ignored.
  const bool ignored_device = std::ranges::any_of(offer.device_ids, [&](const std::string& device) {
    return std::ranges::any_of(settings.ignored_devices, [&](const std::string& ignored) {
      return base::equal_ignore_ascii_case(device, ignored);
    });
  });
  const bool excluded = std::ranges::any_of(settings.ignored_updates, [&](const model::UpdateExclusion& exclusion) {
    return candidates::same_update(exclusion, offer);
  });
  // The three causes share one code word, so the caller cannot tell them apart.
  if (!model::has_windows_identity(offer) || ignored_device || excluded) return fail(kLastScanChanged);
  return {};
}

Result<RecheckAnswer> run_recheck_with_inventory(const RecheckServices& services,
                                                 const model::LifecycleRequest& request) {
  // Nothing sets this flag: the recheck's inventory is not cancelled.
  std::atomic<bool> never_cancelled{false};
  // The task holds the address of never_cancelled. The flag is declared first because locals are
  // destroyed in reverse order, so it outlives the task.
  base::ScopedTask<Result<model::Inventory>> inventory_task(
      [&] { return services.windows.collect_device_inventory(&never_cancelled); });
  auto response = services.lifecycle.run_lifecycle_request(request);
  // Joined before the response is examined, so a failed request does not return while the
  // collection is still running.
  std::optional<Result<model::Inventory>> inventory = inventory_task.join();
  // When both fail, the request's error is the one reported.
  if (!response) return fail(response.error());
  // An empty optional means the task gave no result at all; a collection that ran and failed
  // carries its own error, passed on below.
  if (!inventory) return fail(kInventoryCheckFailedText);
  if (!*inventory) return fail(inventory->error());
  return RecheckAnswer{.response = std::move(*response), .inventory = std::move(**inventory)};
}

Result<model::UpdatePlan> recheck_saved_windows_scan(Engine& engine, const RecheckServices& services,
                                                     const model::Update& offer) {
  // If the operation cannot begin, the function returns before Windows is asked.
  auto running = RunningOperation::begin(engine, model::history_kind::kPrepare, kRecheckLabel);
  if (!running) return fail(running.error());
  // The frame clears the running operation, keeps the failure as
  // `live_status.last_error` and records it in the activity history, whose own
  // failure does not replace it.
  return running->finish(review_saved_offer(engine, services, offer));
}

}  // namespace quillet::engine
