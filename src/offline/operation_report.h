#pragma once

// The report of a protected operation's result that a user may keep or hand to
// support: what happened to each update and to the drivers of its devices,
// without anything that identifies the machine or carries free text. Device
// identifiers become indexes local to each update.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "engine/protected_operation_services.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::offline::reports {

inline constexpr std::uint64_t kReportSchemaVersion = 1;
inline constexpr std::string_view kReportSource = "windows-update";
inline constexpr std::string_view kUnknownStatus = "unknown";
inline constexpr std::string_view kRedactionText =
    "Device instance and hardware identifiers, package titles, providers, license text and free-form errors are "
    "omitted. Device indexes are local to each update; HRESULT and numeric driver versions are retained.";
// Published driver-store names: "oem", digits, ".inf".
inline constexpr std::size_t kMinPublishedInfBytes = 8;
inline constexpr std::size_t kMaxPublishedInfBytes = 32;
inline constexpr std::size_t kMaxReportVersionBytes = 64;

// The status unchanged when it is one the report knows, else "unknown".
std::string_view report_status(std::string_view status);

// The 1-based position of `device_id`, lower-cased, in the update's sorted lower-cased ids.
std::uint64_t device_index(std::span<const std::string> sorted_ids, std::string_view device_id);

// One state of a device before or after an update: a ReportDeviceState object.
void device_state(json::Writer& report, const model::DriverState& state, std::uint64_t index);

// The report's update list: one ReportUpdate object per update, in the response's order.
void write_update_entries(json::Writer& report, std::span<const model::LifecycleUpdate> updates);

// The whole report, exported at `now`.
void write_operation_report(json::Writer& report, const model::LifecycleResponse& response, std::uint64_t now);

// The report builder of the engine's export, on the system's clock.
class OperationReports final : public engine::OperationReportBuilder {
 public:
  explicit OperationReports(base::WallClock& clock) : clock_(clock) {}
  Result<void> write_operation_report(const model::LifecycleResponse& response, json::Writer& report) override;

 private:
  base::WallClock& clock_;
};

}  // namespace quillet::offline::reports
