#pragma once

// Read-only evidence about one target device, collected by a source's embedded preflight script
// before its driver installation is reviewed. The answers never authorise a change; the reviews
// that read them decide, and repeat the evidence before any change.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "windows_services/driver_service.h"

namespace quillet::windows_services {

inline constexpr std::size_t kMaxPreflightRequestBytes = 4'096;

// One source's preflight: its embedded script, and the sentence the source gives a request over
// the bound, which never starts PowerShell.
struct PreflightScript {
  std::string_view script;
  std::string_view request_too_long_text;
};

// The evidence through the driver service, never mutating: the script's answer bytes, unread, or
// the driver service's error.
Result<std::string> run_service_preflight(const PreflightScript& preflight, std::string_view request_json,
                                          OperationCoordination& coordination);

struct QueryPreflightCall {
  std::string_view request_json;
  std::chrono::seconds timeout{};
  // Owned by the caller and only read here.
  const std::atomic<bool>* cancel = nullptr;
  // Measures the time-out; the system's monotonic clock when not given.
  base::MonotonicClock* clock = nullptr;
};

// The evidence through the query runner: the answer text, unread, or one sentence. The script's
// own failure texts stay inside PowerShell; the query runner's sentence is what reaches the
// program.
Result<std::string> run_query_preflight(const PreflightScript& preflight, const QueryPreflightCall& call);

}  // namespace quillet::windows_services
