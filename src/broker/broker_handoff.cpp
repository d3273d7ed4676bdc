/*
 * Runs the elevated side of the handoff. `run_broker_handoff` decodes its argument, verifies its
 * own installation and publisher, takes the system lease and calls `receive_grant`, and it runs
 * the lifecycle request only after that succeeds. `receive_grant` connects to the named pipe,
 * checks that the process serving it is the same installed program, and then accepts and
 * acknowledges one grant.
 */
#include "broker/broker_handoff.h"

#include <optional>

#include "base/utf8.h"
#include "broker/broker_invocation.h"
#include "platform/elevation.h"
#include "platform/local_pipe.h"

namespace quillet::broker {
namespace {

std::unexpected<Error> refuse_handoff(std::string_view text, ErrorKind kind = ErrorKind::invalid) {
  return fail(kind, text);
}

}  // namespace

Result<void> receive_grant(const model::LifecycleRequest& request, std::string_view pipe_name, BrokerHost& host) {
  if (!model::parse_authorization_pipe_name(pipe_name)) return refuse_handoff(kInvalidLocatorText);
  // One start time serves both limits, so time spent connecting also counts against the handoff
  // limit: 5 seconds of connecting leave 25 of a 30-second limit.
  const auto started = host.monotonic_clock.now();
  const auto elapsed = [&] { return host.monotonic_clock.now() - started; };

  std::optional<platform::PipeConnection> pipe;
  while (!pipe) {
    auto connected = platform::connect_pipe(pipe_name);
    if (!connected) return refuse_handoff(kNoAuthorizingAppText, ErrorKind::unavailable);
    if (*connected) {
      pipe = std::move(*connected);
      break;
    }
    // The limit is tested after an attempt, so at least one connection is tried even with a limit
    // of zero.
    if (elapsed() > host.timings.connect_limit) return refuse_handoff(kNoAuthorizingAppText, ErrorKind::timed_out);
    host.sleeper.sleep_for(host.timings.poll_interval);
  }

  if (!pipe->configure_message_mode()) return refuse_handoff(kCannotConfigurePipeText, ErrorKind::io);
  auto server_id = pipe->peer_process_id();
  // A pipe served by this very process would pass the executable comparison below without any
  // application having authorized the request.
  if (!server_id || *server_id == platform::current_process_id()) return refuse_handoff(kCannotIdentifyServerText);
  // Held from here on, so the id cannot pass to another process unnoticed.
  auto server = platform::ProcessHandle::open(*server_id);
  if (!server) return refuse_handoff(kCannotRetainServerText, ErrorKind::unavailable);
  auto server_image = server->image_path();
  if (!server_image || server_image->empty()) return refuse_handoff(kCannotInspectServerText, ErrorKind::unavailable);
  const std::filesystem::path server_path(base::to_valid_utf8(server_image->string()));

  auto server_installation = host.installation.require_protected_installation(server_path);
  if (!server_installation) return fail(server_installation.error());
  auto own_executable = host.installation.current_executable();
  if (!own_executable) return refuse_handoff(kCannotInspectWorkerText, ErrorKind::unavailable);
  auto own_installation = host.installation.require_protected_installation(*own_executable);
  if (!own_installation) return fail(own_installation.error());
  // Compares the executables reported by the two installation checks, so another program is
  // refused even if its own installation passes.
  if (server_installation->executable != own_installation->executable) return refuse_handoff(kForeignServerText);
  auto server_publisher = host.installation.verify_publisher(server_path);
  if (!server_publisher) return fail(server_publisher.error());

  while (true) {
    // Checked before every read, so a grant left in the pipe by an application that has ended is
    // not accepted. A wait that fails is treated like an ended process.
    auto server_ended = server->wait(std::chrono::milliseconds(0));
    if (elapsed() > host.timings.handoff_limit || !server_ended || *server_ended) {
      return refuse_handoff(kServerGoneText, ErrorKind::unavailable);
    }
    auto message = pipe->read_message(model::kMaxGrantMessageBytes);
    if (!message) return refuse_handoff(kChannelFailedText, ErrorKind::io);
    if (!*message) {
      host.sleeper.sleep_for(host.timings.poll_interval);
      continue;
    }
    auto grant = model::read_grant_message(**message);
    if (!grant) return refuse_handoff(kInvalidGrantResponseText);
    // Comes before the acknowledgement, because the application takes that byte as proof that the
    // worker accepted the grant.
    if (auto checked = broker::check_grant(*grant, request, host.wall_clock.now_unix_seconds()); !checked)
      return checked;
    // Exactly one byte is sent; the other side reads up to two in order to notice a longer reply.
    auto written = pipe->write_message(std::string_view(&model::kGrantAcknowledgement, 1));
    if (!written || *written != 1) return refuse_handoff(kCannotAcknowledgeText, ErrorKind::io);
    return {};
  }
}

Result<void> run_broker_handoff(std::string_view argument, DownloadWorkerServices& services) {
  BrokerHost& host = services.host;
  auto invocation = decode_broker_invocation(argument);
  if (!invocation) return fail(invocation.error());
  // Every hold below lasts until the run ends, the lifecycle operation included.
  auto own = host.installation.verify_own_installation();
  if (!own) return fail(own.error());
  auto executable = host.installation.current_executable();
  if (!executable) return fail(executable.error());
  auto installation = host.installation.require_protected_installation(*executable);
  if (!installation) return fail(with_context(kProtectedInstallationRequiredPrefix, installation.error()));
  auto publisher = host.installation.verify_publisher(installation->executable);
  if (!publisher) return fail(publisher.error());
  // The lease is taken before the grant, so a worker that cannot get it stops without having
  // accepted an authorization.
  auto lease = services.coordination.acquire_system_mutation_lease();
  if (!lease) return fail(lease.error());

  // Uses the request decoded from the argument, the same object that is run below, so what was
  // granted and what is run cannot differ.
  if (auto granted = receive_grant(invocation->request, invocation->authorization_pipe, host); !granted) {
    return granted;
  }
  auto response = services.lifecycle.run_lifecycle_request(invocation->request);
  if (!response) return fail(response.error());
  // A response can arrive and still report a failure, so that status is turned into an error.
  // Other statuses count as success here.
  if (response->status == "failed") return fail(ErrorKind::invalid, response->message);
  return {};
}

}  // namespace quillet::broker
