/*
 * Runs the frequency script as a non-mutating call with an empty JSON object and converts its
 * observation into a wait in seconds. A failed run and an unreadable answer both collapse to
 * nullopt, so callers cannot tell them from no known block.
 */
#include "windows_services/restore_point_frequency.h"

#include "base/utf16.h"
#include "model/operations/restore_point_records.h"
#include "windows_services/embedded_scripts.h"

namespace quillet::windows_services {

std::optional<std::uint64_t> observe_restore_point_frequency(OperationCoordination& coordination,
                                                             std::uint64_t now_unix_seconds) {
  auto output = run_lifecycle_script(
      DriverServiceCall{.script = restore_frequency_script(), .request = "{}", .mutating = false, .clock = nullptr},
      coordination);
  if (!output) return std::nullopt;
  auto observation = model::read_restore_observation(base::replace_invalid_utf8(*output));
  if (!observation) return std::nullopt;
  return model::restore_point_wait(*observation, now_unix_seconds);
}

}  // namespace quillet::windows_services
