/*
 * Packs a lifecycle request into one text argument, unpacks it again, and checks the grant that
 * authorizes it. Going out, a request is validated, written as JSON text and encoded; coming in,
 * the codec's limits apply first, then the JSON schema, then the same validation and the test of
 * the action. A grant is tied to its request by a digest of the JSON text, which the check
 * computes anew. The first step that fails ends the call with an error.
 */
#include "broker/broker_invocation.h"

#include <limits>

#include "base/digest.h"
#include "broker/worker_request_codec.h"
#include "engine/lifecycle_request_rules.h"
#include "json/record.h"

namespace quillet::broker {
namespace {

// The bare request, which only the application's self-check decodes.
constexpr WorkerRequestCodec kBareRequestCodec{.max_request_bytes = model::kMaxBrokerRequestBytes,
                                               .max_argument_bytes = model::kMaxBrokerValueCharacters,
                                               .request_too_large = kBrokerRequestTooLargeText,
                                               .argument_too_large = kBrokerRequestTooLargeText,
                                               .bad_encoding = kBrokerRequestEncodingText};

// The download worker's argument: the request with its authorization pipe.
constexpr WorkerRequestCodec kInvocationCodec{.max_request_bytes = model::kMaxInvocationBytes,
                                              .max_argument_bytes = model::kMaxBrokerValueCharacters,
                                              .request_too_large = kHandoffTooLargeText,
                                              .argument_too_large = kBrokerRequestTooLargeText,
                                              .bad_encoding = kBrokerEncodingText};

// The latest expiry a grant may carry at `now`. The sum stops at the largest value because a
// wrapped one would be smaller than `now`, and unexpired grants would be refused as lasting too
// long.
std::uint64_t grant_horizon(std::uint64_t now) {
  return now > std::numeric_limits<std::uint64_t>::max() - model::kGrantLifetimeSeconds
             ? std::numeric_limits<std::uint64_t>::max()
             : now + model::kGrantLifetimeSeconds;
}

}  // namespace

Result<std::string> request_binding_digest(const model::LifecycleRequest& request) {
  if (auto valid = engine::validate_lifecycle_request(request); !valid) return fail(valid.error());
  // The digest covers exactly this text, so a change in how requests are serialized changes it,
  // and both ends must write alike.
  auto text = json::write_checked(request);
  if (!text) return fail(std::string(kCannotBindText));
  return base::sha256_hex(*text);
}

Result<std::string> encode_broker_request(const model::LifecycleRequest& request) {
  if (auto valid = engine::validate_lifecycle_request(request); !valid) return fail(valid.error());
  auto text = json::write_checked(request);
  if (!text) return fail(text.error());
  return kBareRequestCodec.encode(*text);
}

Result<model::LifecycleRequest> decode_broker_request(std::string_view argument) {
  auto bytes = kBareRequestCodec.decode(argument);
  if (!bytes) return fail(bytes.error());
  auto request = json::read<model::LifecycleRequest>(*bytes);
  if (!request) return fail(std::string(kBrokerRequestSchemaText));
  if (auto valid = engine::validate_lifecycle_request(*request); !valid) return fail(valid.error());
  if (!is_handoff_action(request->action)) return fail(std::string(kBrokerActionRefusedText));
  return request;
}

Result<std::string> encode_broker_invocation(const model::LifecycleRequest& request, std::string_view pipe_name) {
  // Tested before the request itself, so a bad pipe name or action gives this text even when the
  // request is invalid too.
  if (!model::parse_authorization_pipe_name(pipe_name) || !is_handoff_action(request.action)) {
    return fail(std::string(kInvalidHandoffText));
  }
  if (auto valid = engine::validate_lifecycle_request(request); !valid) return fail(valid.error());
  auto text = json::write_checked(model::Invocation{.request = request, .authorization_pipe = std::string(pipe_name)});
  if (!text) return fail(std::string(kCannotEncodeHandoffText));
  return kInvocationCodec.encode(*text);
}

Result<model::Invocation> decode_broker_invocation(std::string_view argument) {
  auto bytes = kInvocationCodec.decode(argument);
  if (!bytes) return fail(bytes.error());
  auto invocation = json::read<model::Invocation>(*bytes);
  if (!invocation) {
    // A bare request carries no grant binding it to the running app: it is
    // refused even when it would decode cleanly.
    auto bare = decode_broker_request(argument);
    // What is no acceptable bare request either is reported with the bare decoder's error; only
    // one that decodes cleanly gets the text about authorization.
    if (!bare) return fail(bare.error());
    return fail(std::string(kBareRequestText));
  }
  if (auto valid = engine::validate_lifecycle_request(invocation->request); !valid) return fail(valid.error());
  if (!model::parse_authorization_pipe_name(invocation->authorization_pipe) ||
      !is_handoff_action(invocation->request.action)) {
    return fail(std::string(kInvalidHandoffText));
  }
  return invocation;
}

Result<void> check_grant(const model::Grant& grant, const model::LifecycleRequest& request, std::uint64_t now) {
  auto digest = broker::request_binding_digest(request);
  if (!digest) return fail(digest.error());
  // The expiry second is already too late: at 1000 a grant expiring at 1000 is refused, and 1000
  // plus the lifetime is the last expiry accepted. One text covers all three causes.
  if (grant.digest != *digest || now >= grant.expires_at || grant.expires_at > grant_horizon(now)) {
    return fail(std::string(kGrantRefusedText));
  }
  return {};
}

}  // namespace quillet::broker
