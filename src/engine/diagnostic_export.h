#pragma once

// The diagnostic summary: counts, states, times and fixed words that a user can
// hand to support, never identifiers, names, paths or free text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/application_version.h"
#include "base/result.h"
#include "engine/engine.h"
#include "json/record_fwd.h"

namespace quillet::engine {

inline constexpr std::string_view kDiagnosticsFilePrefix = "diagnostics-";
inline constexpr std::string_view kRedactionText =
    "Device identifiers, machine names, serial numbers, providers, package titles, license text and free-form "
    "messages are omitted.";

// The parts of the summary. Every table lists its keys in ascending byte order,
// the order the summary has always been written in.
struct SummaryActivity {
  std::string kind{};
  std::string outcome{};
  std::uint64_t time = 0;

  static const json::RecordTable<SummaryActivity> json_table;
};

struct SummaryMachine {
  std::string architecture{};
  std::uint32_t build = 0;

  static const json::RecordTable<SummaryMachine> json_table;
};

struct SummaryRestart {
  std::optional<std::uint64_t> checked_at{};
  std::optional<bool> installer_busy{};
  model::RestartScope scope = model::RestartScope::WindowsUpdate;
  model::RestartState state = model::RestartState::Unknown;

  static const json::RecordTable<SummaryRestart> json_table;
};

struct SummarySource {
  std::uint64_t checked_at = 0;
  std::string id{};
  std::string status{};

  static const json::RecordTable<SummarySource> json_table;
};

// Counts and machine facts are null until a scan gave them, sources until a search did.
struct DiagnosticSummary {
  std::vector<SummaryActivity> activity{};
  std::string application_version{};
  std::uint64_t catalog_sequence_floor = 0;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> device_count{};
  std::optional<SummaryMachine> machine{};
  std::optional<std::uint64_t> problem_count{};
  std::optional<bool> reboot_required{};
  std::string redaction{};
  SummaryRestart restart_status{};
  std::uint64_t schema_version = 0;
  std::optional<std::vector<SummarySource>> sources{};

  static const json::RecordTable<DiagnosticSummary> json_table;
};

DiagnosticSummary build_diagnostic_summary(const model::EngineStatus& status,
                                           const std::vector<model::HistoryEntry>& history,
                                           std::uint64_t catalog_sequence, std::uint64_t created_at);

// Writes the summary under a fresh name in the application-data folder and
// answers the file's full path.
Result<std::string> export_diagnostic_summary(Engine& engine);

}  // namespace quillet::engine
