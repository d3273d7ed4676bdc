#pragma once

// What the engine's operations need from the protected operations built above
// it: the trace probe, the lifecycle script and the redacted report. The
// application wires the real services in at start-up; until they exist, the
// stand-ins here answer that they are not available, so nothing is ever
// pretended to have run.

#include <string_view>

#include "base/result.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::engine {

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
  // Writes the report as one JSON value; its texts are checked when it is saved.
  virtual Result<void> write_operation_report(const model::LifecycleResponse& response, json::Writer& report) = 0;
};

class UnavailableProbe final : public ProtectedOperationProbe {
 public:
  // Never claims that an operation left no trace.
  bool probe_protected_operation(std::string_view) override { return false; }
};

}  // namespace quillet::engine
