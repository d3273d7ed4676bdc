// Feeds arbitrary bytes to what the elevated workers read from outside: the
// `--broker` value (an invocation or a bare request) and the grant message on
// the private pipe. Whatever is accepted must survive its own encoding and a
// second decoding unchanged, and bind to the same digest. The sources' own
// installation workers have their targets beside their sources.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"
#include "model/operations/broker_invocation.h"

namespace {

using namespace quillet;

void check_invocation(std::string_view value) {
  auto invocation = model::read_broker_invocation(value);
  if (!invocation) {
    return;
  }
  auto encoded = model::write_broker_invocation(invocation->request, invocation->authorization_pipe);
  if (!encoded) {
    return;
  }
  auto again = model::read_broker_invocation(*encoded);
  if (!again || !(*again == *invocation) ||
      model::request_binding_digest(again->request) != model::request_binding_digest(invocation->request)) {
    __builtin_trap();
  }
}

void check_bare_request(std::string_view value) {
  auto request = model::read_broker_request(value);
  if (!request) {
    return;
  }
  auto encoded = model::write_broker_request(*request);
  if (!encoded) {
    return;
  }
  auto again = model::read_broker_request(*encoded);
  if (!again || !(*again == *request)) {
    __builtin_trap();
  }
}

void check_grant_message(std::string_view message) {
  auto grant = model::read_grant_message(message);
  if (!grant) {
    return;
  }
  // The array form is shorter than the object form it is written in, so only
  // a written form within the message bound must read again.
  const std::string written = json::write(*grant);
  if (written.size() > model::kMaxGrantMessageBytes) {
    return;
  }
  auto again = model::read_grant_message(written);
  if (!again || !(*again == *grant)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_invocation(input);
  check_bare_request(input);
  check_grant_message(input);
  return 0;
}
