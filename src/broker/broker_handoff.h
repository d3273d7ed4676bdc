#pragma once

// The elevated download worker: it proves to itself that it is the installed,
// publisher-signed program, takes the operation lease, and runs its one
// request only after the application that is the same installed program has
// handed it a grant for exactly that request over the authorization pipe.

#include <string_view>

#include "base/result.h"
#include "broker/broker_host.h"
#include "engine/protected_operation_services.h"
#include "model/operations/lifecycle_messages.h"
#include "windows_services/driver_service.h"

namespace quillet::broker {

inline constexpr std::string_view kInvalidLocatorText = "Invalid download IPC locator.";
inline constexpr std::string_view kNoAuthorizingAppText = "No authorized application requested this download.";
inline constexpr std::string_view kCannotConfigurePipeText = "Cannot configure protected download IPC.";
inline constexpr std::string_view kCannotIdentifyServerText = "Cannot identify the authorizing application.";
inline constexpr std::string_view kCannotRetainServerText = "Cannot retain the authorizing process identity.";
inline constexpr std::string_view kCannotInspectServerText = "Cannot inspect the authorizing application.";
inline constexpr std::string_view kCannotInspectWorkerText = "Cannot inspect this worker.";
inline constexpr std::string_view kForeignServerText = "The authorizing process is not this installed application.";
inline constexpr std::string_view kServerGoneText = "The authorizing application is no longer available.";
inline constexpr std::string_view kInvalidGrantResponseText = "Invalid download authorization response.";
inline constexpr std::string_view kCannotAcknowledgeText = "Cannot acknowledge download authorization.";
inline constexpr std::string_view kChannelFailedText = "The download authorization channel failed.";

struct DownloadWorkerServices {
  BrokerHost& host;
  windows_services::OperationCoordination& coordination;
  engine::LifecycleRunner& lifecycle;
};

// Receives, checks and acknowledges the grant for `request` on the named pipe.
Result<void> receive_grant(const model::LifecycleRequest& request, std::string_view pipe_name, BrokerHost& host);

// The `--broker` role with its one argument.
Result<void> run_broker_handoff(std::string_view argument, DownloadWorkerServices& services);

}  // namespace quillet::broker
