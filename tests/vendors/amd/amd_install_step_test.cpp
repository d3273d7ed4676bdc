/*
 * Runs the protected install worker on an AMD step with encoded requests and checks which failure
 * text comes back. The request is written as JSON, then base64 encoded, and a settable clock
 * stands in for the present. A request that passes the checks still ends in
 * kAmdInstallUnavailable, so that text marks how far a request got.
 */
#include "vendors/amd/amd_install_step.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "broker/broker_clock.h"
#include "vendors/amd/install_records.h"

namespace quillet::vendors::amd {
namespace {

// Both the request's times and the test clock count from this second, so the clock's place in the
// 600-second window is fixed.
constexpr std::uint64_t kNativeReviewedAt = 1'700'000'000;
const std::string kPinnedPackage(64, 'c');

AmdInstallRequest amd_install_request() {
  return {.operation_id = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21",
          .update_ids = {"amdchipset:8.08.12.551:gpio2"},
          .package_sha256 = std::string(64, 'c'),
          .binding = std::string(64, 'b'),
          .reviewed_at = kNativeReviewedAt,
          .expires_at = kNativeReviewedAt + 600,
          .accepted = true};
}

// Success becomes an empty string, so an unexpected success fails a comparison with an error text.
std::string native_failure(const Result<void>& result) { return result ? std::string() : result.error().text; }

TEST(AmdInstallStep, AValidRequestEndsInTheRefusal) {
  broker::BrokerTestClock clock(kNativeReviewedAt + 10);
  const AmdInstallStep step(kPinnedPackage);
  const std::string amd_argument = base::encode_base64(json::write(amd_install_request()));
  EXPECT_EQ(native_failure(broker::run_protected_install_worker(step, amd_argument, clock)), kAmdInstallUnavailable);
}

TEST(AmdInstallStep, RequestFailuresComeBeforeTheRefusal) {
  broker::BrokerTestClock clock(kNativeReviewedAt + 10);
  const AmdInstallStep step(kPinnedPackage);
  const std::string amd_argument = base::encode_base64(json::write(amd_install_request()));
  // The clock now stands at reviewed_at + 610, ten seconds past expires_at. The stored argument
  // was valid at + 10.
  clock.advance(std::chrono::seconds(600));
  struct Case {
    std::string name;
    Result<void> outcome;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"amd over the limit", broker::run_protected_install_worker(step, std::string(5'501, 'A'), clock),
       "AMD broker request exceeded its size limit."},
      {"amd not base64", broker::run_protected_install_worker(step, "not base64!", clock),
       "Invalid AMD broker request encoding"},
  };
  for (const Case& each : cases) EXPECT_EQ(native_failure(each.outcome), each.text) << each.name;
  // The same argument reached the refusal in the test above; only the clock differs here.
  EXPECT_NE(native_failure(broker::run_protected_install_worker(step, amd_argument, clock)), kAmdInstallUnavailable);
}

}  // namespace
}  // namespace quillet::vendors::amd
