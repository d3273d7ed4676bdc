#pragma once

// The redacted report of one protected Windows Update operation's trusted result,
// read through the lifecycle script and written into the application-data folder.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/protected_operation_services.h"

namespace quillet::engine {

inline constexpr std::string_view kOperationReportFilePrefix = "operation-report-";
inline constexpr std::size_t kMaxOperationReportBytes = 2'097'152;
inline constexpr std::string_view kReportTooLargeText = "This operation report exceeds the supported export limit.";

// Answers the full path of the written report.
Result<std::string> export_operation_report_file(Engine& engine, LifecycleRunner& lifecycle,
                                                 OperationReportBuilder& reports, std::string_view operation_id);

}  // namespace quillet::engine
