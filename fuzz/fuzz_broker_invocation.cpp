// Feeds arbitrary bytes to what the elevated workers read from outside: the
// `--broker` value (an invocation or a bare request), the grant message on the
// private pipe, and the requests of the refused native installation workers,
// as bytes and as their base64 argument. Whatever is accepted must survive its
// own encoding and a second decoding unchanged, and bind to the same digest.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "model/operations/broker_invocation.h"
#include "vendors/amd/install_records.h"
#include "vendors/msi/install_records.h"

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

// A fixed present and pinned digest, so that a request in the corpus is current.
constexpr std::uint64_t kInstallFuzzNow = 1'700'000'000;
const std::string kInstallFuzzPin(64, 'a');

// An accepted request is one the validation passes, and its argument, written
// as the launcher writes it, reads back as the same request.
void check_msi_install_request(std::string_view bytes) {
  auto request = vendors::msi::parse_msi_install_request(bytes, kInstallFuzzNow, kInstallFuzzPin);
  if (!request) {
    return;
  }
  auto argument = vendors::msi::write_msi_lan_broker_request(*request, kInstallFuzzNow, kInstallFuzzPin);
  if (!argument) {
    return;
  }
  auto again = vendors::msi::read_msi_lan_broker_request(*argument, kInstallFuzzNow, kInstallFuzzPin);
  if (!vendors::msi::validate_msi_install_request(*request, kInstallFuzzNow, kInstallFuzzPin) || !again ||
      !(*again == *request)) {
    __builtin_trap();
  }
}

void check_amd_install_request(std::string_view bytes) {
  auto request = vendors::amd::parse_amd_install_request(bytes, kInstallFuzzNow, kInstallFuzzPin);
  if (!request) {
    return;
  }
  auto again = vendors::amd::read_amd_broker_request(base::encode_base64(json::write(*request)), kInstallFuzzNow,
                                                     kInstallFuzzPin);
  if (!vendors::amd::validate_amd_install_request(*request, kInstallFuzzNow, kInstallFuzzPin) || !again ||
      !(*again == *request)) {
    __builtin_trap();
  }
}

// The worker arguments are refused past their bound before any decoding.
void check_install_arguments(std::string_view value) {
  const bool msi = vendors::msi::read_msi_lan_broker_request(value, kInstallFuzzNow, kInstallFuzzPin).has_value();
  const bool amd = vendors::amd::read_amd_broker_request(value, kInstallFuzzNow, kInstallFuzzPin).has_value();
  if ((msi && value.size() > vendors::msi::kMaxInstallBrokerValueCharacters) ||
      (amd && value.size() > vendors::amd::kMaxInstallBrokerValueCharacters)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_invocation(input);
  check_bare_request(input);
  check_grant_message(input);
  check_msi_install_request(input);
  check_amd_install_request(input);
  check_install_arguments(input);
  return 0;
}
