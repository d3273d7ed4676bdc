#pragma once

// The door to Windows for the embedded scripts that may change the system, and
// for the read-only scripts that share their code. A fixed bootstrap reads the
// script and one request line from standard input, so the command line never
// carries the script. A mutating run holds the machine-wide operation lease,
// hands it to the PowerShell child and waits for that child however long it
// runs: stopping it part-way could leave a driver half changed.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "platform/child_process.h"

namespace quillet::windows_services {

inline constexpr std::size_t kMaxDriverServiceStreamBytes = 4'194'304;
inline constexpr std::size_t kMaxDriverServiceErrorChars = 1'200;
inline constexpr std::chrono::seconds kReadOnlyDriverQueryTimeout{300};
inline constexpr std::chrono::milliseconds kDriverServicePollInterval{100};

inline constexpr std::string_view kDriverBootstrap =
    "$ErrorActionPreference='Stop'; $code=[Console]::In.ReadLine(); $DriverRequestJson=[Console]::In.ReadLine(); & "
    "([ScriptBlock]::Create([Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($code))))";

inline constexpr std::string_view kDriverQueryTimedOutText =
    "The read-only driver query timed out. No driver was changed.";
inline constexpr std::string_view kDriverServiceOutputLimitText =
    "The operation exceeded its output limit. Check recovery history before retrying.";
inline constexpr std::string_view kDriverServiceFailedPrefix =
    "The Windows driver service could not complete the request: ";
// Around the system's text when a mutating child's end could not be observed:
// whether it changed anything is unknown.
inline constexpr std::string_view kDriverServiceUnobservedPrefix = "Cannot observe the Windows driver service: ";
inline constexpr std::string_view kDriverServiceUnobservedSuffix = ". Check recovery history before retrying.";
inline constexpr std::string_view kDriverRequestNotOneLineText = "The driver request must be one line of JSON.";
inline constexpr std::string_view kMissingInputStreamText = "Missing operation input stream.";
inline constexpr std::string_view kMissingOutputStreamText = "Missing operation output stream.";
inline constexpr std::string_view kMissingErrorStreamText = "Missing operation error stream.";
inline constexpr std::string_view kOutputReaderFailedText = "Operation output reader failed.";
inline constexpr std::string_view kErrorReaderFailedText = "Operation error reader failed.";
// A reader takes its pipe in pieces of this size.
inline constexpr std::size_t kLifecyclePipeChunkBytes = 8'192;

// The machine-wide operation lease as the driver service needs it. The broker
// implements it; the application wires it in.
class OperationCoordination {
 public:
  virtual ~OperationCoordination() = default;
  // Takes the lease with the system-mutation set, or joins the calling
  // thread's live lease; held until the answer is dropped, on this thread.
  virtual Result<std::shared_ptr<void>> acquire_system_mutation_lease() = 0;
  // Starts the child; with a live lease on the calling thread the child holds
  // it too until it ends.
  virtual Result<platform::Child> spawn_coordinated_worker(platform::ChildProgram program) = 0;
};

struct DriverServiceCall {
  std::string_view script;
  // One line of compact JSON, the script's `$DriverRequestJson`.
  std::string_view request;
  bool mutating = false;
  // Measures the read-only time-out; the system's monotonic clock when not given.
  base::MonotonicClock* clock = nullptr;
};

// The standard-input payload: the script's base64 line and the request line.
std::string driver_service_input(std::string_view script, std::string_view request);

// What one reader thread brings back from its pipe: at most
// kMaxDriverServiceStreamBytes, and whether more came.
struct LifecyclePipeCapture {
  std::string bytes;
  bool overflow = false;
};

// The body of each reader thread: reads the pipe to its end, keeps what fits
// under the bound and reads on past it, dropping the rest, so the child never
// blocks on a full pipe. The pipe is closed at the end; a read error ends it.
Result<LifecyclePipeCapture> read_lifecycle_pipe(platform::ChildOutput pipe);

// Runs one script and answers its standard output bytes, unchecked, when it
// exits with code 0; otherwise one error sentence. Blocks until the child has
// ended.
Result<std::string> run_lifecycle_script(const DriverServiceCall& call, OperationCoordination& coordination);

}  // namespace quillet::windows_services
