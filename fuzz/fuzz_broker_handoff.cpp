// Feeds arbitrary bytes to what the elevated worker takes from its parent: the
// `--broker` value, then (after the first zero byte) the grant message read on
// the private pipe. An accepted invocation must survive its own encoding with the
// same request digest, and a grant is accepted only when it binds that digest
// and expires within its lifetime.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "broker/broker_invocation.h"
#include "model/operations/broker_invocation.h"

namespace {

using quillet::model::Invocation;

// A fixed present, so that a grant in the corpus stays within its lifetime.
constexpr std::uint64_t kHandoffFuzzNow = 1'699'999'900;

void check_reencoded(const Invocation& invocation) {
  auto encoded = quillet::broker::encode_broker_invocation(invocation.request, invocation.authorization_pipe);
  if (!encoded) {
    return;
  }
  auto again = quillet::broker::decode_broker_invocation(*encoded);
  if (!again || !(*again == invocation) ||
      quillet::broker::request_binding_digest(again->request) !=
          quillet::broker::request_binding_digest(invocation.request)) {
    __builtin_trap();
  }
}

void check_granted(const Invocation& invocation, std::string_view message) {
  auto grant = quillet::model::read_grant_message(message);
  if (!grant || !quillet::broker::check_grant(*grant, invocation.request, kHandoffFuzzNow)) {
    return;
  }
  auto digest = quillet::broker::request_binding_digest(invocation.request);
  if (!digest || grant->digest != *digest || grant->expires_at <= kHandoffFuzzNow ||
      grant->expires_at - kHandoffFuzzNow > quillet::model::kGrantLifetimeSeconds) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view argument = input.substr(0, split);
  const std::string_view message = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  auto invocation = quillet::broker::decode_broker_invocation(argument);
  if (!invocation) {
    return 0;
  }
  check_reencoded(*invocation);
  check_granted(*invocation, message);
  return 0;
}
