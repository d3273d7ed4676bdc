/*
 * Checks that a reviewed recovery request survives the trip through a worker's command argument,
 * and that both ends refuse a malformed or outdated one. Each test encodes a fixed request,
 * decodes the result against the same test clock and compares it with the original. A table of bad
 * arguments then pins which check answers first. At the end the clock moves past the review window
 * and both encoding and decoding must refuse, so the clock may move only after the good cases have
 * run.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "broker/recovery_workers.h"
#include "broker_clock.h"
#include "json/record.h"

namespace quillet::broker {
namespace {

// Both requests count their window from this fixed second, so no result depends on the real time.
constexpr std::uint64_t kArgumentsReviewedAt = 1'700'000'000;

model::RecoveryRequest reviewed_restoration() {
  return {.operation_id = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21",
          .source_operation_id = "6f1d2c3b-4a59-4e87-b6a5-0c1d2e3f4a5b",
          .target_key = std::string(64, 'c'),
          .reviewed_digest = std::string(64, 'd'),
          .reviewed_at = kArgumentsReviewedAt,
          .expires_at = kArgumentsReviewedAt + model::kRestorationReviewSeconds,
          .confirmed = true};
}

model::RestorePointRequest reviewed_restore_point() {
  return {.operation_id = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21",
          .reviewed_at = kArgumentsReviewedAt,
          .expires_at = kArgumentsReviewedAt + model::kRestorePointReviewSeconds,
          .confirmed = true};
}

// Gives an empty string on success, so a case that is wrongly accepted shows up as a text mismatch
// instead of reading an error that is not there. The `auto` parameter lets it take the results of
// encoders and decoders alike.
std::string argument_failure(const auto& result) { return result ? std::string() : result.error().text; }

TEST(RecoveryArguments, ARestorationTravelsAsPaddedBase64OfItsJson) {
  BrokerTestClock clock(kArgumentsReviewedAt + 1);
  auto argument = encode_recovery_broker_request(reviewed_restoration(), clock);
  ASSERT_TRUE(argument) << argument.error().text;
  EXPECT_EQ(*base::decode_base64(*argument), json::write(reviewed_restoration()));
  auto decoded = decode_recovery_broker_request(*argument, clock);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, reviewed_restoration());

  struct Case {
    std::string_view label;
    std::string argument;
    std::string_view error;
  };
  // The sizes decide which limit answers. 2,049 spaces encode to 683 groups of four, 2,732
  // characters, which is shorter than the 2,804 refused in the first row, so that input gets past
  // the argument limit and fails on its decoded size.
  const Case cases[] = {
      {"longer than the argument limit", std::string(2'804, 'A'), kRecoveryBrokerArgumentLimitText},
      {"missing padding", "e30", kRecoveryEncodingText},
      {"JSON over its limit", base::encode_base64(std::string(2'049, ' ')), kRecoveryRequestLimitText},
      {"not a request", base::encode_base64(R"({"operationId":1})"), "The recovery request has an unsupported schema."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(argument_failure(decode_recovery_broker_request(c.argument, clock)), c.error) << c.label;
  }
  // The worker's clock decides again: past the window the same argument is refused.
  clock.advance(std::chrono::seconds(model::kRestorationReviewSeconds));
  EXPECT_EQ(argument_failure(decode_recovery_broker_request(*argument, clock)),
            "This restoration review has expired. Review the recorded driver again.");
  EXPECT_EQ(argument_failure(encode_recovery_broker_request(reviewed_restoration(), clock)),
            "This restoration review has expired. Review the recorded driver again.");
}

TEST(RecoveryArguments, ARestorePointTravelsAsPaddedBase64OfItsJson) {
  // printf '%s' '{"operationId":"0b7c...3a21","reviewedAt":1700000000,"expiresAt":1700000300,"confirmed":true}' |
  // base64 -w0
  constexpr std::string_view kEncoded =
      "eyJvcGVyYXRpb25JZCI6IjBiN2M2ZjVlLTJkMWEtNGMzYi05YThmLTdlNmQ1YzRiM2EyMSIsInJldmlld2VkQXQiOjE3MDAwMDAwMDAsImV4cGly"
      "ZXNBdCI6MTcwMDAwMDMwMCwiY29uZmlybWVkIjp0cnVlfQ==";
  BrokerTestClock clock(kArgumentsReviewedAt + 10);
  auto argument = encode_restore_point_broker_request(reviewed_restore_point(), clock);
  ASSERT_TRUE(argument) << argument.error().text;
  EXPECT_EQ(*argument, kEncoded);
  auto decoded = decode_restore_point_broker_request(kEncoded, clock);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, reviewed_restore_point());

  struct Case {
    std::string_view label;
    std::string argument;
    std::string_view error;
  };
  // 12,001 is no multiple of four, yet the length is what gets reported, so length is judged
  // before encoding. `e30=` is valid base64 for `{}`, which decodes and then fails on its
  // structure; without the padding it fails earlier.
  const Case cases[] = {
      {"longer than the argument limit", std::string(12'001, 'A'), kRestorePointBrokerArgumentLimitText},
      {"missing padding", "e30", kRestorePointEncodingText},
      {"JSON over its limit", base::encode_base64(std::string(8'193, ' ')), kRestorePointRequestLimitText},
      {"not a request", "e30=", "The restore-point request has an unsupported structure."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(argument_failure(decode_restore_point_broker_request(c.argument, clock)), c.error) << c.label;
  }
  // The encoded text holds a 300-second window, so the clock goes from 10 to 310 seconds after the
  // review, ten past the expiry.
  clock.advance(std::chrono::seconds(model::kRestorePointReviewSeconds));
  constexpr std::string_view kExpired = "The restore-point review expired or its time is invalid. Review it again.";
  EXPECT_EQ(argument_failure(decode_restore_point_broker_request(kEncoded, clock)), kExpired);
  EXPECT_EQ(argument_failure(encode_restore_point_broker_request(reviewed_restore_point(), clock)), kExpired);
}

}  // namespace
}  // namespace quillet::broker
