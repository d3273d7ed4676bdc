/*
 * Builds a reduced picture of the engine's state and writes it as a JSON file. The export copies
 * the status, the history and the settings in turn, hands them to build_diagnostic_summary, which
 * touches no engine state, and then names, serializes and stores the result. Words taken from
 * history, machine and sources pass through fixed lists, so an unexpected value is replaced and
 * not copied. The whole export runs as one operation, and each failure inside it is settled there.
 */
#include "engine/diagnostic_export.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "engine/engine_state.h"
#include "engine/settings_operations.h"
#include "engine/status_snapshot.h"
#include "model/scan/update_id_grammars.h"
#include "platform/state_file.h"

namespace quillet::engine {
namespace {

constexpr std::string_view kLabel = "Exporting a local diagnostic summary";
constexpr std::uint64_t kSummarySchemaVersion = 1;
constexpr std::string_view kOther = "other";
constexpr std::string_view kUnknown = "unknown";

// Kinds missing from this list are exported as "other", so a new history kind stays unnamed in the
// summary until it is added here.
constexpr std::array<std::string_view, 9> kReportedKinds = {
    "scan", "search", "export", "prepare", "install", "catalog", "download", "recovery", "windows-download"};
constexpr std::array<std::string_view, 6> kReportedOutcomes = {"error",   "failed",    "success",
                                                               "partial", "uncertain", "pendingRestart"};
constexpr std::array<std::string_view, 3> kReportedArchitectures = {"x64", "arm64", "x86"};
constexpr std::array<std::string_view, 5> kReportedSourceStatuses = {"checked", "error", "unsupported", "not-checked",
                                                                     "not-configured"};

// A word from the fixed set, or the fallback: nothing else reaches the summary.
template <std::size_t N>
std::string_view listed_or(std::string_view word, const std::array<std::string_view, N>& listed,
                           std::string_view fallback) {
  // The comparison is exact, case included. The answer can be a view into the caller's word, so
  // the callers copy it into a string within the same expression.
  return std::find(listed.begin(), listed.end(), word) != listed.end() ? word : fallback;
}

}  // namespace

const json::RecordTable<SummaryActivity> SummaryActivity::json_table{
    "SummaryActivity", json::Strict, json::field("kind", &SummaryActivity::kind),
    json::field("outcome", &SummaryActivity::outcome), json::field("time", &SummaryActivity::time)};

const json::RecordTable<SummaryMachine> SummaryMachine::json_table{
    "SummaryMachine", json::Strict, json::field("architecture", &SummaryMachine::architecture),
    json::field("build", &SummaryMachine::build)};

const json::RecordTable<SummaryRestart> SummaryRestart::json_table{
    "SummaryRestart",
    json::Strict,
    json::field("checkedAt", &SummaryRestart::checked_at),
    json::field("installerBusy", &SummaryRestart::installer_busy),
    json::field("scope", &SummaryRestart::scope),
    json::field("state", &SummaryRestart::state)};

const json::RecordTable<SummarySource> SummarySource::json_table{
    "SummarySource", json::Strict, json::field("checkedAt", &SummarySource::checked_at),
    json::field("id", &SummarySource::id), json::field("status", &SummarySource::status)};

// A member added to the struct needs a row here too, at its sorted place: "catalogSequenceFloor"
// stands before "createdAt" because "a" sorts before "r".
const json::RecordTable<DiagnosticSummary> DiagnosticSummary::json_table{
    "DiagnosticSummary",
    json::Strict,
    json::field("activity", &DiagnosticSummary::activity),
    json::field("applicationVersion", &DiagnosticSummary::application_version),
    json::field("catalogSequenceFloor", &DiagnosticSummary::catalog_sequence_floor),
    json::field("createdAt", &DiagnosticSummary::created_at),
    json::field("deviceCount", &DiagnosticSummary::device_count),
    json::field("machine", &DiagnosticSummary::machine),
    json::field("problemCount", &DiagnosticSummary::problem_count),
    json::field("rebootRequired", &DiagnosticSummary::reboot_required),
    json::field("redaction", &DiagnosticSummary::redaction),
    json::field("restartStatus", &DiagnosticSummary::restart_status),
    json::field("schemaVersion", &DiagnosticSummary::schema_version),
    json::field("sources", &DiagnosticSummary::sources)};

// Works only on its arguments, with the time passed in, so equal inputs give an equal summary.
DiagnosticSummary build_diagnostic_summary(const model::EngineStatus& status,
                                           const std::vector<model::HistoryEntry>& history,
                                           std::uint64_t catalog_sequence, std::uint64_t created_at) {
  // The fields not named here keep their defaults, empty or null, until the blocks below fill
  // them. The restart status also has a free-text message, which is deliberately absent from this
  // copy because the redaction text promises that such messages are omitted.
  DiagnosticSummary summary{.application_version = std::string(base::kApplicationVersion),
                            .catalog_sequence_floor = catalog_sequence,
                            .created_at = created_at,
                            .redaction = std::string(kRedactionText),
                            .restart_status = {.checked_at = status.restart_status.checked_at,
                                               .installer_busy = status.restart_status.installer_busy,
                                               .scope = status.restart_status.scope,
                                               .state = status.restart_status.state},
                            .schema_version = kSummarySchemaVersion};
  // One activity is written for each history entry, in the same order. An entry with an unlisted
  // kind or outcome is kept under "other", so the number of activities still matches the history.
  for (const model::HistoryEntry& entry : history) {
    summary.activity.push_back({.kind = std::string(listed_or(entry.kind, kReportedKinds, kOther)),
                                .outcome = std::string(listed_or(entry.outcome, kReportedOutcomes, kOther)),
                                .time = entry.time});
  }
  // Without an inventory the counts stay null, which a reader can tell apart from a scan that
  // found 0 devices.
  if (status.inventory) {
    const model::Inventory& inventory = *status.inventory;
    summary.device_count = inventory.devices.size();
    // The architecture is lowered before the lookup, so "ARM64" is reported as "arm64"; a word
    // outside the list becomes "unknown".
    summary.machine = SummaryMachine{
        .architecture =
            std::string(listed_or(base::ascii_lower(inventory.machine.architecture), kReportedArchitectures, kUnknown)),
        .build = inventory.machine.build};
    // Any nonzero problem code counts as one device with a problem: the codes 0, 28, 0 and 10 give
    // 2. The cast is needed because count_if answers a signed number.
    summary.problem_count =
        static_cast<std::uint64_t>(std::count_if(inventory.devices.begin(), inventory.devices.end(),
                                                 [](const model::Device& device) { return device.problem_code != 0; }));
  }
  // A state that is neither of these two leaves the flag null, so an unknown restart state is not
  // reported as "no restart needed".
  if (status.restart_status.state == model::RestartState::Required) summary.reboot_required = true;
  if (status.restart_status.state == model::RestartState::NotRequired) summary.reboot_required = false;
  if (status.search) {
    // The list is created before the loop, so a search without source rows gives an empty list and
    // not null.
    summary.sources.emplace();
    for (const model::SourceStatus& source : status.search->sources) {
      summary.sources->push_back(
          {.checked_at = source.checked_at,
           // Windows Update, the manufacturer catalog and the rows the registered sources report.
           .id = model::update_source::source_rows().is_reported_status_id(source.id) ? source.id : std::string(kOther),
           .status = std::string(listed_or(source.status, kReportedSourceStatuses, kUnknown))});
    }
  }
  return summary;
}

Result<std::string> export_diagnostic_summary(Engine& engine) {
  auto operation = RunningOperation::begin(engine, model::history_kind::kExport, kLabel);
  if (!operation) return std::unexpected(operation.error());
  // The steps sit in a lambda so that each early return lands in `exported` and passes through
  // finish below. A plain return from the function would skip that and end the operation as
  // stopped, losing the real error.
  auto exported = [&]() -> Result<std::string> {
    auto status = current_status(engine);
    if (!status) return std::unexpected(status.error());
    std::vector<model::HistoryEntry> history;
    {
      // The guard lives only in this block: the history is copied and the state lock released
      // before the settings are read and the file is written.
      auto state = lock_operation_state(engine);
      if (!state) return std::unexpected(state.error());
      history = (*state)->history;
    }
    // Status, history and settings are copied one after another, not under a single lock. The gate
    // held by `operation` keeps other gated operations from running in between.
    auto settings = snapshot_settings(engine);
    if (!settings) return std::unexpected(settings.error());
    const DiagnosticSummary summary =
        build_diagnostic_summary(*status, history, settings->catalog_sequence, engine.clock().now_unix_seconds());
    auto uuid = engine.uuids().next_v4();
    if (!uuid) return std::unexpected(uuid.error());
    // The identifier in the name gives each export a file of its own, so earlier exports stay
    // beside the new one.
    const std::string name = std::string(kDiagnosticsFilePrefix) + *uuid + ".json";
    auto text = json::write_checked(summary);
    if (!text) return std::unexpected(text.error());
    // A path is answered only when the write's outcome was accepted; otherwise its error takes the
    // path's place.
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
