#pragma once

// The engine as the hardware catalog search sees it: the inventory of the last
// scan, the user's cancel request, the activity history and the
// application-data folder.

#include "catalog/web/hardware_catalog_search.h"
#include "engine/engine.h"

namespace quillet::catalog {

class EngineSearchHost final : public CatalogSearchHost {
 public:
  explicit EngineSearchHost(engine::Engine& engine) : engine_(engine) {}

  Result<std::optional<model::Inventory>> inventory() override;
  const std::atomic<bool>& cancel_flag() override { return engine_.cancel_flag(); }
  Result<void> append_activity(std::string_view kind, std::string_view title, std::string_view detail,
                               std::string_view outcome) override;
  std::filesystem::path app_data_dir() override { return engine_.app_data_dir(); }
  std::optional<std::string> scan_timing() override;
  // On standard error, one line each.
  void write_timing_line(std::string_view line) override;

 private:
  engine::Engine& engine_;
};

}  // namespace quillet::catalog
