#pragma once

// How complete a scan was. An empty offer list does not prove that drivers are
// current; this record says how many devices a source could compare directly
// and which source groups left gaps, and why.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/scan/inventory.h"
#include "model/scan/inventory_coverage.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::candidates {

// What coverage reads of the AMD chipset source's result.
struct AmdChipsetCoverageInput {
  std::vector<model::SourceStatus> statuses{};
  std::vector<std::string> examined_device_ids{};
  bool package_identified = false;
};

// What coverage reads of the Micro-Star source's result.
struct MsiCoverageInput {
  std::vector<model::SourceStatus> statuses{};
  std::vector<std::string> examined_device_ids{};
};

// The NVIDIA offer tests of the NVIDIA metadata area; the application wires them in.
struct CoverageServices {
  std::function<bool(const model::VendorUpdateOffer&)> is_nvidia_virtual_audio_offer;
  std::function<bool(const model::VendorUpdateOffer&)> nvidia_offer_is_hd_audio;
};

// One of the exact provider texts of AMD's chipset drivers.
bool is_amd_chipset_provider(std::string_view provider);

// Present devices with a non-empty `id`, keyed by the upper-cased `id`; the later of two equal keys remains.
using PresentDeviceMap = std::map<std::string, const model::Device*>;

PresentDeviceMap present_device_map(const model::Inventory& inventory);

bool counts_as_vendor_version_check(const PresentDeviceMap& present, const model::VendorUpdateOffer& offer,
                                    const CoverageServices& services);

model::InventoryCoverage classify_candidate_source(const model::Inventory& inventory, const model::UpdateSearch& search,
                                                   std::span<const model::VendorUpdateOffer> offers,
                                                   const std::optional<AmdChipsetCoverageInput>& amd_chipset,
                                                   const std::optional<MsiCoverageInput>& msi,
                                                   const CoverageServices& services);

}  // namespace quillet::candidates
