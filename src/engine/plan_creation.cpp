/*
 * Turns a selection of update identifiers into a stored plan with an expiry time. The selection is
 * first checked against the last search and the settings; then a new device inventory is collected
 * and, for Windows Update, the lifecycle runner prepares the same identifiers. The devices named
 * in that answer replace those of the offer and must all be in the new inventory. The plan enters
 * the engine state only after these checks have passed, so a refused selection adds no plan.
 */
#include "engine/plan_creation.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/scoped_task.h"
#include "base/white_space.h"
#include "candidates/update_identity.h"
#include "engine/binding_digest.h"
#include "engine/engine_state.h"
#include "engine/settings_operations.h"
#include "engine/status_snapshot.h"

namespace quillet::engine {

namespace {

constexpr std::uint64_t kSecondsPerMinute = 60;
constexpr std::uint64_t kMinutesPerHour = 60;

// Stops at the largest value instead of wrapping. A wrapped sum would be a small number, and an
// expiry built from it would look long past.
std::uint64_t saturating_add(std::uint64_t left, std::uint64_t right) {
  return left > std::numeric_limits<std::uint64_t>::max() - right ? std::numeric_limits<std::uint64_t>::max()
                                                                  : left + right;
}

bool lists(const std::vector<std::string>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

Result<void> check_plan_selection(const std::vector<std::string>& ids) {
  // Duplicates show as a difference in size: for "a", "b", "a" the set holds two entries against
  // three in the list, so the selection is refused. The set only views the strings in `ids`.
  const std::set<std::string_view> distinct(ids.begin(), ids.end());
  if (ids.empty() || ids.size() > kMaxPlanUpdates || distinct.size() != ids.size()) {
    return fail(std::string(kSelectionCountText));
  }
  return {};
}

// The first offer of each identifier that can still be downloaded, in selection order.
Result<std::vector<model::Update>> resolve_selection(const model::UpdateSearch& search,
                                                     const std::vector<std::string>& ids) {
  std::vector<model::Update> resolved;
  for (const std::string& id : ids) {
    // An offer that is ignored or cannot be downloaded is passed over, so a later offer with the
    // same identifier can still match. One identifier without a match refuses the whole selection.
    const auto found = std::ranges::find_if(search.updates, [&](const model::Update& update) {
      return update.id == id && update.can_download && !update.ignored;
    });
    if (found == search.updates.end()) return fail(std::string(kNotDownloadableText));
    // The offer is copied because confirm_plan_devices later replaces its device list; the search
    // itself stays unchanged.
    resolved.push_back(*found);
  }
  return resolved;
}

// A plan has one kind: Windows Update offers in any permitted number, or exactly one catalog
// offer. Two catalog offers, or one of each source, are refused. An empty list would count as
// Windows Update here, so check_plan_selection has to run first.
Result<PlanKind> classify_plan(const std::vector<model::Update>& updates) {
  if (std::ranges::all_of(
          updates, [](const model::Update& update) { return update.source == model::update_source::kWindowsUpdate; })) {
    return PlanKind::WindowsUpdate;
  }
  if (updates.size() == 1 && updates.front().source == model::update_source::kManufacturerCatalog)
    return PlanKind::ManufacturerCatalog;
  return fail(std::string(kMixedPlanText));
}

Result<void> check_selected_update(const model::Update& update, const model::UpdateSearch& search,
                                   const model::Settings& settings, std::uint64_t now) {
  auto fresh = check_source_freshness(search, update.source, now);
  if (!fresh) return fresh;
  // One device that is not ignored is enough at this stage: an offer for devices A and B passes
  // when only A is ignored. For Windows Update, confirm_plan_devices is stricter and refuses when
  // any confirmed device is ignored. An offer without devices is refused even when nothing is
  // ignored.
  const bool eligible =
      !update.device_ids.empty() &&
      (settings.ignored_devices.empty() || std::ranges::any_of(update.device_ids, [&](const std::string& device) {
         return !lists(settings.ignored_devices, device);
       }));
  if (!eligible) return fail(std::string(kIneligibleDevicesText));
  return {};
}

// The earliest time at which a selected source's check stops being evidence.
Result<std::uint64_t> evidence_expiry(const std::vector<model::Update>& updates, const model::UpdateSearch& search) {
  std::optional<std::uint64_t> expiry;
  for (const model::Update& update : updates) {
    const auto source = std::ranges::find(search.sources, update.source, &model::SourceStatus::id);
    if (source == search.sources.end()) continue;
    // The oldest check decides. With sources checked at 1,000 and 1,600, the evidence ends at
    // 1,000 plus kSourceEvidenceSeconds.
    const std::uint64_t until = saturating_add(source->checked_at, kSourceEvidenceSeconds);
    expiry = expiry ? std::min(*expiry, until) : until;
  }
  if (!expiry) return fail(std::string(kNoCheckTimeText));
  return *expiry;
}

// The devices of the fresh inventory that Windows or the offer confirmed, in inventory order.
Result<std::vector<const model::Device*>> select_confirmed_devices(const model::Inventory& inventory,
                                                                   const std::vector<std::string>& confirmed) {
  // The pointers lead into `inventory`, which must outlive the returned list.
  std::vector<const model::Device*> devices;
  for (const model::Device& device : inventory.devices) {
    if (lists(confirmed, device.id)) devices.push_back(&device);
  }
  // A count is enough to notice a missing device: if three are confirmed and the inventory holds
  // only two of them, the plan is refused. Identifiers must match exactly, including case.
  if (devices.size() != confirmed.size()) return fail(std::string(kDeviceSetChangedText));
  return devices;
}

// `prepared` is null for a catalog plan. Title, size and current version then come from the offer
// and the inventory instead of from the answer Windows gave.
model::PlanUpdate fill_plan_update(const model::Update& update, const std::vector<const model::Device*>& devices,
                                   const model::LifecycleUpdate* prepared) {
  model::PlanUpdate entry{
      .id = update.id, .target_version = update.version, .source = update.source, .device_ids = update.device_ids};
  for (const model::Device* device : devices) entry.device_names.push_back(device->name);
  if (prepared != nullptr) {
    entry.name = prepared->title;
    entry.current_version = recorded_current_version(prepared->before_state, prepared->device_ids);
    entry.can_install = update.can_install;
    // The licence text is carried only while it still has to be accepted.
    if (!prepared->eula_accepted) entry.eula_text = prepared->eula_text;
    entry.size_bytes = prepared->size_bytes;
  } else {
    entry.name = update.title;
    // With several devices there may be several driver versions, so the current version is filled
    // in only when there is exactly one device.
    if (devices.size() == 1) entry.current_version = devices.front()->driver_version;
    entry.size_bytes = update.size_bytes;
  }
  return entry;
}

void describe_plan(model::UpdatePlan& plan, PlanKind kind, const std::optional<std::uint64_t>& restore_point_wait) {
  if (kind == PlanKind::ManufacturerCatalog) {
    plan.backup_policy = std::string(kCatalogBackupPolicy);
    plan.warnings = {std::string(kCatalogWarning)};
    // Leaving here keeps the restart and backup warnings and the administrator requirement out of
    // catalog plans.
    return;
  }
  plan.backup_policy = std::string(kWindowsBackupPolicy);
  if (restore_point_wait) {
    // A wait blocks installation but not the plan itself: each update loses can_install, while the
    // plan is still stored so that it can be used for downloading.
    for (model::PlanUpdate& update : plan.updates) update.can_install = false;
    plan.warnings.push_back(restore_point_wait_message(RestorePointWaitForm::Installation, *restore_point_wait));
  }
  plan.warnings.emplace_back(kRestartWarning);
  plan.warnings.emplace_back(kBackupScopeWarning);
  plan.requires_admin = true;
}

Result<void> store_pending_plan(Engine& engine, const model::UpdatePlan& plan) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  // Expired plans are dropped before counting, so they cannot use up the limit. A plan whose
  // expiry equals the new creation time already counts as expired, the same boundary that
  // check_plan_expiry uses.
  std::erase_if((*state)->plans, [&](const auto& entry) { return entry.second.expires_at <= plan.created_at; });
  if ((*state)->plans.size() >= kMaxPendingPlans) return fail(std::string(kTooManyPlansText));
  (*state)->plans.insert_or_assign(plan.id, plan);
  return {};
}

}  // namespace

// A plan is valid from its creation time up to, but not including, its expiry. One created at
// 1,000 that expires at 1,600 passes at 1,000 and at 1,599 and fails at 1,600. A time before the
// creation is refused too, so setting the clock back does not revive a plan.
Result<void> check_plan_expiry(const model::UpdatePlan& plan, std::uint64_t now) {
  if (plan.created_at > now || now >= plan.expires_at || plan.updates.empty()) {
    return fail(std::string(kPlanExpiredText));
  }
  return {};
}

std::string restore_point_wait_message(RestorePointWaitForm form, std::uint64_t seconds) {
  // Part of a minute counts as a whole one, so the message does not name too short a wait: 3,601
  // seconds become 61 minutes, shown as "1 h 1 min". Testing the remainder, instead of adding 59
  // before dividing, cannot overflow.
  const std::uint64_t minutes = seconds / kSecondsPerMinute + (seconds % kSecondsPerMinute != 0 ? 1 : 0);
  const bool installation = form == RestorePointWaitForm::Installation;
  return std::string(installation ? "Installation" : "Restoring") +
         " needs a new restore point, but Windows limits how often one can be created. Try again in about " +
         std::to_string(minutes / kMinutesPerHour) + " h " + std::to_string(minutes % kMinutesPerHour) + " min. " +
         (installation ? "Downloading still works." : "No driver was changed.");
}

// Gives a version only when each device has exactly one recorded state and all of them name the
// same version. Two devices at 1.2 and 1.3 give no version, because a single value would be wrong
// for one of them.
std::optional<std::string> recorded_current_version(const std::vector<model::DriverState>& before_state,
                                                    const std::vector<std::string>& device_ids) {
  if (device_ids.empty() || device_ids.size() != before_state.size()) return std::nullopt;
  std::optional<std::string> version;
  for (const std::string& device : device_ids) {
    const model::DriverState* match = nullptr;
    for (const model::DriverState& state : before_state) {
      if (!base::equal_ignore_ascii_case(state.device_id, device)) continue;
      // A second state for the same device makes the record ambiguous, so no version is reported.
      if (match != nullptr) return std::nullopt;
      match = &state;
    }
    // Trimming only serves to detect a blank version; the text is compared and returned as
    // recorded.
    if (match == nullptr || !match->version || base::trim_white_space(*match->version).empty()) {
      return std::nullopt;
    }
    if (version && *version != *match->version) return std::nullopt;
    version = match->version;
  }
  return version;
}

// The pointer leads into `answer` and is valid only while that list stays alive and unchanged. It
// is null when Windows did not list the identifier.
const model::LifecycleUpdate* find_prepared_update(const model::LifecycleResponse& answer, std::string_view id) {
  const auto found = std::ranges::find(answer.updates, id, &model::LifecycleUpdate::id);
  return found == answer.updates.end() ? nullptr : &*found;
}

Result<void> confirm_plan_devices(model::Update& update, std::vector<std::string> confirmed, PlanKind kind,
                                  const model::Settings& settings) {
  // Only Windows Update plans are refused here for reaching an ignored device; a catalog offer has
  // had just the looser test in check_selected_update.
  const bool reaches_ignored =
      kind == PlanKind::WindowsUpdate && std::ranges::any_of(confirmed, [&](const std::string& device) {
        return lists(settings.ignored_devices, device);
      });
  if (confirmed.empty() || reaches_ignored) return fail(std::string(kUnconfirmedDeviceText));
  // This comes before the exclusion test so that the exclusions are compared with the update as it
  // will be planned, with its confirmed devices.
  update.device_ids = std::move(confirmed);
  if (std::ranges::any_of(settings.ignored_updates, [&](const model::UpdateExclusion& exclusion) {
        return candidates::same_update(exclusion, update);
      })) {
    return fail(std::string(kExcludedVersionText));
  }
  return {};
}

Result<PlanPreparation> run_plan_preparation(Engine& engine, PlanPreparationServices& services,
                                             const std::vector<std::string>& ids, PlanKind kind) {
  const bool windows = kind == PlanKind::WindowsUpdate;
  // The observation only reads, so it runs while Windows prepares the request.
  base::ScopedTask<std::optional<std::uint64_t>> observation([&services, windows]() -> std::optional<std::uint64_t> {
    if (!windows) return std::nullopt;
    return services.restore_points.observe_restore_point_wait();
  });
  PlanPreparation preparation;
  // A failure is kept here rather than returned at once, so that both outcomes pass through the
  // join of the observation below.
  Result<void> prepared{};
  if (windows) {
    auto operation_id = engine.uuids().next_v4();
    if (!operation_id) {
      prepared = std::unexpected(operation_id.error());
    } else {
      const model::LifecycleRequest request{
          .operation_id = *operation_id, .action = model::LifecycleAction::Prepare, .update_ids = ids};
      auto answer = services.lifecycle.run_lifecycle_request(request);
      if (!answer) {
        // A request can be carried out and still report "failed"; its message then becomes the
        // error. Any other status is kept, and create_plan checks that each selected update is in
        // the answer.
        prepared = std::unexpected(answer.error());
      } else if (answer->status == "failed") {
        prepared = fail(answer->message);
      } else {
        preparation.answer = std::move(*answer);
      }
    }
  }
  // A thread that ended abnormally knows of no limit.
  preparation.restore_point_wait = observation.join().value_or(std::nullopt);
  if (!prepared) return std::unexpected(prepared.error());
  return preparation;
}

// The checks that need only saved state run first, so an unsuitable selection is refused before
// the inventory is collected or Windows is asked to prepare anything.
Result<model::UpdatePlan> create_plan(Engine& engine, PlanPreparationServices& services,
                                      const std::vector<std::string>& ids,
                                      const std::optional<std::string>& queued_job_id) {
  auto selection = check_plan_selection(ids);
  if (!selection) return std::unexpected(selection.error());
  auto status = current_status(engine);
  if (!status) return std::unexpected(status.error());
  if (!status->inventory) return fail(std::string(kNoInventoryText));
  if (!status->search) return fail(std::string(kNoSearchText));
  const model::UpdateSearch& search = *status->search;
  auto settings = snapshot_settings(engine);
  if (!settings) return std::unexpected(settings.error());

  auto updates = resolve_selection(search, ids);
  if (!updates) return std::unexpected(updates.error());
  auto kind = classify_plan(*updates);
  if (!kind) return std::unexpected(kind.error());
  // One reading of the clock serves all updates, so they are judged at the same moment.
  const std::uint64_t checked_now = engine.clock().now_unix_seconds();
  for (const model::Update& update : *updates) {
    auto eligible = check_selected_update(update, search, *settings, checked_now);
    if (!eligible) return std::unexpected(eligible.error());
  }
  auto evidence_until = evidence_expiry(*updates, search);
  if (!evidence_until) return std::unexpected(evidence_until.error());

  // Nothing sets this flag: a preparation is not cancelled half-way.
  const std::atomic<bool> never_cancelled{false};
  auto inventory = services.windows.collect_device_inventory(&never_cancelled);
  if (!inventory) return std::unexpected(inventory.error());
  auto preparation = run_plan_preparation(engine, services, ids, *kind);
  if (!preparation) return std::unexpected(preparation.error());

  model::UpdatePlan plan;
  for (model::Update& update : *updates) {
    const model::LifecycleUpdate* prepared = nullptr;
    std::vector<std::string> confirmed = update.device_ids;
    // The answer is present only for this kind; for a catalog plan it stays empty and must not be
    // dereferenced, and the offer's own devices count as confirmed.
    if (*kind == PlanKind::WindowsUpdate) {
      prepared = find_prepared_update(*preparation->answer, update.id);
      if (prepared == nullptr) return fail(std::string(kUnconfirmedUpdateText));
      confirmed = prepared->device_ids;
    }
    auto confirmation = confirm_plan_devices(update, std::move(confirmed), *kind, *settings);
    if (!confirmation) return std::unexpected(confirmation.error());
    // By now `update.device_ids` holds the confirmed devices, so this looks up the new list and
    // not the one from the search.
    auto devices = select_confirmed_devices(*inventory, update.device_ids);
    if (!devices) return std::unexpected(devices.error());
    plan.updates.push_back(fill_plan_update(update, *devices, prepared));
  }

  // The clock is read again because the inventory and the preparation take time, and evidence that
  // was fresh at `checked_now` may have run out since.
  plan.created_at = engine.clock().now_unix_seconds();
  if (plan.created_at >= *evidence_until) return fail(std::string(kEvidenceExpiredText));
  auto plan_id = engine.uuids().next_v4();
  if (!plan_id) return std::unexpected(plan_id.error());
  plan.id = std::move(*plan_id);
  // A plan never outlives its evidence: one created 100 seconds before the evidence ends lasts at
  // most 100 seconds, even if the normal lifetime is longer.
  plan.expires_at = std::min(*evidence_until, saturating_add(plan.created_at, kPlanLifetimeSeconds));
  if (*kind == PlanKind::WindowsUpdate) {
    // The digest is taken over all updates in the prepared answer, not over the plan's entries. A
    // catalog plan has no such answer and gets no digest.
    auto digest = device_binding_digest(preparation->answer->updates);
    if (!digest) return std::unexpected(digest.error());
    plan.binding_hash = std::move(*digest);
  }
  describe_plan(plan, *kind, preparation->restore_point_wait);
  plan.queued_job_id = queued_job_id;

  auto stored = store_pending_plan(engine, plan);
  if (!stored) return std::unexpected(stored.error());
  return plan;
}

Result<model::UpdatePlan> prepare_install_plan(Engine& engine, PlanPreparationServices& services,
                                               const std::vector<std::string>& ids) {
  auto operation = RunningOperation::begin(engine, kPrepareKind, kPrepareLabel);
  if (!operation) return std::unexpected(operation.error());
  // Both a finished plan and an error go through finish, so the running operation receives the
  // outcome either way. The plan belongs to no queued job.
  return operation->finish(create_plan(engine, services, ids, std::nullopt));
}

}  // namespace quillet::engine
