#pragma once

// The Intel source check: offers of the reviewed Ethernet bundle for covered
// adapters, and offers from Intel's driver-support data for present Intel
// graphics, Wi-Fi and Bluetooth devices, summed up in one source status. It
// only reads: every offer is download-only.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "downloads/network_policy.h"
#include "downloads/official_metadata.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"
#include "sources/scan_sources.h"
#include "vendors/intel/intel_ethernet.h"
#include "vendors/intel/intel_offers.h"

namespace quillet::vendors::intel {

inline constexpr std::string_view kIntelSourceName = "Intel drivers";
inline constexpr std::string_view kIntelCatalogOfferPrefix = "vendor:intel:";

inline constexpr std::size_t kMaxIntelDevices = 20'000;
inline constexpr std::size_t kMaxIntelCatalogBytes = 4'194'304;
inline constexpr std::size_t kMaxIntelConfigurations = 4'096;
inline constexpr std::size_t kMaxIntelOsEntries = 512;
inline constexpr std::size_t kMaxIntelDeviceHardwareIds = 64;
inline constexpr std::size_t kMaxIntelDeviceIdBytes = 2'048;
inline constexpr std::size_t kMaxIntelOsTextBytes = 512;
inline constexpr std::size_t kMaxIntelDetectionValues = 4'096;
inline constexpr std::uint64_t kMaxIntelPackageBytes = 2'147'483'648;
inline constexpr downloads::OfficialTimeouts kIntelCatalogTimeouts{std::chrono::seconds(25), std::chrono::seconds(25)};

inline constexpr std::string_view kIntelDeviceBoundText = "The Intel discovery device bound was exceeded.";
inline constexpr std::string_view kInvalidIntelCatalogAddressText = "Invalid Intel catalog address";
inline constexpr std::string_view kIntelCatalogUnavailableText =
    "Intel's driver catalog is unavailable or exceeds its supported size.";
inline constexpr std::string_view kCannotReadIntelCatalogText = "Cannot read Intel's driver catalog";
inline constexpr std::string_view kIntelCatalogSizeText = "Intel's driver catalog exceeds its supported size.";
inline constexpr std::string_view kInvalidIntelMetadataText = "Invalid Intel catalog metadata";
inline constexpr std::string_view kIntelMetadataCreatedText = "Intel catalog metadata lacks its creation time";
inline constexpr std::string_view kIntelCatalogFormatText = "Intel's driver catalog has an unsupported format";
inline constexpr std::string_view kInvalidIntelOsListText = "Invalid Intel operating system list";
inline constexpr std::string_view kInvalidIntelConfigurationsText = "Invalid Intel software configurations";
inline constexpr std::string_view kIntelCatalogLimitsText = "Intel's driver catalog exceeds its supported limits";
inline constexpr std::string_view kIntelWindowsReleaseText = "Intel's catalog does not list this Windows release.";
inline constexpr std::string_view kNoIntelDeviceText = "No supported Intel device was found.";
inline constexpr std::string_view kIntelUnfinishedText = "Intel source check could not finish. Scan again.";

// The answer of one check.
struct IntelCheck {
  std::vector<model::Update> updates{};
  // Exactly one row, "intel-official".
  std::vector<model::SourceStatus> statuses{};
  // The catalog offers in inventory order, then the Ethernet offers.
  std::vector<model::VendorUpdateOffer> offers{};
  // By catalog offer identity; Ethernet offers have none.
  std::map<std::string, IntelPackageFacts, std::less<>> package_facts{};
};

struct IntelCheckServices {
  const downloads::NetworkPolicy& network;
  base::WallClock& clock;
  // Set by another thread to end the catalog request early.
  const std::atomic<bool>* cancel = nullptr;
  const IntelEthernetKitFacts& ethernet = intel_ethernet_kit_facts();
};

// Never fails as a whole: every failure becomes the status and message of its one row.
IntelCheck evaluate_official_vendor_metadata(const model::Inventory& inventory, const IntelCheckServices& services);

sources::SourceAnswer intel_source_answer(const IntelCheck& check);

class IntelScanSource final : public sources::ScanSource {
 public:
  // `network` outlives the source.
  explicit IntelScanSource(const downloads::NetworkPolicy& network) : network_(network) {}

  std::string_view id() const override { return kIntelSourceId; }
  // Its answer joins the report beside the manufacturer packs, after the individual drivers.
  sources::ReportStage stage() const override { return sources::ReportStage::ManufacturerPacks; }
  std::string_view unfinished_text() const override { return kIntelUnfinishedText; }
  sources::SourceAnswer check(const model::Inventory& inventory, const sources::SourceCheckContext& context) override;

 private:
  const downloads::NetworkPolicy& network_;
};

}  // namespace quillet::vendors::intel
