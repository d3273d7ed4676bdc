/*
 * Puts requests and grants through the encoders, decoders and checks that stand between a caller
 * and its elevated worker. A request is validated, written as JSON and wrapped in base64, alone or
 * with the name of the handoff pipe; the decoders undo this and validate again. A grant ties the
 * digest of one request to an expiry time. Refusals are compared by their exact text, so a request
 * turned down for the wrong reason fails too.
 */
#include "broker/broker_invocation.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "engine/status_snapshot.h"
#include "json/record.h"

namespace quillet::broker {
namespace {

constexpr std::uint64_t kInvocationNow = 1'700'000'000;
constexpr std::string_view kInvocationPipe = "\\\\.\\pipe\\QuilletDriver.Download.9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";

model::LifecycleRequest handoff_request(model::LifecycleAction action = model::LifecycleAction::Install) {
  return {.operation_id = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b",
          .action = action,
          .update_ids = {"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201"},
          .accept_eula = true,
          .expected_binding_hash = std::string(64, 'b')};
}

// Gives an empty string on success, so one comparison covers both outcomes: expecting "" means
// expecting success.
std::string failure_text(const auto& result) { return result ? std::string() : result.error().text; }

TEST(BrokerInvocation, RequestsThatValidationRefusesAreNeverEncodedNorDigested) {
  auto no_binding = handoff_request();
  no_binding.expected_binding_hash.reset();
  // The expected words come from the validator itself, which holds the digest, the encoders and
  // the decoders to its text without repeating it here.
  const std::string refusal = failure_text(engine::validate_lifecycle_request(no_binding));
  ASSERT_FALSE(refusal.empty());
  EXPECT_EQ(failure_text(broker::request_binding_digest(no_binding)), refusal);
  EXPECT_EQ(failure_text(encode_broker_request(no_binding)), refusal);
  EXPECT_EQ(failure_text(encode_broker_invocation(no_binding, kInvocationPipe)), refusal);
  // The same request arriving as bytes is refused by the decoders with the same words.
  const std::string bare = base::encode_base64(json::write(no_binding));
  EXPECT_EQ(failure_text(decode_broker_request(bare)), refusal);
  EXPECT_EQ(failure_text(decode_broker_invocation(bare)), refusal);
}

TEST(BrokerInvocation, WorkerArgumentsAreRefusedWithTheirOwnTexts) {
  const std::string invocation = *encode_broker_invocation(handoff_request(), kInvocationPipe);
  std::string with_key = *base::decode_base64(invocation);
  // The JSON text ends in its closing brace, so inserting before the last character adds a key and
  // keeps the rest well formed.
  with_key.insert(with_key.size() - 1, R"(,"extra":1)");
  struct Case {
    std::string name;
    std::string argument;
    std::string text;
  };
  // 12,004 is a multiple of four, so the last case is well-formed base64 and its length is what
  // gets it refused.
  const std::vector<Case> cases = {
      {"bare install", *encode_broker_request(handoff_request()), std::string(kBareRequestText)},
      {"bare prepare",
       base::encode_base64(
           json::write(model::LifecycleRequest{.operation_id = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b",
                                               .update_ids = {"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:2"}})),
       std::string(kBrokerActionRefusedText)},
      {"invocation with another key", base::encode_base64(with_key), std::string(kBrokerRequestSchemaText)},
      {"not base64", "e30", std::string(kBrokerEncodingText)},
      {"over the character limit", std::string(12'004, 'A'), std::string(kBrokerRequestTooLargeText)},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(failure_text(decode_broker_invocation(each.argument)), each.text) << each.name;
  }
  auto decoded = decode_broker_invocation(invocation);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->request, handoff_request());
}

TEST(BrokerInvocation, OnlyDownloadsAndInstallsWithAValidPipeAreHandedOff) {
  EXPECT_EQ(failure_text(encode_broker_invocation(handoff_request(model::LifecycleAction::Download), kInvocationPipe)),
            "");
  EXPECT_EQ(failure_text(encode_broker_invocation(
                handoff_request(), "\\\\.\\pipe\\QuilletDriver.Download.9C8B7A6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D")),
            kInvalidHandoffText);
  auto prepare = handoff_request(model::LifecycleAction::Prepare);
  prepare.accept_eula = false;
  prepare.expected_binding_hash.reset();
  // The request is valid in itself, as the bare encoding below shows. What is refused is handing
  // it to a worker: here when a pipe is added, below when the bare form is decoded.
  EXPECT_EQ(failure_text(encode_broker_invocation(prepare, kInvocationPipe)), kInvalidHandoffText);
  EXPECT_EQ(failure_text(encode_broker_request(prepare)), "");
  EXPECT_EQ(failure_text(decode_broker_request(*encode_broker_request(prepare))), kBrokerActionRefusedText);
}

TEST(BrokerInvocation, GrantHoldsForItsRequestWithinTheLifetimeWindow) {
  const std::string digest = *broker::request_binding_digest(handoff_request());
  struct Case {
    std::string digest;
    std::uint64_t expires_at;
    bool accepted;
  };
  // An expiry must lie after now and at most 300 seconds ahead: now + 1 and now + 300 pass, now
  // and now + 301 do not. The last case has a good time but a download's digest, while the request
  // checked is an install.
  const std::vector<Case> cases = {
      {digest, kInvocationNow + 300, true},
      {digest, kInvocationNow + 1, true},
      {digest, kInvocationNow, false},
      {digest, kInvocationNow + 301, false},
      {*broker::request_binding_digest(handoff_request(model::LifecycleAction::Download)), kInvocationNow + 10, false},
  };
  for (const Case& each : cases) {
    const auto checked =
        broker::check_grant({.digest = each.digest, .expires_at = each.expires_at}, handoff_request(), kInvocationNow);
    EXPECT_EQ(failure_text(checked), each.accepted ? "" : std::string(kGrantRefusedText)) << each.expires_at;
  }
  // Near the end of time the window saturates instead of wrapping round.
  const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  // last - 10 + 300 would wrap round to 289, and an expiry of last would then seem far outside the
  // window.
  EXPECT_TRUE(broker::check_grant({.digest = digest, .expires_at = last}, handoff_request(), last - 10));
}

}  // namespace
}  // namespace quillet::broker
