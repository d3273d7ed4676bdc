#pragma once

// The diagnostic summary: counts, states, times and fixed words that a user can
// hand to support, never identifiers, names, paths or free text.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/application_version.h"
#include "base/result.h"
#include "engine/engine.h"

namespace quillet::engine {

inline constexpr std::string_view kDiagnosticsFilePrefix = "diagnostics-";
inline constexpr std::string_view kRedactionText =
    "Device identifiers, machine names, serial numbers, providers, package titles, license text and free-form "
    "messages are omitted.";

// The summary object; its keys come out in ascending byte order.
nlohmann::json build_diagnostic_summary(const model::EngineStatus& status,
                                        const std::vector<model::HistoryEntry>& history, std::uint64_t catalog_sequence,
                                        std::uint64_t created_at);

// Writes the summary under a fresh name in the application-data folder and
// answers the file's full path.
Result<std::string> export_diagnostic_summary(Engine& engine);

}  // namespace quillet::engine
