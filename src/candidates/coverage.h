#pragma once

// How complete a scan was. An empty offer list does not prove that drivers are
// current; this record says how many devices a source could compare directly
// and which source groups left gaps, and why. Coverage knows no source by
// name: each source describes what it covers, and the application hands the
// list of descriptions in.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/scan/inventory.h"
#include "model/scan/inventory_coverage.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::candidates {

// Present devices with a non-empty `id`, keyed by the upper-cased `id`; the later of two equal keys remains.
// The device tree's root is none of them.
using PresentDeviceMap = std::map<std::string, const model::Device*>;

// Upper-cased identifiers of present devices.
using DeviceKeys = std::set<std::string>;

PresentDeviceMap present_device_map(const model::Inventory& inventory);

// The present device of that identifier, in any letter case, or null.
const model::Device* find_present(const PresentDeviceMap& present, std::string_view id);

// What one source's own answer in the scan says, as coverage reads it.
struct CoverageAnswer {
  std::string source_id{};
  std::vector<model::SourceStatus> statuses{};
  std::vector<std::string> examined_device_ids{};
  bool package_identified = false;
};

// The devices a source speaks for: all of them, and those no offer compared.
struct ClaimedDevices {
  std::uint64_t all = 0;
  std::uint64_t unchecked = 0;
};

// What coverage asks of one source. Every part may be left empty.
struct SourceCoverage {
  // The source identifier of the answer `compared_devices` reads.
  std::string answer_id{};
  // The offer (already one that compared an installed version) counts as a direct version check.
  std::function<bool(const PresentDeviceMap&, const model::VendorUpdateOffer&)> counts_as_version_check{};
  // Devices the source's own answer compared without an offer.
  std::function<DeviceKeys(const PresentDeviceMap&, const CoverageAnswer&)> compared_devices{};
  // The gap the source group leaves when its status rows say it did not check.
  std::function<std::optional<model::CoverageIssue>(std::span<const model::SourceStatus>)> source_gap{};
  // Devices the source speaks for, which are then never counted among the others.
  std::function<bool(const model::Device&)> claims_device{};
  // The gap over the devices it speaks for.
  std::function<std::optional<model::CoverageIssue>(const ClaimedDevices&, std::span<const model::SourceStatus>)>
      device_gap{};
  // Totals of its own, over the offers that counted as version checks.
  std::function<void(const PresentDeviceMap&, std::span<const model::VendorUpdateOffer* const>,
                     model::InventoryCoverage&)>
      add_totals{};
};

// The shared tests that source descriptions are written with.

// A display device one of whose hardware IDs starts with `prefix` (upper case) in any letter case.
bool is_display_with_id_prefix(const model::Device& device, std::string_view prefix);

// Adds the present ones of `ids`, upper-cased.
void add_present(const PresentDeviceMap& present, const std::vector<std::string>& ids, DeviceKeys& into);

std::size_t count_status_entries(std::span<const model::SourceStatus> statuses, std::string_view id);

// Exactly one entry with this id, and it reads "checked".
bool single_checked_entry(std::span<const model::SourceStatus> statuses, std::string_view id);

// The gap of a source group judged by the first status row whose id is one of
// `ids`: none when it reads "checked", not configured when there is no row.
std::optional<model::CoverageIssue> status_row_gap(std::string_view gap, std::span<const model::SourceStatus> statuses,
                                                   std::span<const std::string_view> ids);

// The description of a source group that must report "checked" under one of `ids`.
SourceCoverage source_group_coverage(std::string_view gap, std::vector<std::string_view> ids);

model::InventoryCoverage classify_candidate_source(const model::Inventory& inventory, const model::UpdateSearch& search,
                                                   std::span<const model::VendorUpdateOffer> offers,
                                                   std::span<const CoverageAnswer> answers,
                                                   std::span<const SourceCoverage> sources);

}  // namespace quillet::candidates
