/*
 * Starts a worker process through the Windows elevation prompt and waits for it within a bound. A
 * launch first finds the running executable, then proves its installation and its publisher, and a
 * failure at any of these steps returns before the prompt is asked for. Errors carry whether the
 * worker did not start or may have started, so the caller can tell the two apart. The wait polls
 * in slices and ends a worker that outlasts its limit.
 */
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
  // Windows accepted the start but gave no handle, so a worker may be running that nobody can wait
  // for.
  if (!*started) return maybe_launched(Error{std::string(texts.no_handle), ErrorKind::unavailable});
  return std::move(**started);
}

LaunchResult<InstalledWorker> launch_installed_worker(BrokerHost& host, std::string_view role, std::string argument,
                                                      const WorkerLaunchTexts& texts) {
  auto executable = host.installation.current_executable();
  if (!executable) {
    if (texts.cannot_locate) return not_launched(Error{std::string(*texts.cannot_locate), executable.error().kind});
    return not_launched(executable.error());
  }
  auto installation = host.installation.require_protected_installation(*executable);
  if (!installation) return not_launched(with_context(kProtectedInstallationRequiredPrefix, installation.error()));
  auto publisher = host.installation.verify_publisher(installation->executable);
  if (!publisher) return not_launched(with_context(texts.publisher_prefix, publisher.error()));
  auto started = start_elevated_worker(installation->executable, role, std::move(argument), texts.elevation);
  // Passed on whole, so a maybe-launched error keeps that mark.
  if (!started) return std::unexpected(std::move(started.error()));
  return InstalledWorker{std::move(*started), std::move(*installation), std::move(*publisher)};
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
    // Checked after a full slice, so the limit can be overrun: with slices of 100 ms and a limit
    // of 250 ms, a hung worker is ended at about 300 ms.
    if (host.monotonic_clock.now() - started >= limit) {
      worker.terminate();
      return WorkerEnd::Stopped;
    }
  }
}

}  // namespace quillet::broker
