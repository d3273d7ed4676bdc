/*
 * Checks how classify_candidate_source works out which devices no update source has covered. Four
 * source descriptions each fill in different callbacks, and four devices are set up so that each
 * is accounted for in a different way or not at all. The gap list and its order then show how the
 * callbacks were combined.
 */
#include "candidates/coverage.h"

#include <gtest/gtest.h>

namespace quillet::candidates {
namespace {

using model::CoverageIssue;
using model::CoverageIssueReason;

model::Device device(std::string id, std::string device_class, std::string hardware_id) {
  model::Device d;
  d.id = std::move(id);
  d.device_class = std::move(device_class);
  d.hardware_ids = {std::move(hardware_id)};
  return d;
}

// Coverage reads each source only through its description: the source gaps
// come first in list order, then the device gaps, then the devices nobody spoke for.
TEST(SourceCoverageFrame, DescriptionsDecideGapsAndOtherDevices) {
  model::Inventory inventory;
  // GPU is claimed by the display source, NIC is compared by the board's answer and CAM is covered
  // by an offer. USB is left for the closing gap.
  inventory.devices = {device("GPU", "Display", "PCI\\VEN_AAAA&DEV_1"), device("NIC", "Net", "PCI\\VEN_BBBB&DEV_2"),
                       device("USB", "USB", "USB\\VID_1"), device("CAM", "Camera", "USB\\VID_2")};
  SourceCoverage displays{
      .claims_device = [](const model::Device& d) { return is_display_with_id_prefix(d, "PCI\\VEN_AAAA&"); },
      .device_gap =
          [](const ClaimedDevices& claimed, std::span<const model::SourceStatus>) {
            return std::optional<CoverageIssue>{
                {std::string("directAmd"), CoverageIssueReason::Unsupported, claimed.all}};
          }};
  // The answer_id ties this description to the answer whose source_id is also board. That answer
  // names the device as nic, so finding NIC depends on the key lookup ignoring case.
  SourceCoverage answered{.answer_id = "board",
                          .compared_devices = [](const PresentDeviceMap& present, const CoverageAnswer& answer) {
                            DeviceKeys keys;
                            if (single_checked_entry(answer.statuses, "board-lan")) {
                              add_present(present, answer.examined_device_ids, keys);
                            }
                            return keys;
                          }};
  SourceCoverage offers{.counts_as_version_check = [](const PresentDeviceMap&, const model::VendorUpdateOffer& offer) {
    return offer.channel == "direct";
  }};
  const std::vector<SourceCoverage> sources{displays, answered, offers,
                                            source_group_coverage("oemPacks", {"pack-a", "pack-b"})};
  model::UpdateSearch search;
  // An error from pack-b is enough for the group to report a gap, although pack-a has no status at
  // all.
  search.sources = {{"pack-b", "", "error", "", 0}};
  model::VendorUpdateOffer camera;
  camera.channel = "direct";
  camera.version_status = "same";
  camera.device_ids = {"cam"};
  const std::vector<CoverageAnswer> answers{
      {.source_id = "board", .statuses = {{"board-lan", "", "checked", "", 0}}, .examined_device_ids = {"nic"}}};

  const auto coverage = classify_candidate_source(inventory, search, std::vector{camera}, answers, sources);
  // The one device is the camera; NIC was compared by the board but does not raise this count.
  EXPECT_EQ(coverage.devices_with_vendor_version_check, 1u);
  // The oemPacks description stands last in the list, yet its gap leads because it concerns a
  // source and not devices, which is also why it has no device count.
  EXPECT_EQ(coverage.gaps, (std::vector<CoverageIssue>{
                               {"oemPacks", CoverageIssueReason::SourceError, std::nullopt},
                               {std::string("directAmd"), CoverageIssueReason::Unsupported, 1},
                               {std::string(model::coverage_gap::kDirectOther), CoverageIssueReason::Unsupported, 1},
                           }));
  // Without the board's answer its compared device counts among the others.
  EXPECT_EQ(classify_candidate_source(inventory, search, std::vector{camera}, {}, sources).gaps.back().affected_devices,
            2u);
}

}  // namespace
}  // namespace quillet::candidates
