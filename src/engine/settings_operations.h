#pragma once

// The settings commands: ignored devices and update exclusions, saved in
// `settings.json` with the catalog head held to its transition rules.

#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "model/scan/settings.h"

namespace quillet::engine {

inline constexpr std::string_view kSettingsBusyText = "Wait for the current operation to finish.";
inline constexpr std::string_view kSelectDeviceText = "Select a device from the current inventory.";
inline constexpr std::string_view kSelectUpdateText = "Select an update from the current search.";
inline constexpr std::string_view kSelectExclusionText = "Select a saved update exclusion.";
inline constexpr std::string_view kDeviceLimitsText = "Application exclusions exceed their supported limits.";
inline constexpr std::string_view kExclusionLimitsText =
    "Application version exclusions exceed their supported limits.";
inline constexpr std::string_view kRepeatedExclusionText = "Application version exclusions repeat an identity.";
inline constexpr std::size_t kExclusionKeyBytes = 64;

// The rules a loaded `settings.json` must meet before the engine opens with it.
Result<void> check_loaded_settings(const model::Settings& settings);

Result<model::Settings> snapshot_settings(Engine& engine);
Result<model::Settings> set_device_ignored(Engine& engine, std::string_view device_id, bool ignored);
Result<model::Settings> add_update_exclusion(Engine& engine, std::string_view update_id);
Result<model::Settings> remove_update_exclusion_entry(Engine& engine, std::string_view key);

// Saves `settings` with the state lock held; on success the live settings are
// replaced, the status revision advances and every prepared plan is dropped.
Result<void> write_settings_file(Engine& engine, EngineState& state, const model::Settings& settings);

}  // namespace quillet::engine
