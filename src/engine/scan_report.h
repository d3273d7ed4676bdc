#pragma once

// The scan report: the source checks' results turned into the update
// search the user sees, published stage by stage while it grows, with its
// coverage and its activity entry; and the finding texts of Windows Update offers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/scan_runner.h"
#include "model/catalog/catalog_library.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"

namespace quillet::engine {

inline constexpr std::string_view kWindowsUpdateUnfinishedText =
    "Windows Update source check could not finish. Scan again.";

inline constexpr std::string_view kWindowsUpdateSourceId = "windows-update";
inline constexpr std::string_view kWindowsUpdateSourceName = "Windows Update";
inline constexpr std::string_view kManufacturerCatalogSourceId = "manufacturer-catalog";
inline constexpr std::string_view kManufacturerCatalogSourceName = "Manufacturer catalog";

// The row of a fresh online check; {n} is the number of its offers.
inline constexpr std::string_view kWindowsUpdateFreshRowTemplate =
    "{n} driver updates offered by your configured update service. Automatic and optional driver offers are "
    "requested; the service's managed policy still applies. No offer does not establish that every manufacturer's "
    "latest driver is installed.";
inline constexpr std::string_view kWindowsUpdateRecentRowText =
    "Windows checked the devices against its synchronized driver database. The source timestamp is its last online "
    "check.";

// The row of an accepted signed catalog; {n} is the number of its compatible
// packages and {feed} says where the catalog came from.
inline constexpr std::string_view kManufacturerCatalogRowTemplate =
    "{n} compatible packages in the accepted signed catalog. {feed} Coverage is limited to its listed hardware and "
    "validity period.";
inline constexpr std::string_view kLocalCatalogFeedText =
    "The local catalog was verified; an online catalog feed is not configured.";

inline constexpr std::string_view kInstallableNote =
    "Offered by a fresh online check of your configured Windows Update service. Applicability is checked again "
    "before installation; this is not a guarantee of the newest driver from every manufacturer.";
inline constexpr std::string_view kSharedCompatibleIdNote =
    "Discovery only: this compatible ID matches multiple devices. A shared compatible-ID installation is outside this "
    "app's reviewed installation policy.";
inline constexpr std::string_view kDiscoveryOnlyNote =
    "Discovery only: a device match, device health, driver class or package behavior is outside this app's "
    "installation policy.";
inline constexpr std::string_view kRecentDatabaseNote =
    "Found in the recently synchronized Windows Update database. Installation checks the configured service online "
    "again.";

inline constexpr std::string_view kSearchCompletedTitle = "Update search completed";
// {u} offers, {c} of {s} source rows "checked".
inline constexpr std::string_view kSearchCompletedDetailTemplate =
    "{u} update candidates. {c}/{s} sources checked. Availability is limited to the sources checked.";

// Runs the source checks, then walks the stages from Windows Update to the
// results, publishing into the live status at each. Called by run_scan only.
Result<model::UpdateSearch> assemble_scan_report(Engine& engine, const ScanServices& services,
                                                 const model::Inventory& inventory, WindowsSearchThread& windows_search,
                                                 const std::optional<model::SyncReceipt>& record);

// Rewrites each offer's devices, flags and note from a fresh match against the inventory.
void windows_update_finding_text(const model::Inventory& inventory, std::vector<model::Update>& offers);

// The rows whose status is exactly "checked".
std::size_t count_checked_sources(const std::vector<model::SourceStatus>& rows);

// Puts `value` in place of the first `placeholder` of `pattern`.
std::string fill_placeholder(std::string pattern, std::string_view placeholder, std::string_view value);
std::string fill_placeholder(std::string pattern, std::string_view placeholder, std::size_t value);

// The status word of the manufacturer catalog's row while it is unavailable.
std::string_view manufacturer_catalog_unavailable_check();

// The payload check of a package whose download or authentication failed:
// nothing of it counts, and `message` says why.
model::PayloadCheck unavailable_payload_check(std::string message);

}  // namespace quillet::engine
