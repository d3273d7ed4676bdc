#pragma once

// The engine as the host of a driver source's operations: each call reaches the
// engine's state under its lock, as the engine's own operations do, and the
// source sees nothing of that state beyond what the host answers. It holds
// only the engine, so a caller makes one where it hands the engine to a source.

#include "engine/engine.h"
#include "sources/source_host.h"

namespace quillet::engine {

class EngineSourceHost final : public sources::SourceHost {
 public:
  explicit EngineSourceHost(Engine& engine) : engine_(engine) {}

  const std::filesystem::path& app_data_dir() const override { return engine_.app_data_dir(); }
  base::WallClock& clock() const override { return engine_.clock(); }
  base::UuidSource& uuids() const override { return engine_.uuids(); }
  sources::CancelToken cancel_token() const override { return engine_.cancel_token(); }

  Result<sources::RunningSourceOperation> begin_operation(std::string_view kind, std::string_view label,
                                                          bool can_cancel) override;
  Result<void> check_no_operation_running() override;
  void relabel_operation(std::string label) override;
  void report_progress(std::uint64_t completed, std::uint64_t total) override;

  Result<model::Settings> settings() override;
  Result<std::uint64_t> scan_results_generation() override;
  Result<std::vector<model::VendorOffer>> provider_offers() override;
  Result<void> edit_staged_ids(const std::function<bool(std::vector<std::string>& staged)>& edit) override;

  Result<void> append_activity(std::string_view kind, std::string_view title, std::string_view detail,
                               std::string_view outcome) override;

 private:
  Engine& engine_;
};

}  // namespace quillet::engine
