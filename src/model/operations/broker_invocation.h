#pragma once

// The elevated worker's `--broker` value and the grant that the application
// hands it over the private pipe. The grant binds the worker's run to the exact
// request that the application reviewed and launched.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::model {

// Followed by a canonical version-4 UUID; 68 characters in all.
inline constexpr std::string_view kAuthorizationPipePrefix = "\\\\.\\pipe\\QuilletDriver.Download.";

struct Invocation {
  LifecycleRequest request{};
  std::string authorization_pipe{};

  friend bool operator==(const Invocation&, const Invocation&) = default;
  static const json::RecordTable<Invocation> json_table;
};

struct Grant {
  std::string digest{};
  std::uint64_t expires_at = 0;

  friend bool operator==(const Grant&, const Grant&) = default;
  static const json::RecordTable<Grant> json_table;
};

// The pipe name for a fresh canonical UUID.
std::string authorization_pipe_name(std::string_view uuid);
bool parse_authorization_pipe_name(std::string_view name);

// Lower-case hexadecimal SHA-256 of the request's one text form.
Result<std::string> request_binding_digest(const LifecycleRequest& request);

// The bare request as a base64 value, and back; the application encodes and
// decodes its own request before it launches anything.
inline constexpr std::size_t kMaxBrokerRequestBytes = 8192;
inline constexpr std::size_t kMaxBrokerValueCharacters = 12000;
Result<std::string> write_broker_request(const LifecycleRequest& request);
Result<LifecycleRequest> read_broker_request(std::string_view value);

// The worker accepts no grant that lasts longer than this after its check. The
// application issues grants for exactly this long: the time the user takes to
// approve elevation comes out of it.
inline constexpr std::uint64_t kGrantLifetimeSeconds = 300;

// The grant for a request about to be launched at `now`.
Result<Grant> issue_grant(const LifecycleRequest& request, std::uint64_t now);
// Before the pipe exists: the grant must still fit the request it is handed with.
Result<void> check_issued_grant(const LifecycleRequest& request, const Grant& grant, std::uint64_t now);

inline constexpr std::size_t kMaxInvocationBytes = 9000;
Result<std::string> write_broker_invocation(const LifecycleRequest& request, std::string_view pipe_name);
Result<Invocation> read_broker_invocation(std::string_view value);

// The worker's side of the exchange: the one pipe message, its check against the
// worker's own request at `now`, and the application's view of the reply.
inline constexpr std::size_t kMaxGrantMessageBytes = 1024;
inline constexpr char kGrantAcknowledgement = '\x01';
Result<Grant> read_grant_message(std::string_view message);
Result<void> check_grant(const Grant& grant, const LifecycleRequest& request, std::uint64_t now);
Result<void> check_acknowledgement(std::string_view reply);

}  // namespace quillet::model
