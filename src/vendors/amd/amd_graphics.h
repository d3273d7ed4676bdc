#pragma once

// The AMD graphics source: for each identified product, AMD's driver page names
// the one WHQL Recommended Adrenalin release of its Windows 11 part; that
// release's notes publish the Driver Store versions of its branches, and a
// package newer on every branch, or one for a Radeon card without an AMD
// driver, becomes a download-only offer.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "downloads/network_policy.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"
#include "sources/scan_sources.h"
#include "vendors/amd/amd_graphics_identity.h"
#include "vendors/amd/amd_graphics_pages.h"
#include "vendors/amd/amd_graphics_readers.h"

namespace quillet::vendors::amd {

// The channel of the recommended Adrenalin offer.
inline constexpr std::string_view kRadeonRecommendedChannel = "radeonRecommended";

inline constexpr std::string_view kAmdGraphicsSourceId = "amd-graphics-official";
inline constexpr std::string_view kAmdGraphicsSourceName = "AMD Radeon recommended package";
inline constexpr std::string_view kAmdGraphicsOfferPrefix = "vendor:amd-graphics:";
inline constexpr std::string_view kAmdGraphicsUnfinishedText =
    "AMD graphics source check could not finish. Scan again.";
inline constexpr std::string_view kAmdGraphicsNotApplicableText =
    "This AMD graphics adapter covers reviewed desktop Radeon RX 5000-9000 cards and Ryzen 7000/9000 desktop "
    "graphics on supported Windows 11 x64 desktops. Other graphics devices remain unchecked.";

struct AmdGraphicsCheck {
  std::vector<model::Update> updates{};
  // Exactly one.
  std::vector<model::SourceStatus> statuses{};
  std::vector<model::VendorUpdateOffer> offers{};
  // The package of the last product whose check completed.
  std::optional<AmdGraphicsPackage> package{};
};

struct AmdGraphicsServices {
  const downloads::NetworkPolicy& network;
  base::WallClock& clock;
  const std::atomic<bool>* cancel = nullptr;
};

// Never fails as a whole: every failure is part of the status.
AmdGraphicsCheck read_amd_graphics_page(const model::Inventory& inventory, const AmdGraphicsServices& services);

// The update the scan lists for an offer.
model::Update amd_graphics_update(const model::VendorUpdateOffer& offer);

class AmdGraphicsScanSource final : public sources::ScanSource {
 public:
  // `network` outlives the source.
  explicit AmdGraphicsScanSource(const downloads::NetworkPolicy& network) : network_(network) {}

  std::string_view id() const override { return kAmdGraphicsSourceId; }
  // Its row keeps the place the report gives the vendor packages after the individual drivers.
  sources::ReportStage stage() const override { return sources::ReportStage::ManufacturerPacks; }
  std::string_view unfinished_text() const override { return kAmdGraphicsUnfinishedText; }
  sources::SourceAnswer check(const model::Inventory& inventory, const sources::SourceCheckContext& context) override;

 private:
  const downloads::NetworkPolicy& network_;
};

}  // namespace quillet::vendors::amd
