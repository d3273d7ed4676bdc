#pragma once

// The AMD chipset check as one of the scan's sources: AMD's two chipset pages
// fetched afresh, and each present AMD chipset device whose installed driver is
// older than its published component gets an offer of the one shared bundle.
// The check only reads.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "downloads/network_policy.h"
#include "sources/scan_sources.h"
#include "vendors/amd/amd_chipset.h"

namespace quillet::vendors::amd {

struct AmdChipsetCheck {
  // At most one per component, in component-table order.
  std::vector<model::Update> offers{};
  // Exactly one.
  std::vector<model::SourceStatus> statuses{};
  // In the order of comparison: component order, then inventory order.
  std::vector<std::string> compared_device_ids{};
  // Present when the check completed.
  std::optional<AmdBundle> bundle{};
};

struct AmdChipsetServices {
  const downloads::NetworkPolicy& network;
  base::WallClock& clock;
  const std::atomic<bool>* cancel = nullptr;
};

// Never fails: every failure is the answer's one status row.
AmdChipsetCheck compare_amd_chipset_components(const model::Inventory& inventory, const AmdChipsetServices& services);

// The check's answer as the scan merges it; only an answer with a bundle makes its offers downloadable.
sources::SourceAnswer amd_chipset_source_answer(const AmdChipsetCheck& check);

inline constexpr std::string_view kAmdChipsetUnfinishedText = "AMD chipset source check could not finish. Scan again.";

class AmdChipsetScanSource final : public sources::ScanSource {
 public:
  // `network` outlives the source.
  explicit AmdChipsetScanSource(const downloads::NetworkPolicy& network) : network_(network) {}

  std::string_view id() const override { return kAmdChipsetSourceId; }
  sources::ReportStage stage() const override { return sources::ReportStage::ManufacturerPacks; }
  std::string_view unfinished_text() const override { return kAmdChipsetUnfinishedText; }
  sources::SourceAnswer check(const model::Inventory& inventory, const sources::SourceCheckContext& context) override;

 private:
  const downloads::NetworkPolicy& network_;
};

}  // namespace quillet::vendors::amd
