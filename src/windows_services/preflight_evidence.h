#pragma once

// Read-only evidence about one target device, collected before its vendor
// driver installation is reviewed. The answers never authorise a change; the
// reviews that read them decide, and repeat the evidence before any change.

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
inline constexpr std::chrono::seconds kNvidiaPreflightTimeout{60};

inline constexpr std::string_view kMsiPreflightRequestTooLongText = "The MSI preflight request exceeds its limit.";
inline constexpr std::string_view kNvidiaPreflightRequestTooLongText = "NVIDIA preflight request exceeds its bound.";

// The MSI LAN adapter's evidence: the script's answer bytes, unread, or the
// driver service's error. An answer with `observed` false means that nothing
// in it may be relied on.
Result<std::string> run_msi_install_preflight(std::string_view request_json, OperationCoordination& coordination);

struct NvidiaPreflightCall {
  std::string_view request_json;
  // Owned by the caller and only read here.
  const std::atomic<bool>* cancel = nullptr;
  // Measures the time-out; the system's monotonic clock when not given.
  base::MonotonicClock* clock = nullptr;
};

// One NVIDIA display adapter's evidence through the query runner: the answer
// text, unread, or one sentence. The script's own failure texts stay inside
// PowerShell; the query runner's sentence is what reaches the program.
Result<std::string> run_nvidia_preflight(const NvidiaPreflightCall& call);

}  // namespace quillet::windows_services
