#pragma once

// The Micro-Star LAN installations that the protected store records, and the
// restart check that brings them to the restart state and to the gates of
// every restart and driver change. The
// store's folders are found and held through the application's side of the
// store; only the reading of this source's records lives here.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/operations/lifecycle_messages.h"
#include "model/scan/inventory.h"
#include "recovery/restart_check.h"
#include "windows_services/protected_store.h"

namespace quillet::vendors::msi {

inline constexpr std::size_t kMaxProtectedHistoryEntries = 2'048;
inline constexpr std::size_t kMaxMsiJournalBytes = 4'194'304;
inline constexpr std::size_t kMaxMsiResultBytes = 131'072;
// When the store's folder cannot be examined, which proves nothing about the history.
inline constexpr std::string_view kMsiHistoryAvailabilityUnknownText = "Protected MSI history availability is unknown";

inline constexpr std::string_view kMsiLanUnconfirmedText =
    "An MSI LAN operation has an unconfirmed protected result. Inspect its installation record before another driver "
    "change or restart; do not repeat the operation.";
inline constexpr std::string_view kMsiLanRestartText =
    "A recorded MSI LAN installation still needs a restart and a healthy driver check in the next Windows boot. "
    "Complete that check before another driver change.";
inline constexpr std::string_view kMsiEvidencePrefix = "MSI LAN restart evidence could not be verified. ";
inline constexpr std::string_view kMsiRestartMessage =
    "A recorded MSI LAN installation still requires a restart. Save your work and restart when ready; its installed "
    "driver must also be verified in the next Windows boot.";

// What the restart state and the gates say of the Micro-Star LAN installations.
inline constexpr recovery::RestartCheckTexts kMsiLanRestartTexts{.evidence_prefix = kMsiEvidencePrefix,
                                                                 .unconfirmed = kMsiLanUnconfirmedText,
                                                                 .restart_required = kMsiRestartMessage,
                                                                 .change_waits_for_restart = kMsiLanRestartText};

// Takes stock of this PC's devices. The census asks at most once, and only
// once a result that waited for a restart has a proven restart behind it,
// since the inventory is the slow step.
using InventoryCollector = std::function<Result<model::Inventory>()>;

// The inventory of the running machine, through the inventory script.
Result<model::Inventory> collect_machine_inventory();

// The first device of the inventory with this identity (ASCII case ignored)
// that is both present and signed: an absent or unsigned device cannot show
// the reviewed driver healthy.
const model::Device* find_msi_history_entry(std::string_view device_id, const std::vector<model::Device>& devices);

// The driver that the inventory saw on a device.
model::DriverState clone_msi_history_entry(const model::Device& device);

// Reads every operation folder of the store under the trusted boundary and
// sorts the Micro-Star LAN installations that are not settled. `pinned_archive_sha256` is the
// reviewed archive's digest; without one no stored result can be confirmed.
// A result that waits for a restart waits until the boot identity proves one,
// and is then settled only by the device's driver as the inventory sees it now.
Result<recovery::UnsettledInstallations> read_protected_msi_history(windows_services::TrustedBoundary& boundary,
                                                                    std::string_view pinned_archive_sha256,
                                                                    const InventoryCollector& collect_inventory);

// The Micro-Star LAN installations as the restart state and every gate read
// them: a new driver change waits while one is unconfirmed or waits for its
// restart.
class MsiLanRestartCheck final : public recovery::RestartCheck {
 public:
  MsiLanRestartCheck(windows_services::TrustedBoundary& boundary, std::string pinned_archive_sha256,
                     InventoryCollector collect_inventory = collect_machine_inventory)
      : boundary_(boundary),
        pinned_archive_sha256_(std::move(pinned_archive_sha256)),
        collect_inventory_(std::move(collect_inventory)) {}
  Result<recovery::UnsettledInstallations> read_unsettled() override {
    return read_protected_msi_history(boundary_, pinned_archive_sha256_, collect_inventory_);
  }
  const recovery::RestartCheckTexts& texts() const override { return kMsiLanRestartTexts; }

 private:
  windows_services::TrustedBoundary& boundary_;
  std::string pinned_archive_sha256_;
  InventoryCollector collect_inventory_;
};

}  // namespace quillet::vendors::msi
