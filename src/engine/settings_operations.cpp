/*
 * Edits the saved exclusions of devices and updates and keeps the live settings in step with the
 * settings file. Each command passes a rule to change_settings, which runs it on a copy while
 * holding the operation gate and the state lock. write_settings_file then checks and saves that
 * copy, and makes it the live settings only once the file is written. Taking a snapshot needs the
 * lock but not the gate. check_loaded_settings works on a settings value alone, with no engine or
 * lock.
 */
#include "engine/settings_operations.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "candidates/update_identity.h"
#include "engine/catalog_head_rules.h"
#include "engine/engine_state.h"
#include "platform/state_file.h"

namespace quillet::engine {
namespace {

using SettingsRule = std::function<Result<void>(const EngineState&, model::Settings&)>;

// Gate, then lock, then the rule on a copy, then the save; the settings stay as
// they were after any refusal.
Result<model::Settings> change_settings(Engine& engine, const SettingsRule& rule) {
  // The gate is tried, not waited for, so a command that meets a running operation answers busy at
  // once. `hold` lives until the return, which keeps the gate closed across the save.
  auto hold = engine.try_take_operation_gate();
  if (!hold) return fail(ErrorKind::busy, kSettingsBusyText);
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  model::Settings changed = (*state)->settings;
  if (auto applied = rule(**state, changed); !applied) return std::unexpected(applied.error());
  if (auto written = write_settings_file(engine, **state, changed); !written) return std::unexpected(written.error());
  return (*state)->settings;
}

}  // namespace

Result<void> check_loaded_settings(const model::Settings& settings) {
  if (auto floor = check_catalog_sequence_floor(settings.catalog_sequence, settings.catalog_head); !floor) return floor;
  // Lengths are counted in bytes, and an id of exactly kMaxIgnoredDeviceBytes still passes.
  const bool device_too_long =
      std::any_of(settings.ignored_devices.begin(), settings.ignored_devices.end(),
                  [](const std::string& id) { return id.size() > model::kMaxIgnoredDeviceBytes; });
  if (settings.ignored_devices.size() > model::kMaxIgnoredDevices || device_too_long) {
    return fail(std::string(kDeviceLimitsText));
  }
  if (settings.ignored_updates.size() > model::kMaxUpdateExclusions) return fail(std::string(kExclusionLimitsText));
  for (const model::UpdateExclusion& exclusion : settings.ignored_updates) {
    if (auto keyed = candidates::update_has_key(exclusion); !keyed) return keyed;
  }
  // The set holds views into `settings`, which outlives it. A second entry with the same key makes
  // insert answer false, so a repeat is refused rather than merged.
  std::set<std::string_view> keys;
  for (const model::UpdateExclusion& exclusion : settings.ignored_updates) {
    if (!keys.insert(exclusion.key).second) return fail(std::string(kRepeatedExclusionText));
  }
  return {};
}

Result<model::Settings> snapshot_settings(Engine& engine) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  return (*state)->settings;
}

Result<model::Settings> set_device_ignored(Engine& engine, std::string_view device_id, bool ignored) {
  return change_settings(engine, [&](const EngineState& state, model::Settings& settings) -> Result<void> {
    if (device_id.size() > model::kMaxIgnoredDeviceBytes) return fail(std::string(kSelectDeviceText));
    // Removal skips the inventory lookup below, so a device that is no longer listed can still be
    // taken off the ignored list.
    if (!ignored) {
      model::remove_ignored_device(settings, device_id);
      return {};
    }
    const auto& inventory = state.live_status.inventory;
    // Without an inventory no device counts as present, so nothing can be added before one exists.
    const bool present = inventory && std::any_of(inventory->devices.begin(), inventory->devices.end(),
                                                  [&](const model::Device& device) { return device.id == device_id; });
    if (!present) return fail(std::string(kSelectDeviceText));
    model::add_ignored_device(settings, device_id);
    return {};
  });
}

Result<model::Settings> add_update_exclusion(Engine& engine, std::string_view update_id) {
  return change_settings(engine, [&](const EngineState& state, model::Settings& settings) -> Result<void> {
    const auto& search = state.live_status.search;
    if (!search) return fail(std::string(kSelectUpdateText));
    const auto offered = std::find_if(search->updates.begin(), search->updates.end(),
                                      [&](const model::Update& update) { return update.id == update_id; });
    if (offered == search->updates.end()) return fail(std::string(kSelectUpdateText));
    // The exclusion is built from the engine's own search result; the caller supplies only the id
    // that finds it.
    auto exclusion = candidates::persist_update_record(*offered);
    if (!exclusion) return std::unexpected(exclusion.error());
    model::add_update_exclusion(settings, std::move(*exclusion));
    return {};
  });
}

Result<model::Settings> remove_update_exclusion_entry(Engine& engine, std::string_view key) {
  return change_settings(engine, [&](const EngineState&, model::Settings& settings) -> Result<void> {
    // The length test comes first, so a key of any other size never reaches the removal. A removal
    // that answers false ends in the same refusal, and nothing is saved.
    if (key.size() != kExclusionKeyBytes || !model::remove_update_exclusion(settings, key)) {
      return fail(std::string(kSelectExclusionText));
    }
    return {};
  });
}

Result<void> write_settings_file(Engine& engine, EngineState& state, const model::Settings& settings) {
  auto bytes = model::write_settings_within_limits(settings);
  if (!bytes) return std::unexpected(bytes.error());
  // Compares the live catalog sequence and head with the new ones, so it must run before
  // state.settings is replaced below.
  if (auto transition = check_catalog_head_transition(state.settings.catalog_sequence, state.settings.catalog_head,
                                                      settings.catalog_sequence, settings.catalog_head);
      !transition) {
    return transition;
  }
  auto written = platform::write_state_file(engine.app_data_dir(), model::kSettingsFile, *bytes, true, engine.uuids());
  if (!written) return std::unexpected(written.error());
  // Reached only after the file was written; a failed write leaves the revision, the settings and
  // the prepared plans as they were.
  ++state.live_status.status_revision;
  state.settings = settings;
  state.plans.clear();
  return platform::durable_outcome(written);
}

}  // namespace quillet::engine
