/*
 * Sends one ReadResult request for an operation identifier through the lifecycle runner, renders
 * the answer as JSON in memory and saves it under a new name in the application-data folder. The
 * inner lambda stops at the first failing step, and its outcome, a path or an error, is handed to
 * the running operation's finish. No report file is written until the request, the rendering and
 * the size check have succeeded.
 */
#include "engine/operation_report.h"

#include "engine/status_snapshot.h"
#include "platform/state_file.h"

namespace quillet::engine {
namespace {

constexpr std::string_view kReportLabel = "Exporting the protected operation result";

}  // namespace

Result<std::string> export_operation_report_file(Engine& engine, LifecycleRunner& lifecycle,
                                                 OperationReportBuilder& reports, std::string_view operation_id) {
  auto operation = RunningOperation::begin(engine, model::history_kind::kExport, kReportLabel);
  if (!operation) return std::unexpected(operation.error());
  auto exported = [&]() -> Result<std::string> {
    const model::LifecycleRequest request{.operation_id = std::string(operation_id),
                                          .action = model::LifecycleAction::ReadResult};
    if (auto valid = validate_lifecycle_request(request); !valid) return std::unexpected(valid.error());
    auto response = lifecycle.run_lifecycle_request(request);
    if (!response) return std::unexpected(response.error());
    std::string bytes;
    json::Writer report(bytes);
    if (auto written = reports.write_operation_report(*response, report); !written) {
      return std::unexpected(written.error());
    }
    // The builder's success is not enough: the writer is asked separately before its bytes are
    // used.
    if (auto checked = report.check(); !checked) return std::unexpected(checked.error());
    // A report of exactly 2,097,152 bytes still passes; one byte more is refused.
    if (bytes.size() > kMaxOperationReportBytes) return fail(std::string(kReportTooLargeText));
    auto uuid = engine.uuids().next_v4();
    if (!uuid) return std::unexpected(uuid.error());
    // The fresh identifier gives each export its own file, so an earlier report is not
    // overwritten.
    const std::string name = std::string(kOperationReportFilePrefix) + *uuid + ".json";
    if (auto written = platform::durable_outcome(
            platform::write_state_file(engine.app_data_dir(), name, bytes, true, engine.uuids()));
        !written) {
      return std::unexpected(written.error());
    }
    return (engine.app_data_dir() / name).string();
  }();
  return operation->finish(std::move(exported));
}

}  // namespace quillet::engine
