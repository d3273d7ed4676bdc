#pragma once

// The scan's sources as this build has them: the device inventory and the
// Windows Update search through the embedded scripts; the vendor checks and the
// Microsoft Update Catalog search answer that they are not available until their
// areas are wired in here.

#include "engine/scan_sources.h"

namespace quillet::app {

class WindowsScanSources final : public engine::WindowsScanServices {
 public:
  Result<model::Inventory> collect_device_inventory(const std::atomic<bool>* cancel) override;
  Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view> database_key,
                                                            const std::atomic<bool>* cancel) override;
};

// Every service one scan reaches, owned together for the life of the engine.
class AppScanServices {
 public:
  engine::ScanServices services() { return engine::ScanServices{windows_, vendors_, catalog_, schedule_}; }

 private:
  WindowsScanSources windows_;
  engine::UnavailableVendorSources vendors_;
  engine::UnavailableHardwareCatalogSearch catalog_;
  engine::UnscheduledScans schedule_;
};

}  // namespace quillet::app
