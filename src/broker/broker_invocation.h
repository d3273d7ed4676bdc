#pragma once

// What crosses from the application to its elevated download worker: the
// worker's one argument, the authorization pipe's name and the grant sent over
// it. Both ends use exactly these encoders and checks, and every one of them
// runs the full request validation first, so that a request one end would
// refuse is never produced by the other.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/operations/broker_invocation.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::broker {

inline constexpr std::string_view kCannotBindText = "Cannot bind driver authorization.";
inline constexpr std::string_view kBrokerRequestTooLargeText = "The broker request exceeds its limit.";
inline constexpr std::string_view kBrokerRequestEncodingText = "Invalid broker request encoding";
inline constexpr std::string_view kBrokerRequestSchemaText = "Invalid broker request schema";
inline constexpr std::string_view kBrokerActionRefusedText = "This broker action is not permitted.";
inline constexpr std::string_view kInvalidHandoffText = "Invalid protected download handoff.";
inline constexpr std::string_view kCannotEncodeHandoffText = "Cannot encode protected download handoff.";
inline constexpr std::string_view kHandoffTooLargeText = "Protected download handoff is too large.";
inline constexpr std::string_view kBrokerEncodingText = "Invalid broker encoding.";
inline constexpr std::string_view kBareRequestText = "Driver downloads require authorization from the running app.";
inline constexpr std::string_view kGrantRefusedText =
    "Download authorization does not match this operation or has expired.";

// Only downloads and installs are ever handed to the elevated worker.
inline bool is_handoff_action(model::LifecycleAction action) {
  return action == model::LifecycleAction::Download || action == model::LifecycleAction::Install;
}

// Lower-case hexadecimal SHA-256 of the request's compact text, written anew
// from the fields, so equal requests bind equally whatever bytes carried them.
Result<std::string> request_binding_digest(const model::LifecycleRequest& request);

// The bare request, which only the application's own self-check decodes: a
// worker never runs one.
Result<std::string> encode_broker_request(const model::LifecycleRequest& request);
Result<model::LifecycleRequest> decode_broker_request(std::string_view argument);

Result<std::string> encode_broker_invocation(const model::LifecycleRequest& request, std::string_view pipe_name);
Result<model::Invocation> decode_broker_invocation(std::string_view argument);

// The worker's check of a grant against its own request at `now`: the same
// digest, not expired, and not lasting longer than a grant may.
Result<void> check_grant(const model::Grant& grant, const model::LifecycleRequest& request, std::uint64_t now);

}  // namespace quillet::broker
