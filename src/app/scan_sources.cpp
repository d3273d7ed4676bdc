#include "app/scan_sources.h"

#include "catalog_packages/catalog_package_download.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "vendors/nvidia/nvidia_audio_bundles.h"
#include "vendors/nvidia/nvidia_offers.h"
#include "windows_services/device_inventory.h"
#include "windows_services/schedule_state.h"
#include "windows_services/windows_update_search.h"

namespace quillet::app {
namespace {

engine::UnavailableSourceRow unavailable(std::string_view id, std::string_view name, std::string_view text,
                                         engine::ReportStage stage, std::string_view unfinished) {
  return {.source_id = id, .row_id = id, .name = name, .text = text, .stage = stage, .unfinished_text = unfinished};
}

// The answer of the source registered as `id`, if it is.
const engine::SourceAnswer* answer_of(std::span<engine::ScanSource* const> sources,
                                      std::span<const engine::SourceAnswer> answers, std::string_view id) {
  for (std::size_t index = 0; index < sources.size() && index < answers.size(); ++index) {
    if (sources[index]->id() == id) return &answers[index];
  }
  return nullptr;
}

}  // namespace

model::InventoryCoverage classify_vendor_coverage(std::span<engine::ScanSource* const> sources,
                                                  const model::Inventory& inventory, const model::UpdateSearch& search,
                                                  std::span<const engine::SourceAnswer> answers,
                                                  const candidates::CoverageServices& services) {
  std::vector<model::VendorUpdateOffer> version_checks;
  for (const engine::SourceAnswer& answer : answers) {
    version_checks.insert(version_checks.end(), answer.version_checks.begin(), answer.version_checks.end());
  }
  std::optional<candidates::AmdChipsetCoverageInput> chipset;
  if (const auto* answer = answer_of(sources, answers, model::update_source::kAmdChipsetOfficial)) {
    chipset = candidates::AmdChipsetCoverageInput{.statuses = answer->rows,
                                                  .examined_device_ids = answer->examined_device_ids,
                                                  .package_identified = answer->package_identified};
  }
  std::optional<candidates::MsiCoverageInput> msi;
  if (const auto* answer = answer_of(sources, answers, model::update_source::kMsiRealtekOfficial)) {
    msi = candidates::MsiCoverageInput{.statuses = answer->rows, .examined_device_ids = answer->examined_device_ids};
  }
  return candidates::classify_candidate_source(inventory, search, version_checks, chipset, msi, services);
}

VendorScanSources::VendorScanSources(const download::NetworkPolicy& network)
    : nvidia_(network),
      amd_chipset_(network),
      amd_graphics_(network),
      intel_(network),
      checks_{
          engine::UnavailableSource(unavailable(model::update_source::kMsiRealtekOfficial, "MSI", kMsiUnavailableText,
                                                engine::ReportStage::ManufacturerPacks, kMsiUnfinishedText)),
          engine::UnavailableSource(
              unavailable("oem-deployment", "Manufacturer deployment catalogs", kDeploymentCatalogsUnavailableText,
                          engine::ReportStage::ManufacturerPacks, kManufacturerPacksUnfinishedText))},
      list_{&nvidia_, &amd_chipset_, &checks_[0], &amd_graphics_, &intel_, &checks_[1]} {}

model::InventoryCoverage VendorScanSources::classify_coverage(const model::Inventory& inventory,
                                                              const model::UpdateSearch& search,
                                                              std::span<const engine::SourceAnswer> answers) {
  const candidates::CoverageServices services{
      .is_nvidia_virtual_audio_offer =
          [](const model::VendorUpdateOffer& offer) { return vendors::nvidia::is_nvidia_virtual_audio_offer(offer); },
      .nvidia_offer_is_hd_audio = vendors::nvidia::nvidia_offer_is_hd_audio};
  return classify_vendor_coverage(list_, inventory, search, answers, services);
}

Result<model::Inventory> WindowsScanSources::collect_device_inventory(const std::atomic<bool>* cancel) {
  return windows_services::collect_device_inventory(cancel);
}

Result<model::WindowsSearch> WindowsScanSources::search_windows_update_source(
    std::optional<std::string_view> database_key, const std::atomic<bool>* cancel) {
  return windows_services::search_windows_update_source(database_key, cancel);
}

void ScheduleAfterScans::advance_schedule_after_scan(engine::Engine& engine, std::uint64_t now) {
  // A schedule that cannot be saved keeps its old due time; the scan itself is done.
  (void)windows_services::advance_schedule_after_scan(engine, now);
}

catalog::ResolutionRules product_resolution_rules() {
  return catalog::ResolutionRules{
      .applicability = {.catalog_architectures_overlap = catalog::catalog_architectures_overlap},
      .check_catalog_package_url = [](std::string_view url) -> Result<void> {
        auto checked = catalog::check_catalog_package_url(url);
        if (!checked) return std::unexpected(std::move(checked.error()));
        return {};
      }};
}

AppScanServices::AppScanServices(engine::JsonFilePicker pick_json_file)
    : AppScanServices(catalog::CatalogSite{}, catalog::SearchClocks{system_wall_, system_monotonic_, system_sleeper_},
                      std::move(pick_json_file)) {}

AppScanServices::AppScanServices(catalog::CatalogSite site, catalog::SearchClocks clocks,
                                 engine::JsonFilePicker pick_json_file, const download::NetworkPolicy& vendor_network)
    : transport_(std::move(site), clocks.monotonic, clocks.sleeper),
      pages_(transport_),
      catalog_(
          pages_, clocks,
          [](const std::atomic<bool>& cancelled) { return windows_services::collect_device_inventory(&cancelled); },
          product_resolution_rules()),
      vendors_(vendor_network),
      catalog_packages_(catalog_, windows_, download::production_network_policy(), clocks.monotonic,
                        std::move(pick_json_file)) {}

}  // namespace quillet::app
