/*
 * Answers the catalog search's host calls from the engine, the environment and standard error,
 * passing engine failures back unchanged.
 */
#include "catalog/web/engine_search_host.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

#include "base/utf8.h"
#include "engine/activity_history.h"

namespace quillet::catalog {

Result<std::optional<model::Inventory>> EngineSearchHost::inventory() {
  auto state = engine::lock_operation_state(engine_);
  if (!state) {
    return fail(state.error());
  }
  // The inventory is copied into the answer while `state` is still held.
  return (*state)->live_status.inventory;
}

Result<void> EngineSearchHost::append_activity(std::string_view kind, std::string_view title,
                                               std::string_view detail, std::string_view outcome) {
  return engine::append_activity(engine_, kind, title, detail, outcome);
}

std::optional<std::string> EngineSearchHost::scan_timing() {
  const char* value = std::getenv(std::string(kScanTimingVariable).c_str());
  // An unset variable and one that is not UTF-8 both count as no timing request.
  if (value == nullptr || !base::is_valid_utf8(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

void EngineSearchHost::write_timing_line(std::string_view line) {
  // Static, so all hosts share it and concurrent lines do not mix.
  static std::mutex lines;
  std::lock_guard lock(lines);
  std::cerr << line << '\n';
}

}  // namespace quillet::catalog
