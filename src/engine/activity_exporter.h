#pragma once

// What the activity feed export needs from the export subsystem built above the
// engine: the redacted document and the save picker that writes it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/written_json.h"
#include "model/scan/history.h"

namespace quillet::engine {

class ActivityExporter {
 public:
  virtual ~ActivityExporter() = default;
  virtual Result<json::WrittenJson> build_activity_export(const std::vector<model::HistoryEntry>& entries,
                                                          std::size_t feed_limit, std::uint64_t now) = 0;
  // The new file the user names for `document` in the save dialog, or nothing when the user cancelled.
  virtual Result<std::optional<std::filesystem::path>> choose_activity_export(const json::WrittenJson& document,
                                                                              std::string_view language) = 0;
  // The written export answer: saved into `destination` with its path and counts, or, without
  // one, cancelled by the user.
  virtual Result<std::string> save_activity_export(const json::WrittenJson& document,
                                                   const std::optional<std::filesystem::path>& destination) = 0;
};

}  // namespace quillet::engine
