/*
 * Carries one request from the requesting process to an elevated worker and back.
 * `start_download_broker` checks the request, opens a pipe, starts the worker, hands it the grant
 * through `hand_over_grant` and leaves the outcome to `await_broker_result`. Failures before the
 * start are reported as not launched. Once the worker runs, a failure is reported as maybe
 * launched, unless the probe shows that the operation never began.
 */
#include "broker/broker_authority.h"

#include <algorithm>

#include "broker/broker_invocation.h"
#include "broker/elevated_launch.h"
#include "json/record.h"
#include "platform/named_event.h"

namespace quillet::broker {
namespace {

constexpr std::string_view kBrokerSwitch = "--broker";

std::unexpected<Error> refuse_launch(std::string_view text, ErrorKind kind = ErrorKind::invalid) {
  return fail(kind, text);
}

// The SID is pasted into the descriptor text, so only 'S', digits and hyphens may pass; a ')' or
// ';' would change the descriptor's structure. "S-1-" alone has 4 characters and is refused.
bool is_pipe_sid_text(std::string_view sid) {
  return sid.size() > 4 && sid.starts_with("S-1-") &&
         std::all_of(sid.begin(), sid.end(), [](char c) { return c == 'S' || c == '-' || (c >= '0' && c <= '9'); });
}

// Generic all for LocalSystem, the administrators and this user, nobody else.
std::string pipe_security(std::string_view sid) {
  // The P flag keeps inherited entries out, so the three listed here are the whole access list.
  return "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + std::string(sid) + ")";
}

}  // namespace

std::string no_trusted_result_error(int exit_code, std::string_view inner) {
  return "The operation returned no trusted result (exit " + std::to_string(exit_code) +
         "). Check Recovery before retrying. " + std::string(inner);
}

// Records the lifetime twice: as a wall-clock second, which can travel in the grant to another
// process, and as a monotonic start with a duration, which is used only on this side. The digest
// ties both to this one request.
Result<DownloadAuthorization> form_download_authorization(const model::LifecycleRequest& request, BrokerHost& host) {
  auto digest = broker::request_binding_digest(request);
  if (!digest) return fail(digest.error());
  const auto lifetime = std::chrono::seconds(model::kGrantLifetimeSeconds);
  return DownloadAuthorization{.digest = std::move(*digest),
                               .expires_at = host.wall_clock.now_unix_seconds() + model::kGrantLifetimeSeconds,
                               .formed_at = host.monotonic_clock.now(),
                               .validity = lifetime};
}

// Checks the authorization before creating anything, then the user's identity, and creates the
// pipe last, so a refusal leaves no pipe behind. A fresh UUID gives each launch its own pipe name.
Result<AuthorizationPipe> create_authorization_pipe(const model::LifecycleRequest& request,
                                                    const DownloadAuthorization& authorization, BrokerHost& host,
                                                    base::UuidSource& uuids) {
  if (!is_handoff_action(request.action)) return refuse_launch(kAuthorizationMismatchText);
  auto digest = broker::request_binding_digest(request);
  if (!digest) return fail(digest.error());
  // The digest is computed again from the request, so an authorization formed for another request
  // does not match. Either clock can end the validity, so setting the wall clock back does not
  // prolong it. The limits are exclusive: at exactly `expires_at` it has already expired.
  if (authorization.digest != *digest || host.wall_clock.now_unix_seconds() >= authorization.expires_at ||
      host.monotonic_clock.now() - authorization.formed_at >= authorization.validity) {
    return refuse_launch(kAuthorizationMismatchText);
  }
  auto uuid = uuids.next_v4();
  if (!uuid) return refuse_launch(kCannotCreatePipeText, ErrorKind::unavailable);
  std::string name = model::authorization_pipe_name(*uuid);
  auto user = platform::read_token_user();
  if (!user) {
    return user.error().step == platform::TokenUserStep::open_token
               ? refuse_launch(kNoRequestingUserText, ErrorKind::unavailable)
               : refuse_launch(kCannotReadRequestingIdentityText, ErrorKind::unavailable);
  }
  if (user->information_bytes == 0 || user->information_bytes > kMaxRequestingIdentityBytes) {
    return refuse_launch(kInvalidRequestingIdentityText);
  }
  const std::string& sid = user->sid;
  // The pipes are bound to the user by what holds them, not by the name.
  if (!platform::bind_pipes_to_user()) return refuse_launch(kCannotBindPipeText, ErrorKind::unavailable);
  if (sid.size() >= kMaxPipeSidUnits) return refuse_launch(kInvalidIdentityLengthText);
  // A descriptor cannot be built over a SID that is not one.
  if (!is_pipe_sid_text(sid)) return refuse_launch(kCannotProtectPipeText);
  auto server = platform::PipeServer::create(name, pipe_security(sid));
  if (!server) return refuse_launch(kCannotCreatePipeText, ErrorKind::unavailable);
  // The deadline counts from when the authorization was formed, not from now, so the time spent
  // creating the pipe uses up part of it.
  return AuthorizationPipe{.name = std::move(name),
                           .grant = {.digest = authorization.digest, .expires_at = authorization.expires_at},
                           .deadline = authorization.formed_at + authorization.validity,
                           .server = std::move(*server)};
}

void close_broker_pipe(AuthorizationPipe& pipe) {
  pipe.client.reset();
  pipe.server.close();
}

namespace {

// Works in two polling phases, first waiting for the worker to connect and then for its
// acknowledgement, under one shared deadline. It leaves the pipe open on every path;
// `hand_over_grant` closes it.
Result<void> exchange_grant(AuthorizationPipe& pipe, platform::ProcessHandle& worker, BrokerHost& host) {
  // The earlier limit wins: with 40 seconds of validity left and a handoff limit of 60, the
  // exchange ends after 40.
  const auto deadline = std::min(pipe.deadline, host.monotonic_clock.now() + host.timings.handoff_limit);
  const auto expired = [&] {
    return host.monotonic_clock.now() >= deadline || host.wall_clock.now_unix_seconds() >= pipe.grant.expires_at;
  };
  if (worker.id() <= 0) return refuse_launch(kNoWorkerIdentityText, ErrorKind::unavailable);
  std::optional<platform::PipeConnection>& client = pipe.client;
  // An accept that yields no connection means that nobody has connected yet, so the loop polls
  // again. Expiry is tested first, so a worker that connects too late is not accepted.
  while (!client) {
    if (expired()) return refuse_launch(kExpiredBeforeApprovalText, ErrorKind::timed_out);
    auto accepted = pipe.server.accept();
    if (!accepted) return refuse_launch(kCannotConnectText, ErrorKind::io);
    if (*accepted) {
      client = std::move(*accepted);
      break;
    }
    // A zero timeout only asks whether the worker has ended, so a cancelled or crashed worker is
    // noticed before the deadline. A failed query does not count as an exit; polling goes on until
    // expiry.
    auto ended = worker.wait(std::chrono::milliseconds(0));
    if (ended && *ended) return refuse_launch(kWorkerExitedEarlyText, ErrorKind::unavailable);
    host.sleeper.sleep_for(host.timings.poll_interval);
  }
  auto peer = client->peer_process_id();
  // The pipe's access list admits other processes of the same user, so the process id decides who
  // gets the grant. This must stay ahead of the write. A wrong peer ends the handoff; no second
  // connection is awaited.
  if (!peer || *peer != worker.id()) return refuse_launch(kPeerMismatchText);

  auto message = json::write_checked(pipe.grant);
  if (!message) return refuse_launch(kCannotEncodeAuthorityText);
  auto written = client->write_message(*message);
  // A partly written grant counts as a failure, since the worker could not read it whole.
  if (!written || *written != message->size()) return refuse_launch(kCannotSendText, ErrorKind::io);

  while (true) {
    if (expired()) return refuse_launch(kExpiredBeforeAcknowledgementText, ErrorKind::timed_out);
    // Two bytes, so that an acknowledgement longer than one is seen as such.
    auto reply = client->read_message(2);
    if (!reply) return refuse_launch(kChannelClosedText, ErrorKind::io);
    // An empty reply means nothing has arrived yet, while a failed read means the channel is gone.
    // Success therefore depends on the content of the acknowledgement, not merely on the write.
    if (*reply) return model::check_acknowledgement(**reply);
    host.sleeper.sleep_for(host.timings.poll_interval);
  }
}

}  // namespace

// Takes the pipe by value and closes it whether or not the exchange succeeded, so the caller has
// no open pipe left to reuse.
Result<void> hand_over_grant(AuthorizationPipe pipe, platform::ProcessHandle& worker, BrokerHost& host) {
  Result<void> handed = exchange_grant(pipe, worker, host);
  close_broker_pipe(pipe);
  return handed;
}

// Turns the worker's end into an answer in a fixed order: wait, judge a failed handoff, judge a
// forced stop, then read the stored result and compare it with the request and the exit code. Each
// doubt becomes maybe launched, so that the caller does not take it for an operation that never
// ran.
LaunchResult<model::LifecycleResponse> await_broker_result(platform::ProcessHandle worker, const Result<void>& handoff,
                                                           const model::LifecycleRequest& request,
                                                           DownloadLaunchServices& services) {
  // A worker without a grant gives up by itself well within its bound; one
  // that does not is ended rather than waited for without end.
  const auto limit = handoff ? services.host.timings.worker_run_limit : services.host.timings.ungranted_worker_limit;
  auto end = wait_for_worker(worker, services.host, limit);
  if (!end) return maybe_launched(Error{std::string(kCannotObserveText), ErrorKind::io});
  const bool stopped = *end == WorkerEnd::Stopped;
  // An exit code that cannot be read counts as 1, so the result must then admit a failure to be
  // accepted.
  const int exit_code = worker.exit_code().value_or(1);

  if (!handoff) {
    // Only the probe can show that the ended worker never began the change.
    if (services.probe.probe_protected_operation(request.operation_id)) {
      return not_launched(Error{handoff.error().text + std::string(kNothingStartedSuffix), handoff.error().kind});
    }
    return maybe_launched(handoff.error());
  }
  if (stopped) return maybe_launched(Error{std::string(kWorkerStoppedText), ErrorKind::timed_out});

  // The read-back reuses the operation id but asks for the stored result, so this request does not
  // repeat the operation.
  const model::LifecycleRequest read_back{.operation_id = request.operation_id,
                                          .action = model::LifecycleAction::ReadResult};
  auto response = services.lifecycle.run_lifecycle_request(read_back);
  if (!response) {
    return maybe_launched(Error{no_trusted_result_error(exit_code, response.error().text), response.error().kind});
  }
  // The stored result must name the original action, not `ReadResult`, which is only the action of
  // the read-back.
  if (response->operation_id != request.operation_id || response->action != request.action) {
    return maybe_launched(Error{std::string(kResultMismatchText), ErrorKind::invalid});
  }
  // Only a non-zero exit is compared with the status. An exit code of 1 with a status that admits
  // failure is returned as a normal response.
  if (exit_code != 0 && !outcome_admits_failure(response->status)) {
    return maybe_launched(Error{std::string(kExitConflictText), ErrorKind::invalid});
  }
  return std::move(*response);
}

LaunchResult<model::LifecycleResponse> start_download_broker(const model::LifecycleRequest& request,
                                                             const std::optional<DownloadAuthorization>& authorization,
                                                             DownloadLaunchServices& services) {
  BrokerHost& host = services.host;
  auto encoded = encode_broker_request(request);
  if (!encoded) return not_launched(encoded.error());
  // Decoding the request again here finds one that the worker's side would refuse, before the user
  // is asked for approval.
  if (auto decoded = decode_broker_request(*encoded); !decoded) return not_launched(decoded.error());
  if (!authorization) return not_launched(Error{std::string(kAuthorizationMismatchText), ErrorKind::invalid});

  auto pipe = create_authorization_pipe(request, *authorization, host, services.uuids);
  if (!pipe) return not_launched(pipe.error());
  // The worker learns the pipe's name from its argument, so the pipe has to exist before the
  // argument is encoded.
  auto argument = encode_broker_invocation(request, pipe->name);
  if (!argument) {
    close_broker_pipe(*pipe);
    return not_launched(argument.error());
  }

  // The installation stays held until the result is read, so it cannot be swapped under the worker.
  auto launched = launch_installed_worker(host, kBrokerSwitch, std::move(*argument),
                                          {.publisher_prefix = kPublisherRequiredPrefix,
                                           .elevation = {.cancelled = kApprovalCancelledText,
                                                         .start_failed_prefix = kCannotStartPrefix,
                                                         .no_handle = kNoProcessHandleText}});
  // The launcher's error is passed on as it is, because only the launcher knows how far the start
  // got.
  if (!launched) return std::unexpected(std::move(launched.error()));
  // Only the process handle is moved out; `launched` stays in scope until this function returns.
  platform::ProcessHandle worker = std::move(launched->process);
  const Result<void> handoff = hand_over_grant(std::move(*pipe), worker, host);
  return await_broker_result(std::move(worker), handoff, request, services);
}

LaunchResult<model::LifecycleResponse> start_plan_broker(const model::LifecycleRequest& request,
                                                         DownloadLaunchServices& services) {
  // Other actions go on without an authorization, so even a well-formed request ends in the
  // mismatch error before any pipe or process is created.
  if (!is_handoff_action(request.action)) return start_download_broker(request, std::nullopt, services);
  auto authorization = form_download_authorization(request, services.host);
  if (!authorization) return not_launched(with_context(kAuthorizationFailedPrefix, authorization.error()));
  return start_download_broker(request, *authorization, services);
}

LaunchResult<model::LifecycleResponse> start_windows_download_broker(const model::LifecycleRequest& request,
                                                                     DownloadLaunchServices& services) {
  if (!is_handoff_action(request.action)) return start_download_broker(request, std::nullopt, services);
  auto authorization = form_download_authorization(request, services.host);
  // Unlike `start_plan_broker`, this adds no prefix to the formation error.
  if (!authorization) return not_launched(authorization.error());
  return start_download_broker(request, *authorization, services);
}

}  // namespace quillet::broker
