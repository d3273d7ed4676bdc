/*
 * Carries a reviewed driver request to the elevated worker and ties the worker's run to that exact
 * request. The application issues a grant, checks that it still fits, and writes an invocation
 * that names the pipe. The worker decodes the invocation, parses the grant message and checks it
 * against its own copy of the request; the application then judges a one-byte reply. Both sides
 * recompute the digest from the request, so a difference in its written text breaks the match.
 * Nothing here opens a pipe or reads a clock: callers pass the time in, in seconds on both sides.
 */
#include "model/operations/broker_invocation.h"

#include "base/base64.h"
#include "base/digest.h"
#include "base/saturating.h"
#include "json/record.h"
#include "model/operations/operation_identity.h"

namespace quillet::model {
namespace {

constexpr std::string_view kBrokerRequestTooLarge = "The broker request exceeds its limit.";
constexpr std::string_view kBrokerRequestEncoding = "Invalid broker request encoding";
constexpr std::string_view kBrokerRequestSchema = "Invalid broker request schema";
constexpr std::string_view kBrokerActionRefused = "This broker action is not permitted.";
constexpr std::string_view kCannotBind = "Cannot bind driver authorization.";
// One text for three causes: an action other than download or install, a digest that differs, and
// expiry.
constexpr std::string_view kIssuedGrantMismatch =
    "The driver download authorization expired or does not match this operation.";
constexpr std::string_view kInvalidHandoff = "Invalid protected download handoff.";
constexpr std::string_view kHandoffTooLarge = "Protected download handoff is too large.";
constexpr std::string_view kBrokerEncoding = "Invalid broker encoding.";
constexpr std::string_view kBareRequestRefused = "Driver downloads require authorization from the running app.";
constexpr std::string_view kInvalidGrantMessage = "Invalid download authorization response.";
constexpr std::string_view kGrantRefused = "Download authorization does not match this operation or has expired.";
constexpr std::string_view kInvalidAcknowledgement = "Invalid download authorization acknowledgement.";

// The two actions that may cross to the worker. Both readers, the invocation writer and
// check_issued_grant rely on this test, so widening it widens all of them.
bool is_handoff_action(LifecycleAction action) {
  return action == LifecycleAction::Download || action == LifecycleAction::Install;
}

// The identity and action checks of a request that came without an invocation.
Result<void> check_bare_request(const LifecycleRequest& request) {
  // Identity comes first, so a request with a bad identity and a bad action hears about the
  // identity.
  if (!is_canonical_operation_identity(request.operation_id)) {
    return fail(std::string(kInvalidOperationIdentity));
  }
  if (!is_handoff_action(request.action)) {
    return fail(std::string(kBrokerActionRefused));
  }
  return {};
}

}  // namespace

const json::RecordTable<Invocation> Invocation::json_table{
    "Invocation", json::Strict, json::field("request", &Invocation::request),
    json::field("authorizationPipe", &Invocation::authorization_pipe)};

const json::RecordTable<Grant> Grant::json_table{"Grant", json::Strict, json::field("digest", &Grant::digest),
                                                 json::field("expiresAt", &Grant::expires_at)};

std::string authorization_pipe_name(std::string_view uuid) {
  std::string name(kAuthorizationPipePrefix);
  name += uuid;
  return name;
}

bool parse_authorization_pipe_name(std::string_view name) {
  // The prefix test must run first: substr throws when its start lies past the end, so a shorter
  // name has to be rejected before it.
  return name.starts_with(kAuthorizationPipePrefix) &&
         is_canonical_operation_identity(name.substr(kAuthorizationPipePrefix.size()));
}

Result<std::string> request_binding_digest(const LifecycleRequest& request) {
  if (!is_canonical_operation_identity(request.operation_id)) {
    return fail(std::string(kCannotBind));
  }
  // The digest covers the whole written JSON. A change to the JSON names or their order therefore
  // changes the digest of an otherwise equal request, and both sides must write it the same way.
  return base::sha256_hex(json::write(request));
}

Result<std::string> write_broker_request(const LifecycleRequest& request) {
  if (!is_canonical_operation_identity(request.operation_id)) {
    return fail(std::string(kInvalidOperationIdentity));
  }
  auto text = json::write_checked(request);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  // 8,192 bytes become 10,924 base64 characters, under the 12,000 that read_broker_request takes,
  // so a value that passes here is not refused there for its length.
  if (text->size() > kMaxBrokerRequestBytes) {
    return fail(std::string(kBrokerRequestTooLarge));
  }
  return base::encode_base64(*text);
}

Result<LifecycleRequest> read_broker_request(std::string_view value) {
  // Length is judged before decoding, so an oversized value costs no decoding or parsing.
  if (value.size() > kMaxBrokerValueCharacters) {
    return fail(std::string(kBrokerRequestTooLarge));
  }
  auto text = base::decode_base64(value);
  if (!text) {
    return fail(std::string(kBrokerRequestEncoding));
  }
  auto request = json::read<LifecycleRequest>(*text);
  if (!request) {
    return fail(std::string(kBrokerRequestSchema));
  }
  if (auto checked = check_bare_request(*request); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return request;
}

Result<Grant> issue_grant(const LifecycleRequest& request, std::uint64_t now) {
  auto digest = request_binding_digest(request);
  if (!digest) {
    return std::unexpected(std::move(digest.error()));
  }
  // With now at 1,000 the grant ends at 1,300. Near the top of the range the sum stays at the
  // maximum instead of wrapping to a small time that would already be past.
  return Grant{.digest = std::move(*digest), .expires_at = base::saturating_add(now, kGrantLifetimeSeconds)};
}

Result<void> check_issued_grant(const LifecycleRequest& request, const Grant& grant, std::uint64_t now) {
  if (!is_handoff_action(request.action)) {
    return fail(std::string(kIssuedGrantMismatch));
  }
  auto digest = request_binding_digest(request);
  if (!digest) {
    return std::unexpected(std::move(digest.error()));
  }
  // The end is exclusive: a grant that ends at 1,300 passes at 1,299 and fails at 1,300.
  if (grant.digest != *digest || now >= grant.expires_at) {
    return fail(std::string(kIssuedGrantMismatch));
  }
  return {};
}

Result<std::string> write_broker_invocation(const LifecycleRequest& request, std::string_view pipe_name) {
  if (!parse_authorization_pipe_name(pipe_name) || !is_handoff_action(request.action)) {
    return fail(std::string(kInvalidHandoff));
  }
  auto text = json::write_checked(Invocation{.request = request, .authorization_pipe = std::string(pipe_name)});
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  // 9,000 bytes encode to exactly 12,000 characters, the reader's limit, so raising this bound
  // means raising that one as well.
  if (text->size() > kMaxInvocationBytes) {
    return fail(std::string(kHandoffTooLarge));
  }
  return base::encode_base64(*text);
}

Result<Invocation> read_broker_invocation(std::string_view value) {
  if (value.size() > kMaxBrokerValueCharacters) {
    return fail(std::string(kBrokerRequestTooLarge));
  }
  auto text = base::decode_base64(value);
  if (!text) {
    return fail(std::string(kBrokerEncoding));
  }
  auto invocation = json::read<Invocation>(*text);
  if (!invocation) {
    // A bare request would run without the grant that binds it to the app.
    auto bare = json::read<LifecycleRequest>(*text);
    if (!bare) {
      return fail(std::string(kBrokerRequestSchema));
    }
    // Refused whatever its identity: the action alone decides which refusal it hears.
    return fail(std::string(is_handoff_action(bare->action) ? kBareRequestRefused : kBrokerActionRefused));
  }
  // Judged ahead of the action and the pipe name, which share one handoff refusal.
  if (!is_canonical_operation_identity(invocation->request.operation_id)) {
    return fail(std::string(kInvalidOperationIdentity));
  }
  if (!is_handoff_action(invocation->request.action) ||
      !parse_authorization_pipe_name(invocation->authorization_pipe)) {
    return fail(std::string(kInvalidHandoff));
  }
  return invocation;
}

// Judges size and shape alone; the digest and the expiry carry no weight until check_grant
// compares them.
Result<Grant> read_grant_message(std::string_view message) {
  if (message.size() > kMaxGrantMessageBytes) {
    return fail(std::string(kInvalidGrantMessage));
  }
  auto grant = json::read<Grant>(message);
  if (!grant) {
    return fail(std::string(kInvalidGrantMessage));
  }
  return grant;
}

Result<void> check_grant(const Grant& grant, const LifecycleRequest& request, std::uint64_t now) {
  auto digest = request_binding_digest(request);
  // If the digest could not be made, the first test ends the chain before it is dereferenced. The
  // last test bounds the lifetime from the worker's side: at 1,000 a grant may end at 1,300 but
  // not at 1,301, even when its digest matches.
  if (!digest || grant.digest != *digest || now >= grant.expires_at ||
      grant.expires_at > base::saturating_add(now, kGrantLifetimeSeconds)) {
    return fail(std::string(kGrantRefused));
  }
  return {};
}

Result<void> check_acknowledgement(std::string_view reply) {
  // The size test also guards front(), which is undefined on an empty view. An empty reply and a
  // longer one that starts with the right byte are both refused.
  if (reply.size() != 1 || reply.front() != kGrantAcknowledgement) {
    return fail(std::string(kInvalidAcknowledgement));
  }
  return {};
}

}  // namespace quillet::model
