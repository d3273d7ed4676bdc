#include "windows_services/driver_service.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/scoped_task.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "platform/system_paths.h"

namespace quillet::windows_services {
namespace {

// The payload travels through a channel of about a pipe's size, as on Windows.
inline constexpr std::size_t kInputBufferBytes = 4'096;

std::string child_environment_entry(std::string_view name, const std::filesystem::path& value) {
  return std::string(name) + "=" + value.string();
}

// One reader thread. A reader that could not be started, or whose body failed
// rather than its reads, leaves no outcome.
using PipeReader = base::ScopedTask<Result<LifecyclePipeCapture>>;

PipeReader start_pipe_reader(platform::ChildOutput pipe) {
  return PipeReader([pipe = std::move(pipe)]() mutable { return read_lifecycle_pipe(std::move(pipe)); });
}

}  // namespace

std::string driver_service_input(std::string_view script, std::string_view request) {
  std::string input = base::encode_base64(script);
  input.append("\n").append(request).append("\n");
  return input;
}

Result<LifecyclePipeCapture> read_lifecycle_pipe(platform::ChildOutput pipe) {
  LifecyclePipeCapture capture;
  std::array<char, kLifecyclePipeChunkBytes> chunk;
  while (true) {
    auto got = pipe.read(chunk);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return capture;
    const std::size_t room = kMaxDriverServiceStreamBytes - capture.bytes.size();
    if (*got > room) capture.overflow = true;
    capture.bytes.append(chunk.data(), std::min(*got, room));
  }
}

namespace {

// PowerShell from the system directory, run with its bootstrap under a fixed environment.
Result<platform::ChildProgram> powershell_program() {
  auto resolved = platform::system_directory();
  if (!resolved) return fail(ErrorKind::unavailable, "Cannot resolve the Windows system directory.");
  const std::filesystem::path system_directory = std::move(*resolved);
  const std::filesystem::path system_root = system_directory.parent_path();
  if (system_root.empty() || system_root == system_directory) return fail("Invalid system path.");
  const std::filesystem::path program = system_directory / "WindowsPowerShell/v1.0/powershell.exe";
  const std::filesystem::path temp = system_root / "Temp";
  std::vector<std::string> environment = {
      child_environment_entry("SystemRoot", system_root),
      child_environment_entry("PATH", system_directory),
      child_environment_entry("PSModulePath", system_directory / "WindowsPowerShell/v1.0/Modules"),
      child_environment_entry("TEMP", temp),
      child_environment_entry("TMP", temp),
  };
  std::vector<std::string> arguments = {program.string(),  "-NoLogo",
                                        "-NoProfile",      "-NonInteractive",
                                        "-EncodedCommand", base::encode_base64(base::encode_utf16le(kDriverBootstrap))};
  return platform::ChildProgram{.program = program,
                                .working_folder = system_directory,
                                .arguments = std::move(arguments),
                                .environment = std::move(environment),
                                .takes_input = true,
                                .input_buffer_bytes = kInputBufferBytes,
                                .inherited_events = {}};
}

// The script's three streams, or none: a child missing one is ended.
struct ScriptStreams {
  platform::ChildInput input;
  platform::ChildOutput output;
  platform::ChildOutput errors;
};

Result<ScriptStreams> take_script_streams(platform::Child& child) {
  std::optional<platform::ChildInput> input = child.take_input();
  std::optional<platform::ChildOutput> output = child.take_output();
  std::optional<platform::ChildOutput> errors = child.take_errors();
  if (!input || !output || !errors) {
    // Without its request the script has nothing to act on, so ending it changes nothing.
    child.terminate();
    if (!input) return fail(ErrorKind::unavailable, kMissingInputStreamText);
    return fail(ErrorKind::unavailable, !output ? kMissingOutputStreamText : kMissingErrorStreamText);
  }
  return ScriptStreams{std::move(*input), std::move(*output), std::move(*errors)};
}

// How the call stands once the request is written, or once writing it stopped.
struct Delivery {
  bool timed_out = false;
  // Reported once the child has ended: a started child is always waited for.
  std::optional<Error> write_error{};
};

template <class PastBound>
Delivery deliver_request(platform::ChildInput& input, std::string_view payload, const PastBound& past_bound) {
  Delivery delivery;
  std::string_view pending = payload;
  while (true) {
    auto sent = input.write_within(pending, kDriverServicePollInterval);
    if (!sent) {
      delivery.write_error = std::move(sent.error());
      break;
    }
    if (*sent) break;
    if (past_bound()) {
      delivery.timed_out = true;
      break;
    }
  }
  return delivery;
}

// The script's exit code; a read-only script past its bound leaves `timed_out` set instead.
template <class PastBound>
Result<int> wait_for_script(platform::Child& child, bool mutating, const PastBound& past_bound, bool& timed_out) {
  int exit_code = 0;
  if (mutating) {
    auto ended = child.wait();
    if (!ended) {
      // The script may be part-way through a driver change, so it is never
      // stopped: it runs on, its readers drain its streams until it closes them
      // as they are joined on the way out, and the recovery history tells what
      // it changed.
      std::move(child).leave_running();
      return fail(ErrorKind::io, std::string(kDriverServiceUnobservedPrefix) + ended.error().text +
                                     std::string(kDriverServiceUnobservedSuffix));
    }
    exit_code = *ended;
  }
  while (!mutating && !timed_out) {
    auto ended = child.try_wait();
    if (!ended) {
      child.terminate();
      return std::unexpected(std::move(ended.error()));
    }
    if (*ended) {
      exit_code = **ended;
      break;
    }
    if (past_bound()) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kDriverServicePollInterval);
  }
  return exit_code;
}

// The script's answer from its joined streams and its exit code.
Result<std::string> script_answer(PipeReader& output_reader, PipeReader& error_reader,
                                  const std::optional<Error>& write_error, int exit_code) {
  auto standard_output = output_reader.join();
  if (!standard_output) return fail(ErrorKind::io, kOutputReaderFailedText);
  if (!*standard_output) return std::unexpected(std::move(standard_output->error()));
  auto standard_error = error_reader.join();
  if (!standard_error) return fail(ErrorKind::io, kErrorReaderFailedText);
  if (!*standard_error) return std::unexpected(std::move(standard_error->error()));
  if (write_error) return std::unexpected(with_context("Cannot deliver the driver request: ", *write_error));
  if ((*standard_output)->overflow || (*standard_error)->overflow) {
    return fail(std::string(kDriverServiceOutputLimitText));
  }
  if (exit_code == 0) return std::move((*standard_output)->bytes);
  const std::string error_text = base::replace_invalid_utf8((*standard_error)->bytes);
  return fail(std::string(kDriverServiceFailedPrefix) +
              std::string(base::cut_at_scalar_values(error_text, kMaxDriverServiceErrorChars)));
}

}  // namespace

Result<std::string> run_lifecycle_script(const DriverServiceCall& call, OperationCoordination& coordination) {
  if (call.request.find_first_of("\r\n") != std::string_view::npos) {
    return fail(std::string(kDriverRequestNotOneLineText));
  }
  // Held from before the child starts until it has ended and both readers are joined.
  std::shared_ptr<void> lease;
  if (call.mutating) {
    auto acquired = coordination.acquire_system_mutation_lease();
    if (!acquired) return std::unexpected(acquired.error());
    lease = std::move(*acquired);
  }
  auto program = powershell_program();
  if (!program) return fail(program.error());
  auto child = coordination.spawn_coordinated_worker(std::move(*program));
  if (!child) return std::unexpected(with_context("Cannot start the Windows driver service: ", child.error()));
  auto streams = take_script_streams(*child);
  if (!streams) return fail(streams.error());
  std::optional<platform::ChildInput> input(std::move(streams->input));
  PipeReader output_reader = start_pipe_reader(std::move(streams->output));
  PipeReader error_reader = start_pipe_reader(std::move(streams->errors));

  // The read-only bound counts from before the request is written, so that a
  // child that never reads it cannot hold the call past the bound.
  base::SystemMonotonicClock system_clock;
  base::MonotonicClock& clock = call.clock != nullptr ? *call.clock : system_clock;
  const std::chrono::nanoseconds started = clock.now();
  const auto past_bound = [&] { return !call.mutating && clock.now() - started > kReadOnlyDriverQueryTimeout; };
  const std::string payload = driver_service_input(call.script, call.request);
  Delivery delivery = deliver_request(*input, payload, past_bound);
  input.reset();

  auto exit_code = wait_for_script(*child, call.mutating, past_bound, delivery.timed_out);
  if (!exit_code) return fail(exit_code.error());
  if (delivery.timed_out) {
    child->terminate();
    output_reader.join();
    error_reader.join();
    return fail(ErrorKind::timed_out, kDriverQueryTimedOutText);
  }
  return script_answer(output_reader, error_reader, delivery.write_error, *exit_code);
}

}  // namespace quillet::windows_services
