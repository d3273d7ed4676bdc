#pragma once

// The deployment-catalog discovery of a Dell, Lenovo or HP PC: the maker's
// official catalog fetched (and, for Dell and HP, its cabinet's signature
// verified), the packs it lists for this exact model and Windows release read
// from it, and each reported as a catalog reference. It always answers one
// source status and the offers; every failure is that status's message.

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "json/record_fwd.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::vendors::oem {

inline constexpr std::string_view kDellSourceId = "dell-deployment";
inline constexpr std::string_view kLenovoSourceId = "lenovo-deployment";
inline constexpr std::string_view kHpSourceId = "hp-deployment";
inline constexpr std::string_view kOemSourceId = "oem-deployment";
// The status rows of the PC makers' deployment catalogs.
inline constexpr std::array<std::string_view, 4> kDeploymentCatalogRows = {kDellSourceId, kHpSourceId, kLenovoSourceId,
                                                                           kOemSourceId};

// The sentence a downloadable pack's note ends with.
inline constexpr std::string_view kPackDownloadNoteTail =
    " An in-app download can verify the package hash and publisher signature while keeping the file inert. It does "
    "not install or extract the bundle.";

inline constexpr std::string_view kOemSourceName = "OEM deployment catalogs";

inline constexpr std::string_view kUnsupportedManufacturerText =
    "Direct deployment-catalog discovery currently covers supported Dell, Lenovo and HP commercial PCs. Windows "
    "Update and the curated signed catalog have separate coverage.";
inline constexpr std::string_view kDellPackNote =
    "The metadata cabinet has a valid Dell publisher signature and Windows trust-chain verification. This is a "
    "deployment bundle, not a confirmed obsolete driver. The package signature and individual-device applicability "
    "still require verification; execution is disabled.";
inline constexpr std::string_view kHpPackNoteTail =
    " The metadata cabinet has a verified HP publisher signature and timestamp; the package must independently pass "
    "SHA-256 and timestamped HP publisher verification.";
// Follows the number of offers; one offer also reads "packs".
inline constexpr std::string_view kCheckedMessageTail =
    " model-matched deployment packs. These are catalog references, not confirmed obsolete drivers. Package signing "
    "and individual-device applicability have not been verified.";

// One discovery's answer: exactly one source, then its offers in catalog order.
struct ProviderDiscovery {
  std::vector<model::SourceStatus> sources{};
  std::vector<model::VendorOffer> offers{};

  static const json::RecordTable<ProviderDiscovery> json_table;
};

struct DiscoveryServices {
  const downloads::NetworkPolicy& network;
  base::WallClock& clock;
  // Names the short-lived cabinet files.
  base::UuidSource& uuids;
};

// A source status stamped with the current time.
model::SourceStatus new_source_status(std::string_view id, std::string_view name, std::string_view status,
                                      std::string_view message, base::WallClock& clock);

// The Dell and HP cabinets stay in `metadata_folder` only while they are checked.
ProviderDiscovery discover_oem_catalogs(const model::Machine& machine, const std::filesystem::path& metadata_folder,
                                        const DiscoveryServices& services);

}  // namespace quillet::vendors::oem
