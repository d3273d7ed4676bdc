#pragma once

// The NVIDIA lookup as one of the scan's sources: its status rows, every
// per-device version check for the coverage, and the confirmed newer or
// missing offers as update candidates.

#include <string_view>

#include "downloads/network_policy.h"
#include "sources/scan_sources.h"
#include "vendors/nvidia/nvidia_lookup.h"

namespace quillet::vendors::nvidia {

inline constexpr std::string_view kNvidiaUnfinishedText = "NVIDIA source check could not finish. Scan again.";

// The source's answer for one lookup.
sources::SourceAnswer nvidia_source_answer(const NvidiaLookup& lookup);

class NvidiaScanSource final : public sources::ScanSource {
 public:
  // `network` outlives the source. The reviewed audio components are offered
  // through the production bundle facts.
  explicit NvidiaScanSource(const downloads::NetworkPolicy& network) : network_(network) {}

  std::string_view id() const override { return kNvidiaSourceId; }
  sources::ReportStage stage() const override { return sources::ReportStage::IndividualDrivers; }
  std::string_view unfinished_text() const override { return kNvidiaUnfinishedText; }
  sources::SourceAnswer check(const model::Inventory& inventory, const sources::SourceCheckContext& context) override;

 private:
  const downloads::NetworkPolicy& network_;
};

}  // namespace quillet::vendors::nvidia
