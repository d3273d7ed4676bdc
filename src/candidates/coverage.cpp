/*
 * Condenses one scan into counts and a list of gaps. The map of present devices is built first,
 * and the candidate and version-check counts are sizes of key sets drawn from it, so a device
 * named by several offers counts once. Sources take part through optional callbacks, each tested
 * before it is called. The version-checked set must be complete before the device gaps are worked
 * out, since they depend on it. Gaps follow a fixed order: status rows, claimed devices, then the
 * remaining devices.
 */
#include "candidates/coverage.h"

#include <algorithm>

#include "candidates/text_rules.h"

namespace quillet::candidates {
namespace {

namespace status = model::source_status;
using model::CoverageIssueReason;

// The offer compared the installed version of its devices: the same, newer or older.
bool compared_a_version(const model::VendorUpdateOffer& offer) {
  namespace version = model::version_status;
  const std::string& state = offer.version_status;
  return state == version::kSame || state == version::kNewer || state == version::kOlder;
}

bool counts_as_version_check(const PresentDeviceMap& present, const model::VendorUpdateOffer& offer,
                             std::span<const SourceCoverage> sources) {
  if (!compared_a_version(offer)) return false;
  // One source's yes is enough. The callback is tested first because calling an empty
  // std::function throws.
  return std::any_of(sources.begin(), sources.end(), [&](const SourceCoverage& source) {
    return source.counts_as_version_check && source.counts_as_version_check(present, offer);
  });
}

const CoverageAnswer* answer_of(std::span<const CoverageAnswer> answers, std::string_view id) {
  const auto found = std::find_if(answers.begin(), answers.end(),
                                  [&](const CoverageAnswer& answer) { return answer.source_id == id; });
  return found == answers.end() ? nullptr : &*found;
}

}  // namespace

// The map points into `inventory` rather than copying devices, so the inventory must outlive it
// and its device list must not change meanwhile.
PresentDeviceMap present_device_map(const model::Inventory& inventory) {
  PresentDeviceMap present;
  for (const model::Device& device : inventory.devices) {
    if (device.present && !device.id.empty() && !model::is_device_tree_root(device.id)) {
      present.insert_or_assign(ascii_upper(device.id), &device);
    }
  }
  return present;
}

const model::Device* find_present(const PresentDeviceMap& present, std::string_view id) {
  const auto found = present.find(ascii_upper(id));
  return found == present.end() ? nullptr : found->second;
}

// Only the hardware ID is upper-cased here, so a prefix with a lower-case letter would match
// nothing.
bool is_display_with_id_prefix(const model::Device& device, std::string_view prefix) {
  return equal_ignore_ascii_case(device.device_class, "display") &&
         std::any_of(device.hardware_ids.begin(), device.hardware_ids.end(),
                     [&](const std::string& id) { return ascii_upper(id).starts_with(prefix); });
}

// Identifiers of absent devices are dropped, and `into` keeps what earlier calls added. It
// therefore stays a subset of the map's keys, which the subtractions in classify_candidate_source
// rely on.
void add_present(const PresentDeviceMap& present, const std::vector<std::string>& ids, DeviceKeys& into) {
  for (const std::string& id : ids) {
    std::string key = ascii_upper(id);
    if (present.contains(key)) into.insert(std::move(key));
  }
}

std::size_t count_status_entries(std::span<const model::SourceStatus> statuses, std::string_view id) {
  return static_cast<std::size_t>(std::count_if(statuses.begin(), statuses.end(),
                                                [&](const model::SourceStatus& entry) { return entry.id == id; }));
}

bool single_checked_entry(std::span<const model::SourceStatus> statuses, std::string_view id) {
  if (count_status_entries(statuses, id) != 1) return false;
  return std::any_of(statuses.begin(), statuses.end(), [&](const model::SourceStatus& entry) {
    return entry.id == id && entry.status == status::kChecked;
  });
}

std::optional<model::CoverageIssue> status_row_gap(std::string_view gap, std::span<const model::SourceStatus> statuses,
                                                   std::span<const std::string_view> ids) {
  // The order of the status rows decides, not that of `ids`: if a failed row for the second id
  // precedes a checked row for the first, the failed one is judged.
  const auto found = std::find_if(statuses.begin(), statuses.end(), [&](const model::SourceStatus& entry) {
    return std::find(ids.begin(), ids.end(), entry.id) != ids.end();
  });
  const model::SourceStatus* entry = found == statuses.end() ? nullptr : &*found;
  if (entry && entry->status == status::kChecked) return std::nullopt;
  // Stays in force for each status not singled out below, so an unfamiliar one is reported as an
  // error and not passed over.
  CoverageIssueReason reason = CoverageIssueReason::SourceError;
  if (!entry || entry->status == status::kNotConfigured) {
    reason = CoverageIssueReason::NotConfigured;
  } else if (entry->status == status::kUnsupported) {
    reason = CoverageIssueReason::Unsupported;
  }
  return model::CoverageIssue{std::string(gap), reason, std::nullopt};
}

SourceCoverage source_group_coverage(std::string_view gap, std::vector<std::string_view> ids) {
  // The closure owns the list of ids but not their characters, nor those of `gap`. The texts
  // behind these views must outlive the returned description, as string literals do.
  return SourceCoverage{.source_gap = [gap, ids = std::move(ids)](std::span<const model::SourceStatus> statuses) {
    return status_row_gap(gap, statuses, ids);
  }};
}

model::InventoryCoverage classify_candidate_source(const model::Inventory& inventory, const model::UpdateSearch& search,
                                                   std::span<const model::VendorUpdateOffer> offers,
                                                   std::span<const CoverageAnswer> answers,
                                                   std::span<const SourceCoverage> sources) {
  const PresentDeviceMap present = present_device_map(inventory);
  model::InventoryCoverage coverage;
  coverage.observed_at = inventory.scanned_at;
  coverage.present_devices = present.size();

  std::set<std::string> packages;
  for (const auto& [key, device] : present) {
    if (device->driver_version && !trim_white_space(*device->driver_version).empty()) {
      ++coverage.devices_with_driver_version;
    }
    if (device->inf) {
      // Trimmed and lowered, "OEM12.inf " and "oem12.inf" count as one package.
      const std::string_view inf = trim_white_space(*device->inf);
      if (!inf.empty()) packages.insert(ascii_lower(inf));
    }
  }
  coverage.distinct_driver_packages = packages.size();

  // Counts each update, including one whose devices are all absent; such an update adds nothing to
  // the device count below.
  coverage.candidate_updates = search.updates.size();
  DeviceKeys with_candidates;
  for (const model::Update& update : search.updates) add_present(present, update.device_ids, with_candidates);
  coverage.devices_with_candidates = with_candidates.size();
  coverage.devices_without_candidates = coverage.present_devices - coverage.devices_with_candidates;

  DeviceKeys version_checked;
  std::vector<const model::VendorUpdateOffer*> version_checks;
  for (const model::VendorUpdateOffer& offer : offers) {
    if (!counts_as_version_check(present, offer, sources)) continue;
    add_present(present, offer.device_ids, version_checked);
    version_checks.push_back(&offer);
  }
  coverage.devices_with_vendor_version_check = version_checked.size();
  coverage.devices_without_vendor_version_check = coverage.present_devices - version_checked.size();
  // Runs after the counts above are set, because each callback receives the whole record and may
  // read or change them.
  for (const SourceCoverage& source : sources) {
    if (source.add_totals) source.add_totals(present, version_checks, coverage);
  }

  const std::span<const model::SourceStatus> statuses = search.sources;
  for (const SourceCoverage& source : sources) {
    if (!source.source_gap) continue;
    if (auto gap = source.source_gap(statuses)) coverage.gaps.push_back(*gap);
  }

  DeviceKeys compared;
  for (const SourceCoverage& source : sources) {
    if (!source.compared_devices) continue;
    if (const CoverageAnswer* answer = answer_of(answers, source.answer_id)) {
      // Forms the union over all sources. These devices do not raise the version-check count; they
      // are only kept out of the uncovered remainder.
      compared.merge(source.compared_devices(present, *answer));
    }
  }
  std::vector<ClaimedDevices> claimed(sources.size());
  std::uint64_t other_uncovered = 0;
  for (const auto& [key, device] : present) {
    const bool checked = version_checked.contains(key);
    bool claimed_by_any = false;
    // There is no early exit, so a device claimed by two sources is counted for both.
    for (std::size_t index = 0; index < sources.size(); ++index) {
      if (!sources[index].claims_device || !sources[index].claims_device(*device)) continue;
      claimed_by_any = true;
      ++claimed[index].all;
      if (!checked) ++claimed[index].unchecked;
    }
    // A claimed device is left out even when unchecked, as its source's device_gap can report it.
    // Of five present devices, with one version-checked, one compared, two claimed and no overlap,
    // one is left.
    if (!claimed_by_any && !checked && !compared.contains(key)) ++other_uncovered;
  }
  for (std::size_t index = 0; index < sources.size(); ++index) {
    if (!sources[index].device_gap) continue;
    // Called even when the source claimed no device, so the callback itself decides whether zero
    // is a gap.
    if (auto gap = sources[index].device_gap(claimed[index], statuses)) coverage.gaps.push_back(*gap);
  }
  if (other_uncovered > 0) {
    coverage.gaps.push_back(
        {std::string(model::coverage_gap::kDirectOther), CoverageIssueReason::Unsupported, other_uncovered});
  }
  return coverage;
}

}  // namespace quillet::candidates
