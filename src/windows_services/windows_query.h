#pragma once

// The read-only door to Windows: one embedded PowerShell script run in a fresh
// Windows PowerShell child with a cleared environment, its answer read within a
// time-out and byte bounds.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace quillet::windows_services {

inline constexpr std::size_t kMaxQueryRequestBytes = 65'536;
inline constexpr std::size_t kMaxQueryScriptBytes = 1'048'576;
inline constexpr std::size_t kMaxEncodedCommandChars = 24'000;
inline constexpr std::size_t kMaxQueryOutputBytes = 8'388'608;
inline constexpr std::size_t kMaxQueryErrorChars = 1'200;
inline constexpr std::chrono::milliseconds kQueryPollInterval{80};

inline constexpr std::string_view kScanStoppedText = "Scan stopped. Remaining sources were not checked.";
inline constexpr std::string_view kQueryTimedOutText =
    "The Windows query timed out. Try again when Windows Update is idle.";
inline constexpr std::string_view kQueryFailedPrefix = "Windows query failed: ";

// The wrapper put around every script, so that a terminating error anywhere in
// it reaches the caller as one sentence with its HRESULT.
inline constexpr std::string_view kQueryWrapperStart = "try {\n";
inline constexpr std::string_view kQueryWrapperEnd =
    "\n} catch { [Console]::Error.WriteLine(('Windows could not complete this query (HRESULT 0x{0:X8}). Check "
    "Windows service availability and device-management permissions.' -f $_.Exception.HResult)); exit 1 }";

// The bootstrap that carries a gzip-compressed wrapper when the plain encoded
// command would pass the command-line limit.
inline constexpr std::string_view kCompressedQueryStart =
    "& { $fixedQueryMemory = New-Object IO.MemoryStream(,[Convert]::FromBase64String('";
inline constexpr std::string_view kCompressedQueryEnd =
    "')); $fixedQueryGzip = New-Object IO.Compression.GZipStream($fixedQueryMemory,"
    "[IO.Compression.CompressionMode]::Decompress); $fixedQueryReader = New-Object "
    "IO.StreamReader($fixedQueryGzip,[Text.Encoding]::UTF8); try { & "
    "([ScriptBlock]::Create($fixedQueryReader.ReadToEnd())) } finally { $fixedQueryReader.Dispose(); "
    "$fixedQueryGzip.Dispose(); $fixedQueryMemory.Dispose() } }";

struct EncodedCommand {
  // The base64 of the UTF-16LE command, the value after -EncodedCommand.
  std::string text;
  bool compressed = false;
};

// Wraps the script and encodes it, compressed when the plain form is too long.
Result<EncodedCommand> encode_query_command(std::string_view script);

struct QueryCall {
  std::string_view script;
  std::optional<std::string_view> request;
  std::chrono::seconds timeout{};
  // Owned by the caller and only read here.
  const std::atomic<bool>* cancel = nullptr;
  // Measures the time-out; the system's monotonic clock when not given.
  base::MonotonicClock* clock = nullptr;
};

// Runs one script and answers its standard output (valid UTF-8, untrimmed), or
// one error sentence. Blocks for the whole run; no child outlives the call.
Result<std::string> run_windows_query(const QueryCall& call);

}  // namespace quillet::windows_services
