/*
 * Stands in for the export subsystem by refusing each of the three export steps with the same
 * unavailable error, without looking at its arguments.
 */
#include "engine/activity_exporter.h"

#include "engine/engine.h"

namespace quillet::engine {

Result<json::WrittenJson> UnavailableActivityExporter::build_activity_export(const std::vector<model::HistoryEntry>&,
                                                                             std::size_t, std::uint64_t) {
  return fail(ErrorKind::unavailable, kServiceUnavailableText);
}

Result<std::optional<std::filesystem::path>> UnavailableActivityExporter::choose_activity_export(
    const json::WrittenJson&, std::string_view) {
  // Fails rather than answering an empty optional, because an empty destination means the user
  // cancelled and would let the export go on to the save step.
  return fail(ErrorKind::unavailable, kServiceUnavailableText);
}

Result<std::string> UnavailableActivityExporter::save_activity_export(const json::WrittenJson&,
                                                                      const std::optional<std::filesystem::path>&) {
  return fail(ErrorKind::unavailable, kServiceUnavailableText);
}

}  // namespace quillet::engine
