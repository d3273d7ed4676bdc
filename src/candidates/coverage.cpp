#include "candidates/coverage.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "candidates/driver_version.h"
#include "candidates/text_rules.h"
#include "hardware_queries/target_matching.h"

namespace quillet::candidates {
namespace {

namespace status = model::source_status;
using model::CoverageGap;
using model::CoverageIssueReason;
using DeviceSet = std::set<std::string>;

constexpr std::string_view kAmdDisplayPrefix = "PCI\\VEN_1002&";
constexpr std::string_view kIntelDisplayPrefix = "PCI\\VEN_8086&";
constexpr std::string_view kNvidiaDisplayPrefix = "PCI\\VEN_10DE&";

constexpr std::string_view kAmdChipsetSource = "amd-chipset-official";
constexpr std::string_view kAmdGraphicsSource = "amd-graphics-official";
constexpr std::string_view kIntelSource = "intel-official";
constexpr std::string_view kSignedCatalogSource = "manufacturer-catalog";
constexpr std::array<std::string_view, 4> kOemPackSources{"oem-deployment", "dell-deployment", "lenovo-deployment",
                                                          "hp-deployment"};
constexpr std::string_view kMsiRealtekStatusPrefix = "msi-realtek-official-";

constexpr std::array<std::string_view, 5> kAmdChipsetProviders{
    "AMD", "Advanced Micro Devices", "Advanced Micro Devices, Inc", "Advanced Micro Devices Inc.",
    "Advanced Micro Devices, Inc."};
constexpr std::array<std::string_view, 2> kRealtekProviders{"Realtek", "Realtek Semiconductor Corp."};

constexpr DriverVersion kNvidiaVirtualAudioVersion{4, 92, 0, 0};
constexpr DriverVersion kNvidiaHdAudioVersion{1, 4, 6, 6};

bool is_display_of(const model::Device& device, std::string_view prefix) {
  return equal_ignore_ascii_case(device.device_class, "display") &&
         std::any_of(device.hardware_ids.begin(), device.hardware_ids.end(),
                     [&](const std::string& id) { return ascii_upper(id).starts_with(prefix); });
}

const model::Device* find_present(const PresentDeviceMap& present, std::string_view id) {
  const auto found = present.find(ascii_upper(id));
  return found == present.end() ? nullptr : found->second;
}

void add_present(const PresentDeviceMap& present, const std::vector<std::string>& ids, DeviceSet& into) {
  for (const std::string& id : ids) {
    std::string key = ascii_upper(id);
    if (present.contains(key)) into.insert(std::move(key));
  }
}

std::size_t count_status_entries(const std::vector<model::SourceStatus>& statuses, std::string_view id) {
  return static_cast<std::size_t>(std::count_if(statuses.begin(), statuses.end(),
                                                [&](const model::SourceStatus& entry) { return entry.id == id; }));
}

// Exactly one entry with this id, and it reads "checked".
bool single_checked_entry(const std::vector<model::SourceStatus>& statuses, std::string_view id) {
  if (count_status_entries(statuses, id) != 1) return false;
  return std::any_of(statuses.begin(), statuses.end(), [&](const model::SourceStatus& entry) {
    return entry.id == id && entry.status == status::kChecked;
  });
}

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& set, std::string_view text) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

bool is_nvidia_audio_check(const PresentDeviceMap& present, const model::VendorUpdateOffer& offer,
                           const CoverageServices& services) {
  const bool virtual_audio = services.is_nvidia_virtual_audio_offer(offer);
  if (!virtual_audio && !services.nvidia_offer_is_hd_audio(offer)) return false;
  if (offer.device_ids.size() != 1 || offer.can_install) return false;
  const model::Device* device = find_present(present, offer.device_ids.front());
  if (!device || !equal_ignore_ascii_case(device->device_class, "media") || device->problem_code != 0) return false;
  if (!device->driver_version || !offer.installed_version || *device->driver_version != *offer.installed_version) {
    return false;
  }
  const auto installed = parse_driver_version(*device->driver_version);
  return installed && *installed < (virtual_audio ? kNvidiaVirtualAudioVersion : kNvidiaHdAudioVersion);
}

DeviceSet amd_chipset_set(const PresentDeviceMap& present, const std::optional<AmdChipsetCoverageInput>& result) {
  DeviceSet covered;
  if (!result || !result->package_identified || !single_checked_entry(result->statuses, kAmdChipsetSource)) {
    return covered;
  }
  for (const std::string& id : result->examined_device_ids) {
    if (!hardware_queries::is_printable_device_text(id)) continue;
    const model::Device* device = find_present(present, id);
    if (!device) continue;
    const bool qualifies = (equal_ignore_ascii_case(device->device_class, "system") ||
                            equal_ignore_ascii_case(device->device_class, "securitydevices")) &&
                           device->problem_code == 0 && device->is_signed == true && device->provider &&
                           is_amd_chipset_provider(*device->provider) && device->driver_version &&
                           parse_driver_version(*device->driver_version);
    if (qualifies) covered.insert(ascii_upper(id));
  }
  return covered;
}

DeviceSet msi_set(const PresentDeviceMap& present, const std::optional<MsiCoverageInput>& result) {
  DeviceSet covered;
  if (!result) return covered;
  for (const std::string& id : result->examined_device_ids) {
    const model::Device* device = find_present(present, id);
    if (!device || device->problem_code != 0) continue;
    const bool net = equal_ignore_ascii_case(device->device_class, "net");
    if (!net && !equal_ignore_ascii_case(device->device_class, "media")) continue;
    const std::string status_id = std::string(kMsiRealtekStatusPrefix) + (net ? "lan" : "audio");
    const bool realtek =
        device->provider && std::any_of(kRealtekProviders.begin(), kRealtekProviders.end(), [&](std::string_view name) {
          return equal_ignore_ascii_case(*device->provider, name);
        });
    if (single_checked_entry(result->statuses, status_id) && realtek && device->driver_version &&
        parse_four_part_version(*device->driver_version)) {
      covered.insert(ascii_upper(id));
    }
  }
  return covered;
}

std::optional<model::CoverageIssue> source_gap(CoverageGap gap, const model::SourceStatus* entry) {
  if (entry && entry->status == status::kChecked) return std::nullopt;
  CoverageIssueReason reason = CoverageIssueReason::SourceError;
  if (!entry || entry->status == status::kNotConfigured) {
    reason = CoverageIssueReason::NotConfigured;
  } else if (entry->status == status::kUnsupported) {
    reason = CoverageIssueReason::Unsupported;
  }
  return model::CoverageIssue{gap, reason, std::nullopt};
}

template <class Test>
const model::SourceStatus* first_source(const std::vector<model::SourceStatus>& sources, Test test) {
  const auto found = std::find_if(sources.begin(), sources.end(), test);
  return found == sources.end() ? nullptr : &*found;
}

CoverageIssueReason amd_graphics_reason(const std::vector<model::SourceStatus>& sources) {
  const auto is_amd = [](const model::SourceStatus& entry) { return entry.id == kAmdGraphicsSource; };
  const model::SourceStatus* first = first_source(sources, is_amd);
  if (count_status_entries(sources, kAmdGraphicsSource) == 1 &&
      (first->status == status::kChecked || first->status == status::kPartial)) {
    return CoverageIssueReason::VersionUnresolved;
  }
  const bool failed = std::any_of(sources.begin(), sources.end(), [&](const model::SourceStatus& entry) {
    return is_amd(entry) && entry.status == status::kError;
  });
  return failed ? CoverageIssueReason::SourceError : CoverageIssueReason::Unsupported;
}

CoverageIssueReason intel_reason(const std::vector<model::SourceStatus>& sources) {
  const bool failed = std::any_of(sources.begin(), sources.end(), [](const model::SourceStatus& entry) {
    return entry.id == kIntelSource && (entry.status == status::kPartial || entry.status == status::kError);
  });
  return failed ? CoverageIssueReason::SourceError : CoverageIssueReason::Unsupported;
}

}  // namespace

bool is_amd_chipset_provider(std::string_view provider) { return is_one_of(kAmdChipsetProviders, provider); }

PresentDeviceMap present_device_map(const model::Inventory& inventory) {
  PresentDeviceMap present;
  for (const model::Device& device : inventory.devices) {
    if (device.present && !device.id.empty()) present.insert_or_assign(ascii_upper(device.id), &device);
  }
  return present;
}

bool counts_as_vendor_version_check(const PresentDeviceMap& present, const model::VendorUpdateOffer& offer,
                                    const CoverageServices& services) {
  namespace version = model::version_status;
  namespace channel = model::vendor_channel;
  const std::string& state = offer.version_status;
  if (state != version::kSame && state != version::kNewer && state != version::kOlder) return false;
  if (offer.vendor == "NVIDIA" && offer.channel == channel::kGameReady) return true;
  if (offer.vendor == "Intel" && (offer.channel == channel::kIntelEthernet || offer.channel == channel::kIntelDsa)) {
    return true;
  }
  return is_nvidia_audio_check(present, offer, services);
}

model::InventoryCoverage classify_candidate_source(const model::Inventory& inventory, const model::UpdateSearch& search,
                                                   std::span<const model::VendorUpdateOffer> offers,
                                                   const std::optional<AmdChipsetCoverageInput>& amd_chipset,
                                                   const std::optional<MsiCoverageInput>& msi,
                                                   const CoverageServices& services) {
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
      const std::string_view inf = trim_white_space(*device->inf);
      if (!inf.empty()) packages.insert(ascii_lower(inf));
    }
  }
  coverage.distinct_driver_packages = packages.size();

  coverage.candidate_updates = search.updates.size();
  DeviceSet with_candidates;
  for (const model::Update& update : search.updates) add_present(present, update.device_ids, with_candidates);
  coverage.devices_with_candidates = with_candidates.size();
  coverage.devices_without_candidates = coverage.present_devices - coverage.devices_with_candidates;

  DeviceSet vendor_checked;
  DeviceSet nvidia_same;
  for (const model::VendorUpdateOffer& offer : offers) {
    if (!counts_as_vendor_version_check(present, offer, services)) continue;
    add_present(present, offer.device_ids, vendor_checked);
    if (offer.channel == model::vendor_channel::kGameReady && offer.version_status == model::version_status::kSame) {
      add_present(present, offer.device_ids, nvidia_same);
    }
  }
  coverage.devices_with_vendor_version_check = vendor_checked.size();
  coverage.devices_without_vendor_version_check = coverage.present_devices - vendor_checked.size();
  coverage.nvidia_same_version_devices = nvidia_same.size();

  const auto& sources = search.sources;
  const auto add_gap = [&](std::optional<model::CoverageIssue> issue) {
    if (issue) coverage.gaps.push_back(*issue);
  };
  add_gap(source_gap(CoverageGap::SignedCatalog, first_source(sources, [](const model::SourceStatus& entry) {
                       return entry.id == kSignedCatalogSource;
                     })));
  add_gap(source_gap(CoverageGap::OemPacks, first_source(sources, [](const model::SourceStatus& entry) {
                       return is_one_of(kOemPackSources, entry.id);
                     })));

  const DeviceSet chipset_covered = amd_chipset_set(present, amd_chipset);
  const DeviceSet msi_covered = msi_set(present, msi);
  std::uint64_t amd_displays = 0;
  std::uint64_t intel_unchecked = 0;
  std::uint64_t other_uncovered = 0;
  for (const auto& [key, device] : present) {
    const bool amd = is_display_of(*device, kAmdDisplayPrefix);
    const bool intel = is_display_of(*device, kIntelDisplayPrefix);
    const bool nvidia = is_display_of(*device, kNvidiaDisplayPrefix);
    const bool vendor_covered = vendor_checked.contains(key);
    if (amd) ++amd_displays;
    if (intel && !vendor_covered) ++intel_unchecked;
    if (!amd && !intel && !nvidia && !vendor_covered && !chipset_covered.contains(key) && !msi_covered.contains(key)) {
      ++other_uncovered;
    }
  }
  if (amd_displays > 0) coverage.gaps.push_back({CoverageGap::DirectAmd, amd_graphics_reason(sources), amd_displays});
  if (intel_unchecked > 0) {
    coverage.gaps.push_back({CoverageGap::DirectIntel, intel_reason(sources), intel_unchecked});
  }
  if (other_uncovered > 0) {
    coverage.gaps.push_back({CoverageGap::DirectOther, CoverageIssueReason::Unsupported, other_uncovered});
  }
  return coverage;
}

}  // namespace quillet::candidates
