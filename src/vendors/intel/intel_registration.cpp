#include "vendors/intel/intel_registration.h"

#include <array>
#include <string_view>

#include "vendors/intel/intel_coverage.h"
#include "vendors/intel/intel_ethernet.h"
#include "vendors/intel/intel_hosts.h"
#include "vendors/intel/intel_updates.h"

namespace quillet::vendors::intel {
namespace {

constexpr std::array<std::string_view, 2> kUpdateKeyPrefixes{kIntelCatalogOfferPrefix, kIntelEthernetOfferPrefix};

}  // namespace

SourceRegistration intel_registration() {
  return SourceRegistration{
      .id = model::update_source::kIntelOfficial,
      .label = "Intel official",
      .update_key_prefixes = kUpdateKeyPrefixes,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<IntelScanSource>(network);
      },
      .coverage = intel_coverage(),
      .package_sources = {intel_package_source()},
      .download_commands = DownloadCommandNames{.prepare = "prepare_intel_download",
                                                .execute = "execute_intel_download",
                                                .consent = DownloadConsent::Confirmation}};
}

}  // namespace quillet::vendors::intel
