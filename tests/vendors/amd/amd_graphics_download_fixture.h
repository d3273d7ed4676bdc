#pragma once

// The AMD graphics operations over the fixture desktop, for the source's tests and the engine's
// road to it.

#include <string>
#include <string_view>

#include "vendors/amd/amd_graphics_download.h"
#include "vendors/amd/amd_graphics_fixtures.h"
#include "vendors/amd/offer_binding.h"
#include "vendors/common/source_frame.h"

namespace quillet::vendors::amd {

inline constexpr std::string_view kGraphicsPackagePath =
    "/drivers/whql-amd-software-adrenalin-edition-25.8.1-win11-b.exe";

// The AMD graphics operations through their seam, over the fixture desktop, with
// AMD's pages and the package (signed by the test authority for AMD) served by
// the local HTTPS server.
class AmdGraphicsDownload : public test_support::SourceDownloadFrame {
 public:
  void SetUp() override {
    SourceDownloadFrame::SetUp();
    serve(test_fixtures::kRadeonPagePath,
          test_fixtures::product_page("AMD Radeon RX 7600", test_fixtures::article({})));
    serve(test_fixtures::kRyzenPagePath,
          test_fixtures::product_page("AMD Ryzen 7 9800X3D", test_fixtures::article({})));
    serve(test_fixtures::kNotesPath, test_fixtures::release_notes());
    serve(test_fixtures::kLicensePath, test_fixtures::license_page(test_fixtures::license_agreement_markup()));
    server_.script(std::string(kGraphicsPackagePath), {.body = package()});
  }

  static const std::string& package() { return signed_package("Advanced Micro Devices", "adrenalin"); }

  std::string card_offer_id() {
    const AmdGraphicsServices services{.network = network_, .clock = machine_.clock};
    return read_amd_graphics_page(inventory_, services).offers.at(1).id;
  }
  Result<model::UpdatePlan> review(const std::string& id) {
    return operations_.review_amd_graphics_download(host(), id);
  }
  Result<model::OperationResult> download(const std::string& plan_id, bool accept = true) {
    return operations_.download_amd_graphics_package(host(), plan_id, accept);
  }
  std::size_t package_requests() const { return requests_for(kGraphicsPackagePath); }

  model::Inventory inventory_ = test_fixtures::desktop_inventory();
  AmdGraphicsDownloadOperations operations_{
      {.network = &network_,
       .collect_inventory = [this]() -> Result<model::Inventory> { return inventory_; },
       .vendor = &vendor_}};
};

}  // namespace quillet::vendors::amd
