/*
 * Builds the catalog package operations on first use, wires them to the inventory, network policy,
 * clock and catalog search, and hands out the same object while the engine stays the same.
 */
#include "commands/catalog_package_services.h"

namespace quillet::commands {

catalog_packages::CatalogPackageOperations& CatalogPackageServices::operations(engine::Engine& engine) {
  const std::lock_guard lock(mutex_);
  // Replacing the object ends the life of the old one, so a returned reference holds only until a
  // call names another engine. The lock covers the choice and the building, not the caller's later
  // use.
  if (!operations_ || owner_ != &engine) {
    // The hooks below keep references to these two, so both must outlive the operations.
    catalog_web::HardwareCatalogSearch& search = catalog_.search(engine);
    catalog_web::CatalogResolution& resolution = catalog_.resolution(engine);
    operations_ = std::make_unique<catalog_packages::CatalogPackageOperations>(
        engine,
        catalog_packages::CatalogPackageHost{
            .live_inventory =
                [this](const std::atomic<bool>& cancelled) { return windows_.collect_device_inventory(&cancelled); },
            .record_attempt =
                [&resolution](const model::Inventory& inventory, const model::CatalogPackageResults& results) {
                  return resolution.record_package_attempt(inventory, results);
                },
            .network = &network_,
            .monotonic = &monotonic_,
            .search_state = [&search] { return search.get_hardware_catalog_state(); },
            .pages = &search.pages()});
    owner_ = &engine;
  }
  return *operations_;
}

engine::LastScanCatalogOperations CatalogPackageServices::last_scan_catalog(engine::Engine& engine) {
  return catalog_packages::last_scan_catalog_operations(operations(engine));
}

}  // namespace quillet::commands
