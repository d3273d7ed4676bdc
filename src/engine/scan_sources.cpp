/*
 * Answers a scan's requests when its vendor sources, catalogs and schedule are unavailable,
 * without reading the inventory. Vendor checks succeed with a single row from a shared helper, so
 * the report can show the source as not configured while the scan goes on. Catalog searches return
 * an unavailable error instead, whereas a request for saved candidates succeeds with none. The
 * methods store nothing, so they need no particular order.
 */
#include "engine/scan_sources.h"

#include "engine/catalog_feed_operations.h"
#include "engine/engine.h"

namespace quillet::engine {
namespace {

// Copies the texts into the row, so the row does not depend on the lifetime of the views passed
// in. `checked_at` is the engine clock's current time even though no source was contacted.
std::vector<model::SourceStatus> unavailable_row(Engine& engine, std::string_view id, std::string_view name,
                                                 std::string_view text) {
  return {model::SourceStatus{.id = std::string(id),
                              .name = std::string(name),
                              .status = std::string(model::source_status::kNotConfigured),
                              .message = std::string(text),
                              .checked_at = engine.clock().now_unix_seconds()}};
}

}  // namespace

// Only `rows` inside `check` is named; members left out of the initializer take their defaults.
VersionedVendorCheck UnavailableVendorSources::lookup_nvidia_driver(Engine& engine, const model::Inventory&) {
  return {.check = {.rows = unavailable_row(engine, model::update_source::kNvidiaOfficial, "NVIDIA",
                                            kNvidiaUnavailableText)}};
}

AmdChipsetCheck UnavailableVendorSources::compare_amd_chipset_components(Engine& engine, const model::Inventory&) {
  return {.check = {.rows = unavailable_row(engine, model::update_source::kAmdChipsetOfficial, "AMD chipset",
                                            kAmdChipsetUnavailableText)}};
}

MsiCheck UnavailableVendorSources::check_msi_realtek_source(Engine& engine, const model::Inventory&) {
  return {.check = {
              .rows = unavailable_row(engine, model::update_source::kMsiRealtekOfficial, "MSI", kMsiUnavailableText)}};
}

// This result type holds `rows` directly, whereas the three checks above nest it in `check`.
VendorCheck UnavailableVendorSources::read_amd_graphics_page(Engine& engine, const model::Inventory&) {
  return {.rows = unavailable_row(engine, model::update_source::kAmdGraphicsOfficial, "AMD graphics",
                                  kAmdGraphicsUnavailableText)};
}

VersionedVendorCheck UnavailableVendorSources::evaluate_official_vendor_metadata(Engine& engine,
                                                                                 const model::Inventory&) {
  return {
      .check = {.rows = unavailable_row(engine, model::update_source::kIntelOfficial, "Intel", kIntelUnavailableText)}};
}

// The row's identifier is a literal here rather than a `model::update_source` constant, so the
// compiler does not tie it to other uses of the same text.
DeploymentCatalogCheck UnavailableVendorSources::discover_oem_catalogs(Engine& engine, const model::Inventory&,
                                                                       const std::filesystem::path&) {
  return {.rows = unavailable_row(engine, "oem-deployment", "Manufacturer deployment catalogs",
                                  kDeploymentCatalogsUnavailableText)};
}

// Both predicates capture nothing, so the returned services do not depend on this object's
// lifetime.
candidates::CoverageServices UnavailableVendorSources::coverage_services() {
  // Without the NVIDIA metadata no offer is one of its audio offers.
  return {.is_nvidia_virtual_audio_offer = [](const model::VendorUpdateOffer&) { return false; },
          .nvidia_offer_is_hd_audio = [](const model::VendorUpdateOffer&) { return false; }};
}

Result<model::HardwareCatalogState> UnavailableHardwareCatalogSearch::run_hardware_catalog_search(Engine&, bool) {
  return fail(ErrorKind::unavailable, kHardwareCatalogUnavailableText);
}

Result<model::HardwareCatalogState> UnavailableHardwareCatalogSearch::search_and_resolve(Engine&) {
  return fail(ErrorKind::unavailable, kHardwareCatalogUnavailableText);
}

Result<std::vector<model::CatalogEntrySource>> UnavailableHardwareCatalogSearch::saved_catalog_candidates(
    const model::Inventory&, const model::Settings&) {
  // Having no saved candidates is a success, unlike the two searches above, so this answer alone
  // gives a caller no error to handle.
  return std::vector<model::CatalogEntrySource>{};
}

Result<std::vector<candidates::ManufacturerPackageEntry>> UnavailableManufacturerCatalog::load_accepted_catalog() {
  // The error is moved into the result; only when there is none does the empty list below stand
  // for the catalog.
  if (auto unavailable = manufacturer_catalog_unavailable_error(); !unavailable) {
    return std::unexpected(std::move(unavailable.error()));
  }
  return std::vector<candidates::ManufacturerPackageEntry>{};
}

void UnscheduledScans::advance_schedule_after_scan(Engine&, std::uint64_t) {}

}  // namespace quillet::engine
