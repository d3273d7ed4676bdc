#pragma once

// What the engine needs from the subsystems built above it. The application wires
// the real services in at start-up; until a subsystem exists, its stand-in here
// answers that it is not available, so nothing is ever pretended to have run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "model/operations/lifecycle_messages.h"
#include "model/scan/history.h"

namespace quillet::engine {

class Engine;

// Whether an elevated worker never created a protected record for an operation:
// true only when the machine-wide operation lease is free and the protected data
// folder holds nothing for that identity.
class ProtectedOperationProbe {
 public:
  virtual ~ProtectedOperationProbe() = default;
  virtual bool probe_protected_operation(std::string_view operation_id) = 0;
};

// Runs one request through the Windows Update lifecycle script.
class LifecycleRunner {
 public:
  virtual ~LifecycleRunner() = default;
  virtual Result<model::LifecycleResponse> run_lifecycle_request(const model::LifecycleRequest& request) = 0;
};

// The redacted report of a protected operation's result.
class OperationReportBuilder {
 public:
  virtual ~OperationReportBuilder() = default;
  virtual Result<nlohmann::json> write_operation_report(const model::LifecycleResponse& response) = 0;
};

// The redacted activity export and the save picker that writes it.
class ActivityExporter {
 public:
  virtual ~ActivityExporter() = default;
  virtual Result<nlohmann::json> build_activity_export(const std::vector<model::HistoryEntry>& entries,
                                                       std::size_t feed_limit, std::uint64_t now) = 0;
  // The encoded export answer: saved with its path and counts, or cancelled by the user.
  virtual Result<std::string> save_activity_export(const nlohmann::json& document, std::string_view language) = 0;
};

// The background schedule's calls that the "driver-schedule" thread makes; their
// outcomes are ignored by the thread.
class ScheduleServices {
 public:
  virtual ~ScheduleServices() = default;
  // Runs the scheduled-task script once to migrate a task of an earlier version.
  virtual Result<void> migrate_schedule_task() = 0;
  // One due check of the background schedule.
  virtual Result<void> run_scheduled_scan(Engine& engine) = 0;
};

// The pause between two due checks, cut short when the thread is asked to stop.
class ScheduleWaiter {
 public:
  virtual ~ScheduleWaiter() = default;
  // False when `stop` was requested before or during the wait.
  virtual bool wait(std::stop_token stop, std::chrono::seconds duration) = 0;
};

class InterruptibleWaiter final : public ScheduleWaiter {
 public:
  bool wait(std::stop_token stop, std::chrono::seconds duration) override;
};

class UnavailableProbe final : public ProtectedOperationProbe {
 public:
  // Never claims that an operation left no trace.
  bool probe_protected_operation(std::string_view) override { return false; }
};

class UnavailableLifecycleRunner final : public LifecycleRunner {
 public:
  Result<model::LifecycleResponse> run_lifecycle_request(const model::LifecycleRequest& request) override;
};

class UnavailableReportBuilder final : public OperationReportBuilder {
 public:
  Result<nlohmann::json> write_operation_report(const model::LifecycleResponse& response) override;
};

class UnavailableActivityExporter final : public ActivityExporter {
 public:
  Result<nlohmann::json> build_activity_export(const std::vector<model::HistoryEntry>& entries,
                                               std::size_t feed_limit, std::uint64_t now) override;
  Result<std::string> save_activity_export(const nlohmann::json& document, std::string_view language) override;
};

class UnavailableScheduleServices final : public ScheduleServices {
 public:
  Result<void> migrate_schedule_task() override;
  Result<void> run_scheduled_scan(Engine& engine) override;
};

inline constexpr std::string_view kServiceUnavailableText = "This service is not available in this build.";

// The services an engine calls, owned by whoever opens it and outliving it.
struct EngineServices {
  base::WallClock& clock;
  base::UuidSource& uuids;
  ProtectedOperationProbe& probe;
  LifecycleRunner& lifecycle;
  OperationReportBuilder& reports;
  ActivityExporter& activity_export;
  ScheduleServices& schedule;
  ScheduleWaiter& schedule_waiter;
};

}  // namespace quillet::engine
