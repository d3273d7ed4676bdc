#include "vendors/amd/amd_registration.h"

#include "vendors/amd/amd_chipset_source.h"
#include "vendors/amd/amd_coverage.h"
#include "vendors/amd/amd_graphics.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/amd/amd_install_step.h"

namespace quillet::vendors::amd {

SourceRegistration amd_chipset_registration() {
  return SourceRegistration{
      .id = model::update_source::kAmdChipsetOfficial,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<AmdChipsetScanSource>(network);
      },
      .coverage = amd_chipset_coverage(),
      .package_sources = {amd_package_source()},
      // The chipset review takes the list of the offers the user chose.
      .download_commands = DownloadCommandNames{.prepare = "prepare_chipset_download",
                                                .execute = "execute_chipset_download",
                                                .consent = DownloadConsent::AcceptLicence,
                                                .reviews_several_offers = true},
      .make_protected_install_step =
          [](std::string_view pinned_package_sha256) -> std::unique_ptr<broker::ProtectedInstallStep> {
        return std::make_unique<AmdInstallStep>(std::string(pinned_package_sha256));
      }};
}

SourceRegistration amd_graphics_registration() {
  return SourceRegistration{
      .id = kAmdGraphicsSourceId,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<AmdGraphicsScanSource>(network);
      },
      .coverage = amd_graphics_coverage(),
      .package_sources = {amd_package_source()},
      .download_commands = DownloadCommandNames{.prepare = "prepare_graphics_download",
                                                .execute = "execute_graphics_download",
                                                .consent = DownloadConsent::AcceptLicence}};
}

}  // namespace quillet::vendors::amd
