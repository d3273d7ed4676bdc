#include "windows_services/driver_service.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "platform/system_paths.h"

namespace quillet::windows_services {
namespace {

// A mutating child is waited for without limit.
inline constexpr auto kNoTimeLimit = std::chrono::nanoseconds::max();
// The payload travels through a channel of about a pipe's size, as on Windows.
inline constexpr std::size_t kInputBufferBytes = 4'096;

std::string child_environment_entry(std::string_view name, const std::filesystem::path& value) {
  return std::string(name) + "=" + value.string();
}

}  // namespace

std::string driver_service_input(std::string_view script, std::string_view request) {
  std::string input = base::encode_base64(script);
  input.append("\n").append(request).append("\n");
  return input;
}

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
  auto child = coordination.spawn_coordinated_worker(platform::ChildProgram{.program = program,
                                                                            .working_folder = system_directory,
                                                                            .arguments = std::move(arguments),
                                                                            .environment = std::move(environment),
                                                                            .takes_input = true,
                                                                            .input_buffer_bytes = kInputBufferBytes,
                                                                            .inherited_events = {}});
  if (!child) return std::unexpected(with_context("Cannot start the Windows driver service: ", child.error()));
  const std::string input = driver_service_input(call.script, call.request);
  auto ran = child->run(platform::ChildRun{.input = input,
                                           .max_output_bytes = kMaxDriverServiceStreamBytes,
                                           .drain_past_bound = true,
                                           .keep_running_on_input_failure = true,
                                           .timeout = call.mutating ? kNoTimeLimit : kReadOnlyDriverQueryTimeout,
                                           .poll_interval = kDriverServicePollInterval,
                                           .cancel = nullptr,
                                           .clock = call.clock});
  if (!ran && call.mutating) {
    return fail(ErrorKind::io, "Cannot observe the Windows driver service: " + ran.error().text +
                                   " Check recovery history before retrying.");
  }
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->stopped) return fail(ErrorKind::timed_out, kDriverQueryTimedOutText);
  if (ran->input_error) {
    return std::unexpected(with_context("Cannot deliver the driver request: ", *ran->input_error));
  }
  if (ran->output.size() > kMaxDriverServiceStreamBytes || ran->errors.size() > kMaxDriverServiceStreamBytes) {
    return fail(std::string(kDriverServiceOutputLimitText));
  }
  if (ran->exit_code == 0) return std::move(ran->output);
  const std::string error_text = base::replace_invalid_utf8(ran->errors);
  return fail(std::string(kDriverServiceFailedPrefix) +
              std::string(base::cut_at_scalar_values(error_text, kMaxDriverServiceErrorChars)));
}

}  // namespace quillet::windows_services
