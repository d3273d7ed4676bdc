#include "engine/diagnostic_export.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "engine/settings_operations.h"
#include "engine/status_snapshot.h"
#include "json/value_tree.h"
#include "platform/state_file.h"

namespace quillet::engine {
namespace {

constexpr std::string_view kLabel = "Exporting a local diagnostic summary";
constexpr std::uint64_t kSummarySchemaVersion = 1;
constexpr std::string_view kOther = "other";
constexpr std::string_view kUnknown = "unknown";

constexpr std::array<std::string_view, 9> kReportedKinds = {
    "scan", "search", "export", "prepare", "install", "catalog", "download", "recovery", "windows-download"};
constexpr std::array<std::string_view, 6> kReportedOutcomes = {"error",   "failed",    "success",
                                                               "partial", "uncertain", "pendingRestart"};
constexpr std::array<std::string_view, 3> kReportedArchitectures = {"x64", "arm64", "x86"};
constexpr std::array<std::string_view, 6> kReportedSourceIds = {"windows-update",    "manufacturer-catalog",
                                                                "dell-deployment",   "hp-deployment",
                                                                "lenovo-deployment", "oem-deployment"};
constexpr std::array<std::string_view, 5> kReportedSourceStatuses = {"checked", "error", "unsupported", "not-checked",
                                                                     "not-configured"};

// A word from the fixed set, or the fallback: nothing else reaches the summary.
template <std::size_t N>
std::string_view listed_or(std::string_view word, const std::array<std::string_view, N>& listed,
                           std::string_view fallback) {
  return std::find(listed.begin(), listed.end(), word) != listed.end() ? word : fallback;
}

// The word a record writes for an enumeration value.
template <class E>
nlohmann::json word_of(E value) {
  return nlohmann::json::parse(json::write(value));
}

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json build_diagnostic_summary(const model::EngineStatus& status,
                                        const std::vector<model::HistoryEntry>& history, std::uint64_t catalog_sequence,
                                        std::uint64_t created_at) {
  nlohmann::json activity = nlohmann::json::array();
  for (const model::HistoryEntry& entry : history) {
    activity.push_back({{"kind", listed_or(entry.kind, kReportedKinds, kOther)},
                        {"outcome", listed_or(entry.outcome, kReportedOutcomes, kOther)},
                        {"time", entry.time}});
  }
  nlohmann::json summary = {
      {"activity", std::move(activity)},
      {"applicationVersion", base::kApplicationVersion},
      {"catalogSequenceFloor", catalog_sequence},
      {"createdAt", created_at},
      {"deviceCount", nullptr},
      {"machine", nullptr},
      {"problemCount", nullptr},
      {"rebootRequired", nullptr},
      {"redaction", kRedactionText},
      {"restartStatus",
       {{"checkedAt", or_null(status.restart_status.checked_at)},
        {"installerBusy", or_null(status.restart_status.installer_busy)},
        {"scope", word_of(status.restart_status.scope)},
        {"state", word_of(status.restart_status.state)}}},
      {"schemaVersion", kSummarySchemaVersion},
      {"sources", nullptr},
  };
  if (status.inventory) {
    const model::Inventory& inventory = *status.inventory;
    summary["deviceCount"] = inventory.devices.size();
    summary["machine"] = {{"architecture", listed_or(base::ascii_lower(inventory.machine.architecture),
                                                     kReportedArchitectures, kUnknown)},
                          {"build", inventory.machine.build}};
    summary["problemCount"] = std::count_if(inventory.devices.begin(), inventory.devices.end(),
                                            [](const model::Device& device) { return device.problem_code != 0; });
  }
  if (status.restart_status.state == model::RestartState::Required) summary["rebootRequired"] = true;
  if (status.restart_status.state == model::RestartState::NotRequired) summary["rebootRequired"] = false;
  if (status.search) {
    nlohmann::json sources = nlohmann::json::array();
    for (const model::SourceStatus& source : status.search->sources) {
      sources.push_back({{"checkedAt", source.checked_at},
                         {"id", listed_or(source.id, kReportedSourceIds, kOther)},
                         {"status", listed_or(source.status, kReportedSourceStatuses, kUnknown)}});
    }
    summary["sources"] = std::move(sources);
  }
  return summary;
}

Result<std::string> export_diagnostic_summary(Engine& engine) {
  auto operation = RunningOperation::begin(engine, model::history_kind::kExport, kLabel);
  if (!operation) return std::unexpected(operation.error());
  auto exported = [&]() -> Result<std::string> {
    auto status = current_status(engine);
    if (!status) return std::unexpected(status.error());
    std::vector<model::HistoryEntry> history;
    {
      auto state = lock_operation_state(engine);
      if (!state) return std::unexpected(state.error());
      history = (*state)->history;
    }
    auto settings = snapshot_settings(engine);
    if (!settings) return std::unexpected(settings.error());
    const nlohmann::json summary =
        build_diagnostic_summary(*status, history, settings->catalog_sequence, engine.clock().now_unix_seconds());
    auto uuid = engine.uuids().next_v4();
    if (!uuid) return std::unexpected(uuid.error());
    const std::string name = std::string(kDiagnosticsFilePrefix) + *uuid + ".json";
    auto text = json::write_value_tree(summary);
    if (!text) return std::unexpected(text.error());
    if (auto written = platform::durable_outcome(
            platform::write_state_file(engine.app_data_dir(), name, *text, true, engine.uuids()));
        !written) {
      return std::unexpected(written.error());
    }
    return (engine.app_data_dir() / name).string();
  }();
  return operation->finish(std::move(exported));
}

}  // namespace quillet::engine
