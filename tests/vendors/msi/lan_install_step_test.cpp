/*
 * Checks that the MSI LAN step of the protected installation ends in a refusal on both sides of
 * the broker. One request is encoded and given to the launching side and to the worker side. A
 * valid one gets the fixed refusal, while an expired, oversized or badly encoded one gets its own
 * error first. The test clock decides whether the request is still valid.
 */
#include "vendors/msi/lan_install_step.h"

#include <gtest/gtest.h>

#include "broker/broker_clock.h"
#include "vendors/msi/install_records.h"

namespace quillet::vendors::msi {
namespace {

constexpr std::uint64_t kNativeReviewedAt = 1'700'000'000;
const std::string kPinnedArchive(64, 'a');

MsiInstallRequest msi_lan_request() {
  return {.operation_id = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21",
          .offer_id = "msi-realtek:lan:" + std::string(64, 'e'),
          .archive_sha256 = std::string(64, 'a'),
          .binding = std::string(64, 'b'),
          .reviewed_at = kNativeReviewedAt,
          .expires_at = kNativeReviewedAt + 600,
          .accepted = true};
}

// Gives an empty text on success, so comparing with an expected error also fails when the call
// succeeds.
std::string native_failure(const Result<void>& result) { return result ? std::string() : result.error().text; }

Result<std::string> encoded(const MsiInstallRequest& request, broker::BrokerTestClock& clock) {
  return write_msi_lan_broker_request(request, clock.now_unix_seconds(), kPinnedArchive);
}

TEST(MsiLanInstallStep, AValidRequestEndsInTheRefusalNeverInALaunch) {
  broker::BrokerTestClock clock(kNativeReviewedAt + 10);
  const MsiLanInstallStep step(kPinnedArchive);
  const broker::LaunchFailure answer =
      broker::request_protected_install(step, encoded(msi_lan_request(), clock), clock);
  EXPECT_EQ(answer.error.text, kMsiLanInstallUnavailable);
  EXPECT_FALSE(answer.launched);

  const std::string msi_argument = *encoded(msi_lan_request(), clock);
  EXPECT_EQ(native_failure(broker::run_protected_install_worker(step, msi_argument, clock)), kMsiLanInstallUnavailable);
}

TEST(MsiLanInstallStep, RequestFailuresComeBeforeTheRefusal) {
  broker::BrokerTestClock clock(kNativeReviewedAt + 10);
  const MsiLanInstallStep step(kPinnedArchive);
  // Encoded while the request is still valid, so that the worker later receives a well-formed
  // argument that has expired.
  const std::string msi_argument = *encoded(msi_lan_request(), clock);
  // Moves the clock from 10 to 610 seconds after the review, 10 past the expiry at 600.
  clock.advance(std::chrono::seconds(600));
  const std::string msi_expired =
      native_failure(validate_msi_install_request(msi_lan_request(), clock.now_unix_seconds(), kPinnedArchive));
  // An empty text would mean that validation passed, and the comparisons below would then accept a
  // success.
  ASSERT_FALSE(msi_expired.empty());

  const broker::LaunchFailure expired =
      broker::request_protected_install(step, encoded(msi_lan_request(), clock), clock);
  EXPECT_EQ(expired.error.text, msi_expired);
  EXPECT_FALSE(expired.launched);

  struct Case {
    std::string name;
    Result<void> outcome;
    std::string text;
  };
  // The worker runs while this list is being built; the loop only compares the stored outcomes.
  const std::vector<Case> cases = {
      {"msi expired in the worker", broker::run_protected_install_worker(step, msi_argument, clock), msi_expired},
      {"msi over the limit", broker::run_protected_install_worker(step, std::string(5'501, 'A'), clock),
       "MSI LAN broker request exceeded its size limit."},
      {"msi not base64", broker::run_protected_install_worker(step, "e30", clock),
       "Invalid MSI LAN broker request encoding"},
  };
  for (const Case& each : cases) EXPECT_EQ(native_failure(each.outcome), each.text) << each.name;
}

}  // namespace
}  // namespace quillet::vendors::msi
