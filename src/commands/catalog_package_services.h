#pragma once

// What the catalog package commands reach: the package operations, which keep
// the one pending review and the results between commands. They are bound to
// the engine that the first call names, since the services are made before the
// engine is opened, and work over the catalog search's state and pages.

#include <memory>
#include <mutex>

#include "base/clock.h"
#include "catalog_packages/catalog_package_operations.h"
#include "catalog_web/engine_search_host.h"
#include "commands/file_dialogs.h"
#include "downloads/network_policy.h"
#include "engine/catalog_feed_operations.h"
#include "engine/engine.h"
#include "engine/last_scan_downloads.h"
#include "engine/scan_services.h"

namespace quillet::commands {

// The picker of a build without a file dialog.
inline Result<std::filesystem::path> unavailable_json_file_picker(std::string_view) {
  return fail(std::string(kJsonPickerUnavailableText));
}

class CatalogPackageServices {
 public:
  CatalogPackageServices(catalog_web::ScanCatalogSearch& catalog, engine::WindowsScanServices& windows,
                         const downloads::NetworkPolicy& network, base::MonotonicClock& monotonic,
                         engine::JsonFilePicker pick_json_file = unavailable_json_file_picker)
      : catalog_(catalog),
        windows_(windows),
        network_(network),
        monotonic_(monotonic),
        pick_json_file_(std::move(pick_json_file)) {}
  CatalogPackageServices(const CatalogPackageServices&) = delete;
  CatalogPackageServices& operator=(const CatalogPackageServices&) = delete;

  // A call naming another engine starts afresh for it.
  catalog_packages::CatalogPackageOperations& operations(engine::Engine& engine);
  const engine::JsonFilePicker& json_file_picker() const { return pick_json_file_; }
  // The search and resolution state the packages are reviewed from, for the catalog commands that read or resolve it.
  catalog_web::ScanCatalogSearch& catalog() { return catalog_; }
  // The review and download of a restored last scan's catalog offer, through the operations of `engine`.
  engine::LastScanCatalogOperations last_scan_catalog(engine::Engine& engine);

 private:
  catalog_web::ScanCatalogSearch& catalog_;
  engine::WindowsScanServices& windows_;
  const downloads::NetworkPolicy& network_;
  base::MonotonicClock& monotonic_;
  engine::JsonFilePicker pick_json_file_;
  std::mutex mutex_;
  engine::Engine* owner_ = nullptr;
  std::unique_ptr<catalog_packages::CatalogPackageOperations> operations_;
};

}  // namespace quillet::commands
