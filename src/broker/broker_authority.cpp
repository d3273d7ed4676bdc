#include "broker/broker_authority.h"

#include <algorithm>

#include "broker/broker_invocation.h"
#include "json/record.h"
#include "broker/elevated_launch.h"

namespace quillet::broker {
namespace {

constexpr std::string_view kBrokerSwitch = "--broker";

bool is_handoff_action(model::LifecycleAction action) {
  return action == model::LifecycleAction::Download || action == model::LifecycleAction::Install;
}

bool admits_failure(std::string_view status) {
  return status == "failed" || status == "partial" || status == "uncertain";
}

std::unexpected<Error> fail_text(std::string_view text, ErrorKind kind = ErrorKind::invalid) {
  return fail(kind, text);
}

}  // namespace

std::string no_trusted_result_error(int exit_code, std::string_view inner) {
  return "The operation returned no trusted result (exit " + std::to_string(exit_code) +
         "). Check Recovery before retrying. " + std::string(inner);
}

Result<DownloadAuthorization> form_download_authorization(const model::LifecycleRequest& request, BrokerHost& host) {
  auto digest = broker::request_binding_digest(request);
  if (!digest) return fail(digest.error());
  const auto lifetime = std::chrono::seconds(model::kGrantLifetimeSeconds);
  return DownloadAuthorization{.digest = std::move(*digest),
                               .expires_at = host.wall_clock.now_unix_seconds() + model::kGrantLifetimeSeconds,
                               .formed_at = host.monotonic_clock.now(),
                               .validity = lifetime};
}

Result<AuthorizationPipe> create_authorization_pipe(const model::LifecycleRequest& request,
                                                    const DownloadAuthorization& authorization, BrokerHost& host,
                                                    base::UuidSource& uuids) {
  if (!is_handoff_action(request.action)) return fail_text(kAuthorizationMismatchText);
  auto digest = broker::request_binding_digest(request);
  if (!digest) return fail(digest.error());
  if (authorization.digest != *digest || host.wall_clock.now_unix_seconds() >= authorization.expires_at ||
      host.monotonic_clock.now() - authorization.formed_at >= authorization.validity) {
    return fail_text(kAuthorizationMismatchText);
  }
  auto uuid = uuids.next_v4();
  if (!uuid) return fail_text(kCannotCreatePipeText, ErrorKind::unavailable);
  std::string name = model::authorization_pipe_name(*uuid);
  // The stand-in keeps the pipe in a folder only this user can enter, which
  // takes the place of the descriptor granting this user alone.
  auto server = platform::PipeServer::create(name);
  if (!server) return fail_text(kCannotCreatePipeText, ErrorKind::unavailable);
  return AuthorizationPipe{.name = std::move(name),
                           .grant = {.digest = authorization.digest, .expires_at = authorization.expires_at},
                           .deadline = authorization.formed_at + authorization.validity,
                           .server = std::move(*server)};
}

Result<void> hand_over_grant(AuthorizationPipe pipe, platform::ProcessHandle& worker, BrokerHost& host) {
  const auto deadline = std::min(pipe.deadline, host.monotonic_clock.now() + host.timings.handoff_limit);
  const auto expired = [&] {
    return host.monotonic_clock.now() >= deadline || host.wall_clock.now_unix_seconds() >= pipe.grant.expires_at;
  };
  if (worker.id() <= 0) return fail_text(kNoWorkerIdentityText, ErrorKind::unavailable);
  std::optional<platform::PipeConnection> client;
  while (!client) {
    if (expired()) return fail_text(kExpiredBeforeApprovalText, ErrorKind::timed_out);
    auto accepted = pipe.server.accept();
    if (!accepted) return fail_text(kCannotConnectText, ErrorKind::io);
    if (*accepted) {
      client = std::move(*accepted);
      break;
    }
    auto ended = worker.wait(std::chrono::milliseconds(0));
    if (ended && *ended) return fail_text(kWorkerExitedEarlyText, ErrorKind::unavailable);
    host.sleeper.sleep_for(host.timings.poll_interval);
  }
  auto peer = client->peer_process_id();
  if (!peer || *peer != worker.id()) return fail_text(kPeerMismatchText);

  auto message = json::write_checked(pipe.grant);
  if (!message) return fail_text(kCannotEncodeAuthorityText);
  auto written = client->write_message(*message);
  if (!written || *written != message->size()) return fail_text(kCannotSendText, ErrorKind::io);

  while (true) {
    if (expired()) return fail_text(kExpiredBeforeAcknowledgementText, ErrorKind::timed_out);
    // Two bytes, so that an acknowledgement longer than one is seen as such.
    auto reply = client->read_message(2);
    if (!reply) return fail_text(kChannelClosedText, ErrorKind::io);
    if (*reply) return model::check_acknowledgement(**reply);
    host.sleeper.sleep_for(host.timings.poll_interval);
  }
}

LaunchResult<model::LifecycleResponse> await_broker_result(platform::ProcessHandle worker, const Result<void>& handoff,
                                                           const model::LifecycleRequest& request,
                                                           DownloadLaunchServices& services) {
  // A worker without a grant gives up by itself well within its bound; one
  // that does not is ended rather than waited for without end.
  const auto limit = handoff ? services.host.timings.worker_run_limit : services.host.timings.ungranted_worker_limit;
  auto end = wait_for_worker(worker, services.host, limit);
  if (!end) return maybe_launched(Error{std::string(kCannotObserveText), ErrorKind::io});
  const bool stopped = *end == WorkerEnd::Stopped;
  const int exit_code = worker.exit_code().value_or(1);

  if (!handoff) {
    // Only the probe can show that the ended worker never began the change.
    if (services.probe.probe_protected_operation(request.operation_id)) {
      return not_launched(Error{handoff.error().text + std::string(kNothingStartedSuffix), handoff.error().kind});
    }
    return maybe_launched(handoff.error());
  }
  if (stopped) return maybe_launched(Error{std::string(kWorkerStoppedText), ErrorKind::timed_out});

  const model::LifecycleRequest read_back{.operation_id = request.operation_id,
                                          .action = model::LifecycleAction::ReadResult};
  auto response = services.lifecycle.run_lifecycle_request(read_back);
  if (!response) {
    return maybe_launched(Error{no_trusted_result_error(exit_code, response.error().text), response.error().kind});
  }
  if (response->operation_id != request.operation_id || response->action != request.action) {
    return maybe_launched(Error{std::string(kResultMismatchText), ErrorKind::invalid});
  }
  if (exit_code != 0 && !admits_failure(response->status)) {
    return maybe_launched(Error{std::string(kExitConflictText), ErrorKind::invalid});
  }
  return std::move(*response);
}

LaunchResult<model::LifecycleResponse> start_download_broker(
    const model::LifecycleRequest& request, const std::optional<DownloadAuthorization>& authorization,
    DownloadLaunchServices& services) {
  BrokerHost& host = services.host;
  auto encoded = encode_broker_request(request);
  if (!encoded) return not_launched(encoded.error());
  if (auto decoded = decode_broker_request(*encoded); !decoded) return not_launched(decoded.error());
  if (!authorization) return not_launched(Error{std::string(kAuthorizationMismatchText), ErrorKind::invalid});

  auto pipe = create_authorization_pipe(request, *authorization, host, services.uuids);
  if (!pipe) return not_launched(pipe.error());
  auto argument = encode_broker_invocation(request, pipe->name);
  if (!argument) return not_launched(argument.error());

  auto executable = host.installation.current_executable();
  if (!executable) return not_launched(executable.error());
  // Both holds keep the installation from being swapped until the result is read.
  auto installation = host.installation.require_protected_installation(*executable);
  if (!installation) return not_launched(with_context(kProtectedInstallationRequiredPrefix, installation.error()));
  auto publisher = host.installation.verify_publisher(installation->executable);
  if (!publisher) return not_launched(with_context(kPublisherRequiredPrefix, publisher.error()));
  auto started = start_elevated_worker(installation->executable, kBrokerSwitch, std::move(*argument),
                                       {.cancelled = kApprovalCancelledText,
                                        .start_failed_prefix = kCannotStartPrefix,
                                        .no_handle = kNoProcessHandleText});
  if (!started) return std::unexpected(std::move(started.error()));
  platform::ProcessHandle worker = std::move(*started);
  const Result<void> handoff = hand_over_grant(std::move(*pipe), worker, host);
  return await_broker_result(std::move(worker), handoff, request, services);
}

LaunchResult<model::LifecycleResponse> start_plan_broker(const model::LifecycleRequest& request,
                                                         DownloadLaunchServices& services) {
  if (!is_handoff_action(request.action)) return start_download_broker(request, std::nullopt, services);
  auto authorization = form_download_authorization(request, services.host);
  if (!authorization) return not_launched(with_context(kAuthorizationFailedPrefix, authorization.error()));
  return start_download_broker(request, *authorization, services);
}

LaunchResult<model::LifecycleResponse> start_windows_download_broker(const model::LifecycleRequest& request,
                                                                     DownloadLaunchServices& services) {
  if (!is_handoff_action(request.action)) return start_download_broker(request, std::nullopt, services);
  auto authorization = form_download_authorization(request, services.host);
  if (!authorization) return not_launched(authorization.error());
  return start_download_broker(request, *authorization, services);
}

}  // namespace quillet::broker
