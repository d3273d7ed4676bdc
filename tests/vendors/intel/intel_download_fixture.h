#pragma once

// The Intel operations over a PC with an Intel Wi-Fi card and an I225-V, for the source's tests and
// the engine's road to it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/digest.h"
#include "support/temp_folder.h"
#include "vendors/common/source_frame.h"
#include "vendors/intel/intel_archive_fixture.h"
#include "vendors/intel/intel_download.h"
#include "vendors/intel/intel_fixtures.h"

namespace quillet::vendors::intel {

inline constexpr std::string_view kInstallerPath = "/838412/WiFi-23.90.0-Driver64-Win10-Win11.exe";

// The Intel operations through their seam, over a PC with an Intel Wi-Fi card
// and an I225-V, both on older Intel drivers; Intel's catalog, its installer and
// the Ethernet archive are served by the local server under Intel's host names.
class IntelDownload : public test_support::SourceDownloadFrame {
 public:
  static const std::string& installer() { return signed_package("Intel Corporation", "wifi"); }

  void SetUp() override {
    SourceDownloadFrame::SetUp();
    nlohmann::json configuration = test::intel::wifi_configuration();
    configuration["Files"][0]["Hash"] = base::ascii_upper(base::sha1_hex(installer()));
    configuration["Files"][0]["Size"] = installer().size();
    server_.script("/data/en",
                   {.body = test::intel::catalog_archive(test::intel::catalog_meta(), test::intel::os_list(),
                                                         nlohmann::json::array({configuration}))});
    server_.script(std::string(kInstallerPath), {.body = installer()});
    server_.script(std::string(test::intel::kArchivePath), {.body = test::intel::good_archive()});
  }

  IntelDownloadServices services() {
    return IntelDownloadServices{
        .sources = {.check =
                        [this](const model::Inventory& inventory) {
                          return evaluate_official_vendor_metadata(
                              inventory,
                              IntelCheckServices{.network = network_, .clock = machine_.clock, .ethernet = facts_});
                        },
                    .ethernet = &facts_},
        .network = &network_,
        .collect_inventory = [this]() -> Result<model::Inventory> { return inventory_; },
        .pick_folder = [this](std::string_view title) -> Result<std::filesystem::path> {
          picked_titles_.emplace_back(title);
          // No operation may be running while the user chooses.
          operation_while_picking_ = host_.running();
          if (while_picking_) while_picking_();
          if (!folder_) return fail(ErrorKind::cancelled, "Folder selection cancelled.");
          return *folder_;
        },
        .vendor = &vendor_};
  }

  std::string offer_id(std::string_view channel) {
    const IntelCheck check = services().sources.check(inventory_);
    for (const model::VendorUpdateOffer& offer : check.offers) {
      if (offer.channel == channel) return offer.id;
    }
    return "";
  }

  IntelEthernetKitFacts facts_ = test::intel::facts_of(test::intel::good_archive());
  model::Inventory inventory_ = test::intel::inventory_of({test::intel::wifi_card(), test::intel::i225_adapter()});
  test::TempFolder chosen_;
  std::optional<std::filesystem::path> folder_ = chosen_.path();
  std::vector<std::string> picked_titles_;
  bool operation_while_picking_ = true;
  // What happens elsewhere while the user chooses the folder.
  std::function<void()> while_picking_;
  IntelDownloadOperations operations_{services()};
};

}  // namespace quillet::vendors::intel
