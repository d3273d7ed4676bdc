#pragma once

// The application's side of a Windows Update driver download or install: a
// short-lived authorization for one request, a private pipe, the same
// installed program started elevated, the grant handed to exactly that
// process, and the trusted result read back once it has ended. The exit code
// alone is never believed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "broker/broker_host.h"
#include "broker/launch_result.h"
#include "engine/protected_operation_services.h"
#include "model/operations/broker_invocation.h"
#include "model/operations/lifecycle_messages.h"
#include "platform/elevation.h"
#include "platform/local_pipe.h"

namespace quillet::broker {

inline constexpr std::string_view kAuthorizationFailedPrefix = "Driver download authorization failed: ";
inline constexpr std::string_view kAuthorizationMismatchText =
    "The driver download authorization expired or does not match this operation.";
inline constexpr std::string_view kCannotCreatePipeText = "Cannot create the protected download IPC channel.";
inline constexpr std::string_view kNoRequestingUserText = "Cannot identify the requesting Windows user.";
inline constexpr std::string_view kInvalidRequestingIdentityText = "Invalid requesting Windows identity.";
inline constexpr std::string_view kCannotReadRequestingIdentityText = "Cannot read the requesting Windows identity.";
inline constexpr std::string_view kCannotBindPipeText = "Cannot bind download IPC to the Windows user.";
// The token's user information is 1 to this many bytes.
inline constexpr std::size_t kMaxRequestingIdentityBytes = 16'384;
inline constexpr std::string_view kInvalidIdentityLengthText = "Invalid Windows identity length.";
inline constexpr std::string_view kCannotProtectPipeText = "Cannot protect the download IPC channel.";
// The pipe's user SID is shorter than this many characters.
inline constexpr std::size_t kMaxPipeSidUnits = 256;
inline constexpr std::string_view kPublisherRequiredPrefix =
    "Installation/download requires a publisher-signed application build. ";
inline constexpr std::string_view kApprovalCancelledText =
    "Administrator approval was cancelled. No operation was started.";
inline constexpr std::string_view kCannotStartPrefix = "Cannot start the protected driver operation (Windows error ";
inline constexpr std::string_view kNoProcessHandleText = "Windows did not return the operation process handle.";
inline constexpr std::string_view kNoWorkerIdentityText = "Cannot identify the elevated download worker.";
inline constexpr std::string_view kExpiredBeforeApprovalText =
    "Download authorization expired while waiting for administrator approval.";
inline constexpr std::string_view kWorkerExitedEarlyText = "The protected download worker exited before authorization.";
inline constexpr std::string_view kPeerMismatchText = "The download IPC peer does not match the elevated worker.";
inline constexpr std::string_view kCannotConnectText = "Cannot connect the protected download IPC channel.";
inline constexpr std::string_view kCannotEncodeAuthorityText = "Cannot encode download authority.";
inline constexpr std::string_view kCannotSendText = "Cannot send download authorization.";
inline constexpr std::string_view kExpiredBeforeAcknowledgementText =
    "Download authorization expired before acknowledgement.";
inline constexpr std::string_view kChannelClosedText = "The download authorization channel closed unexpectedly.";
inline constexpr std::string_view kCannotObserveText = "Cannot observe the operation. Check Recovery before retrying.";
inline constexpr std::string_view kNothingStartedSuffix =
    "; No driver operation was started; review it again to retry.";
inline constexpr std::string_view kResultMismatchText = "The operation result does not match its request.";
inline constexpr std::string_view kExitConflictText =
    "The process exit status conflicts with its result. Check Recovery before retrying.";
inline constexpr std::string_view kWorkerStoppedText =
    "The protected driver operation ran past its time limit and was stopped. Check Recovery before retrying.";

// "The operation returned no trusted result (exit N). Check Recovery before retrying. " + inner.
std::string no_trusted_result_error(int exit_code, std::string_view inner);

// Formed immediately before a launch; valid for the grant lifetime on both clocks.
struct DownloadAuthorization {
  std::string digest;
  std::uint64_t expires_at = 0;
  std::chrono::nanoseconds formed_at{};
  std::chrono::nanoseconds validity{};
};

Result<DownloadAuthorization> form_download_authorization(const model::LifecycleRequest& request, BrokerHost& host);

// The server end of one launch; the pipe goes with it.
struct AuthorizationPipe {
  std::string name;
  model::Grant grant;
  std::chrono::nanoseconds deadline{};
  platform::PipeServer server;
  // The worker's end, once it has connected.
  std::optional<platform::PipeConnection> client{};
};

// Disconnects the worker and closes the pipe, so its name is free again and no
// second grant can ever be written on it.
void close_broker_pipe(AuthorizationPipe& pipe);

Result<AuthorizationPipe> create_authorization_pipe(const model::LifecycleRequest& request,
                                                    const DownloadAuthorization& authorization, BrokerHost& host,
                                                    base::UuidSource& uuids);

// Connects exactly the worker, writes the grant and reads its acknowledgement;
// the pipe is closed on return.
Result<void> hand_over_grant(AuthorizationPipe pipe, platform::ProcessHandle& worker, BrokerHost& host);

// What a download launch needs beyond the host.
struct DownloadLaunchServices {
  BrokerHost& host;
  base::UuidSource& uuids;
  engine::LifecycleRunner& lifecycle;
  engine::ProtectedOperationProbe& probe;
};

// Waits for the worker to end (ending it past its bound) and reads its result.
[[nodiscard]] LaunchResult<model::LifecycleResponse> await_broker_result(platform::ProcessHandle worker,
                                                                         const Result<void>& handoff,
                                                                         const model::LifecycleRequest& request,
                                                                         DownloadLaunchServices& services);

[[nodiscard]] LaunchResult<model::LifecycleResponse> start_download_broker(
    const model::LifecycleRequest& request, const std::optional<DownloadAuthorization>& authorization,
    DownloadLaunchServices& services);

// The plan's download and install steps: an authorization that cannot be
// formed is named as such.
[[nodiscard]] LaunchResult<model::LifecycleResponse> start_plan_broker(const model::LifecycleRequest& request,
                                                                       DownloadLaunchServices& services);
// The Windows Update download step: the same, with the formation's own text.
[[nodiscard]] LaunchResult<model::LifecycleResponse> start_windows_download_broker(
    const model::LifecycleRequest& request, DownloadLaunchServices& services);

}  // namespace quillet::broker
