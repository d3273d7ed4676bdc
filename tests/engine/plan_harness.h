/*
 * Builds the fixture that plan tests start from. The constructor fills `windows`, `search` and
 * `answer` with one consistent picture of three devices and three offers, and `publish` copies
 * that picture into the engine's live status and the scripted lifecycle runner. `prepare` then
 * runs the real plan preparation against those scripted services. A test that wants another
 * picture edits the public members and calls `publish` again before it prepares.
 */
#pragma once

// An engine that holds a scanned inventory and a search with one Windows Update
// offer for two network adapters and one manufacturer-catalog offer, with
// scripted Windows answers for the plan's preparation.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/plan_creation.h"
#include "engine_harness.h"
#include "scan_harness.h"

namespace quillet::engine::test_support {

inline constexpr std::string_view kNetworkUpdate = "wu:9a1c6b7e-2d44-4c0b-8f3e-5b7a0c9d1e22:1";
inline constexpr std::string_view kAudioUpdate = "wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:200";
inline constexpr std::string_view kCatalogUpdate = "oem:velmora:lan-2.0";
inline constexpr std::string_view kFirstAdapter = "PCI\\VEN_8086&DEV_15F3\\1";
inline constexpr std::string_view kSecondAdapter = "PCI\\VEN_8086&DEV_15F3\\2";
inline constexpr std::string_view kAudioDevice = "HDAUDIO\\FUNC_01&VEN_10EC\\1";
// The sources were checked this long before the plan is prepared.
inline constexpr std::uint64_t kCheckAge = 100;

class ScriptedInventory final : public WindowsScanServices {
 public:
  Result<model::Inventory> collect_device_inventory(const std::atomic<bool>*) override {
    // An unset inventory stands for a failed read, so a test can script that failure by resetting
    // the field.
    if (!inventory) return fail("The device inventory could not be read.");
    return *inventory;
  }
  Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view>,
                                                            const std::atomic<bool>*) override {
    return fail("Not searched here.");
  }
  std::optional<model::Inventory> inventory;
};

class ScriptedRestorePoints final : public RestorePointWaitObserver {
 public:
  std::optional<std::uint64_t> observe_restore_point_wait() override { return wait; }
  std::optional<std::uint64_t> wait;
};

inline model::LifecycleUpdate prepared_update(std::string_view id, std::vector<std::string> devices) {
  model::LifecycleUpdate update;
  update.id = std::string(id);
  // The title takes the four characters after "wu:", so the network update becomes "Velmora driver
  // 9a1c" and the audio update "Velmora driver 3f25".
  update.title = "Velmora driver " + std::string(id.substr(3, 4));
  update.size_bytes = 4'096;
  update.eula_accepted = true;
  // The loop copies the device names before the vector is moved from below; the other order would
  // leave `before_state` without its devices.
  for (const std::string& device : devices) {
    update.before_state.push_back(model::DriverState{device, "oem5.inf", "1.0.0.0", "Velmora", 0});
  }
  update.device_ids = std::move(devices);
  return update;
}

class PlanHarness : public EngineHarness {
 public:
  PlanHarness() {
    engine = open_ok();
    model::Inventory scanned;
    scanned.devices = {scan_device(std::string(kFirstAdapter), "Adapter one", "PCI\\VEN_8086&DEV_15F3"),
                       scan_device(std::string(kSecondAdapter), "Adapter two", "PCI\\VEN_8086&DEV_15F3"),
                       scan_device(std::string(kAudioDevice), "Speakers", "HDAUDIO\\FUNC_01&VEN_10EC", "Media")};
    windows.inventory = scanned;
    search.updates = {
        offer(std::string(kNetworkUpdate), "windows-update", {std::string(kFirstAdapter), std::string(kSecondAdapter)}),
        offer(std::string(kAudioUpdate), "windows-update", {std::string(kAudioDevice)}),
        offer(std::string(kCatalogUpdate), "manufacturer-catalog", {std::string(kFirstAdapter)})};
    // The two Windows Update offers are marked installable here. The catalog offer stays as
    // `offer` made it, and the saved-selection tests expect an install of it to be refused as
    // download-only.
    search.updates[0].can_install = true;
    search.updates[1].can_install = true;
    for (std::string_view source : {"windows-update", "manufacturer-catalog"}) {
      model::SourceStatus row = checked_row(std::string(source));
      row.checked_at = kStartTime - kCheckAge;
      search.sources.push_back(row);
    }
    answer.status = "prepared";
    answer.action = model::LifecycleAction::Prepare;
    answer.updates = {prepared_update(kNetworkUpdate, {std::string(kFirstAdapter), std::string(kSecondAdapter)}),
                      prepared_update(kAudioUpdate, {std::string(kAudioDevice)})};
    publish();
  }

  // Makes the inventory, search and scripted answer the engine's.
  void publish() {
    // The engine and the runner receive copies, so a later edit of `search` or `answer` has no
    // effect on them until this runs again.
    with_state(*engine, [&](EngineState& state) {
      state.live_status.inventory = windows.inventory;
      state.live_status.search = search;
    });
    lifecycle.answer = answer;
  }

  Result<model::UpdatePlan> prepare(const std::vector<std::string>& ids) {
    return prepare_install_plan(*engine, services, ids);
  }

  std::size_t pending_plans() {
    std::size_t count = 0;
    with_state(*engine, [&](EngineState& state) { count = state.plans.size(); });
    return count;
  }

  ScriptedInventory windows;
  ScriptedRestorePoints restore_points;
  // Declared after `windows` and `restore_points` because members are initialised in declaration
  // order; `lifecycle` comes from the base class and exists before either.
  PlanPreparationServices services{windows, lifecycle, restore_points};
  model::UpdateSearch search;
  model::LifecycleResponse answer;
  std::shared_ptr<Engine> engine;
};

}  // namespace quillet::engine::test_support
