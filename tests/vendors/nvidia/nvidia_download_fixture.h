#pragma once

// The NVIDIA operations over the fixture PC, for the source's tests and the engine's road to it.

#include <optional>
#include <string>

#include "vendors/common/source_frame.h"
#include "vendors/nvidia/nvidia_bundle_transfer_checks.h"
#include "vendors/nvidia/nvidia_download.h"
#include "vendors/nvidia/nvidia_offers.h"
#include "vendors/nvidia/nvidia_review_fixture.h"

namespace quillet::vendors::nvidia {

inline NvidiaOfferRules test_rules() {
  return NvidiaOfferRules{
      .to_candidate =
          [](const model::VendorUpdateOffer& offer) {
            return model::Update{.id = offer.id,
                                 .title = offer.title,
                                 .device_ids = offer.device_ids,
                                 .can_download = offer.can_download};
          },
      .label = [](const model::VendorUpdateOffer& offer) { return "Game Ready " + offer.available_version; },
      .display_version = [](const model::VendorUpdateOffer& offer) { return offer.available_version; }};
}

// The NVIDIA operations through their seam, the NVIDIA lookup scripted, the
// package served by the local HTTPS server under NVIDIA's host names and signed
// by the test authority for "NVIDIA Corporation".
class NvidiaDownload : public test_support::SourceDownloadFrame {
 public:
  NvidiaDownload()
      : SourceDownloadFrame(
            audio_bundle_checks({.collect_inventory = [this]() -> Result<model::Inventory> { return inventory_; }})) {}

  void SetUp() override {
    SourceDownloadFrame::SetUp();
    server_.script(std::string(test_fixture::kPackagePath), {.body = package()});
  }

  static const std::string& package() { return signed_package("NVIDIA Corporation", "geforce"); }

  NvidiaDownloadServices services() {
    return NvidiaDownloadServices{.lookup = scripted_.sources(),
                                  .rules = test_rules(),
                                  .collect_inventory = [this]() -> Result<model::Inventory> { return inventory_; },
                                  .vendor = &vendor_};
  }

  Result<model::UpdatePlan> review() { return operations_.review_nvidia_download(host(), test_fixture::offer().id); }
  Result<model::OperationResult> download(const std::string& plan_id, bool accept = true) {
    return operations_.download_nvidia_installer(host(), plan_id, accept);
  }

  std::size_t package_requests() const { return requests_for(test_fixture::kPackagePath); }
  std::optional<std::string> last_error() const { return host_.last_error; }

  test_fixture::ScriptedReviewSources scripted_;
  model::Inventory inventory_ = test_fixture::inventory();
  NvidiaDownloadOperations operations_{services()};
};

}  // namespace quillet::vendors::nvidia
