#pragma once

// The manufacturer-catalog check of a scan: the deployment-catalog discovery
// over the scan's PC, its one row and its pack offers joining the report after
// the individual drivers.

#include <string_view>

#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "sources/scan_sources.h"

namespace quillet::vendors::oem {

inline constexpr std::string_view kOemUnfinishedText = "Manufacturer pack check could not finish. Scan again.";

class OemScanSource final : public sources::ScanSource {
 public:
  // `network` outlives the source.
  explicit OemScanSource(const downloads::NetworkPolicy& network) : network_(network) {}

  std::string_view id() const override;
  sources::ReportStage stage() const override { return sources::ReportStage::ManufacturerPacks; }
  std::string_view unfinished_text() const override { return kOemUnfinishedText; }
  sources::SourceAnswer check(const model::Inventory& inventory, const sources::SourceCheckContext& context) override;

 private:
  const downloads::NetworkPolicy& network_;
};

}  // namespace quillet::vendors::oem
