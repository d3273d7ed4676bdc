#include "vendors/amd/amd_registration.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "vendors/amd/amd_chipset.h"
#include "vendors/amd/amd_chipset_source.h"
#include "vendors/amd/amd_coverage.h"
#include "vendors/amd/amd_graphics.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/amd/amd_install_step.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::array<std::string_view, 1> kChipsetUpdateKeyPrefixes{"amdchipset:"};
// A chipset offer names one component of the bundle by its key.
constexpr std::array<std::string_view, kAmdChipsetComponents.size()> kChipsetUpdateKeyComponents = [] {
  std::array<std::string_view, kAmdChipsetComponents.size()> keys{};
  for (std::size_t index = 0; index < keys.size(); ++index) keys[index] = kAmdChipsetComponents[index].key;
  return keys;
}();
constexpr std::array<std::string_view, 1> kGraphicsUpdateKeyPrefixes{kAmdGraphicsOfferPrefix};

}  // namespace

SourceRegistration amd_chipset_registration() {
  return SourceRegistration{
      .id = model::update_source::kAmdChipsetOfficial,
      .label = "AMD chipset official",
      .update_key_prefixes = kChipsetUpdateKeyPrefixes,
      .update_key_components = kChipsetUpdateKeyComponents,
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
      .label = "AMD graphics official",
      .update_key_prefixes = kGraphicsUpdateKeyPrefixes,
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
