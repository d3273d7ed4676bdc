#include "broker/elevated_launch.h"

#include "platform/system_paths.h"

namespace quillet::broker {

LaunchResult<platform::ProcessHandle> start_elevated_worker(const std::filesystem::path& executable,
                                                            std::string_view role, std::string argument,
                                                            const ElevationTexts& texts) {
  auto system = platform::system_directory();
  if (!system) return not_launched(Error{std::string(kNoWorkingDirectoryText), ErrorKind::unavailable});
  auto started = platform::shell_execute_elevated(
      {.program = executable, .parameters = {std::string(role), std::move(argument)}, .working_folder = *system});
  if (!started) {
    if (started.error().code == platform::kErrorCancelled) {
      return not_launched(Error{std::string(texts.cancelled), ErrorKind::cancelled});
    }
    return not_launched(Error{std::string(texts.start_failed_prefix) + std::to_string(started.error().code) + ").",
                              ErrorKind::unavailable, started.error().code});
  }
  if (!*started) return maybe_launched(Error{std::string(texts.no_handle), ErrorKind::unavailable});
  return std::move(**started);
}

Result<WorkerEnd> wait_for_worker(platform::ProcessHandle& worker, BrokerHost& host, std::chrono::nanoseconds limit) {
  const auto started = host.monotonic_clock.now();
  while (true) {
    auto ended = worker.wait(host.timings.wait_slice);
    if (!ended) {
      worker.terminate();
      return fail(ended.error());
    }
    if (*ended) return WorkerEnd::Exited;
    if (host.monotonic_clock.now() - started >= limit) {
      worker.terminate();
      return WorkerEnd::Stopped;
    }
  }
}

}  // namespace quillet::broker
