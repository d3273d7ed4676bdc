#include "vendors/msi/msi_registration.h"

#include <array>
#include <string_view>

#include "vendors/msi/lan_install_review.h"
#include "vendors/msi/lan_install_step.h"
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
                                                .consent = DownloadConsent::Confirmation},
      .make_protected_install_step =
          [](std::string_view pinned_package_sha256) -> std::unique_ptr<broker::ProtectedInstallStep> {
        return std::make_unique<MsiLanInstallStep>(std::string(pinned_package_sha256));
      }};
}

}  // namespace quillet::vendors::msi
