#pragma once

// A download reporting to the engine's running operation.

#include <atomic>
#include <cstdint>

#include "downloads/verified_download.h"
#include "engine/engine.h"

namespace quillet::engine {

// The engine's operation: its cancel flag, read without the state lock, and
// its progress record, updated under it (skipped while the lock is broken).
class EngineDownloadMonitor final : public downloads::DownloadMonitor {
 public:
  explicit EngineDownloadMonitor(Engine& engine) : engine_(engine) {}
  bool cancel_requested() const override;
  void report_progress(std::uint64_t completed_bytes) override;
  const std::atomic<bool>* cancel_flag() const override;

 private:
  Engine& engine_;
};

}  // namespace quillet::engine
