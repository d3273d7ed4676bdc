#include "vendors/msi/msi_registration.h"

#include <array>
#include <string_view>

#include "vendors/msi/lan_install_review.h"
#include "vendors/msi/msi_board_source.h"
#include "vendors/msi/msi_coverage.h"

namespace quillet::vendors::msi {
namespace {

constexpr std::array<std::string_view, 2> kUpdateKeyPrefixes{"msi-realtek:audio:", kMsiLanOfferIdPrefix};

}  // namespace

SourceRegistration msi_registration() {
  return SourceRegistration{
      .id = kMsiSourceId,
      .label = "MSI official",
      .update_key_prefixes = kUpdateKeyPrefixes,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<MsiScanSource>(network);
      },
      .coverage = msi_coverage(),
      .download_commands = DownloadCommandNames{.prepare = "prepare_msi_download",
                                                .execute = "execute_msi_download",
                                                .consent = DownloadConsent::Confirmation}};
}

}  // namespace quillet::vendors::msi
