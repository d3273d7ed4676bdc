#include "vendors/msi/msi_registration.h"

#include "vendors/msi/msi_board_source.h"
#include "vendors/msi/msi_coverage.h"

namespace quillet::vendors::msi {

SourceRegistration msi_registration() {
  return SourceRegistration{
      .id = kMsiSourceId,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<MsiScanSource>(network);
      },
      .coverage = msi_coverage(),
      .download_commands = DownloadCommandNames{.prepare = "prepare_msi_download",
                                                .execute = "execute_msi_download",
                                                .consent = DownloadConsent::Confirmation}};
}

}  // namespace quillet::vendors::msi
