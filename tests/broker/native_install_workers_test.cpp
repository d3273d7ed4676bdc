/*
 * Checks that the MSI and AMD install entry points validate a request first and then still refuse
 * it. Two builders make accepted requests that agree with the pinned digests and a fixed review
 * time. One test runs them ten seconds into their window, directly and as the encoded argument a
 * worker receives; the other moves its clock past expiry and expects the validation text instead.
 */
#include "broker/native_install_workers.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "broker_clock.h"

namespace quillet::broker {
namespace {

constexpr std::uint64_t kNativeReviewedAt = 1'700'000'000;
// The request builders repeat these digests, 'a' for the MSI archive and 'c' for the AMD package,
// so change both sides together.
const NativeInstallPins kNativePins{.msi_archive_sha256 = std::string(64, 'a'),
                                    .amd_package_sha256 = std::string(64, 'c')};

vendors::msi::MsiInstallRequest msi_lan_request() {
  return {.operation_id = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21",
          .offer_id = "msi-realtek:lan:" + std::string(64, 'e'),
          .archive_sha256 = std::string(64, 'a'),
          .binding = std::string(64, 'b'),
          .reviewed_at = kNativeReviewedAt,
          .expires_at = kNativeReviewedAt + 600,
          .accepted = true};
}

vendors::amd::AmdInstallRequest amd_install_request() {
  return {.operation_id = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21",
          .update_ids = {"amdchipset:8.08.12.551:gpio2"},
          .package_sha256 = std::string(64, 'c'),
          .binding = std::string(64, 'b'),
          .reviewed_at = kNativeReviewedAt,
          .expires_at = kNativeReviewedAt + 600,
          .accepted = true};
}

// Success becomes an empty string, so comparing with a non-empty text also fails when a call
// unexpectedly succeeds.
std::string native_failure(const Result<void>& result) { return result ? std::string() : result.error().text; }

TEST(NativeInstallWorkers, ValidRequestsEndInTheRefusalNeverInALaunch) {
  BrokerTestClock clock(kNativeReviewedAt + 10);
  const LaunchFailure answer = request_msi_lan_install(msi_lan_request(), clock, kNativePins);
  EXPECT_EQ(answer.error.text, vendors::msi::kMsiLanInstallUnavailable);
  EXPECT_FALSE(answer.launched);

  const std::string msi_argument = *encode_msi_lan_broker_request(msi_lan_request(), clock, kNativePins);
  EXPECT_EQ(native_failure(run_msi_install_broker(msi_argument, clock, kNativePins)),
            vendors::msi::kMsiLanInstallUnavailable);
  const std::string amd_argument = base::encode_base64(json::write(amd_install_request()));
  EXPECT_EQ(native_failure(run_amd_install_broker(amd_argument, clock, kNativePins)),
            vendors::amd::kAmdInstallUnavailable);
}

TEST(NativeInstallWorkers, RequestFailuresComeBeforeTheRefusal) {
  BrokerTestClock clock(kNativeReviewedAt + 10);
  // Both arguments are built while the clock is still inside the window, because the MSI encoder
  // takes the clock and its result is dereferenced here.
  const std::string msi_argument = *encode_msi_lan_broker_request(msi_lan_request(), clock, kNativePins);
  const std::string amd_argument = base::encode_base64(json::write(amd_install_request()));
  // The clock moves from review + 10 to review + 610, ten seconds past the expiry at review + 600.
  clock.advance(std::chrono::seconds(600));
  const std::string msi_expired = native_failure(vendors::msi::validate_msi_install_request(
      msi_lan_request(), clock.now_unix_seconds(), kNativePins.msi_archive_sha256));
  // An empty text would mean the request still validated, and the comparisons below would then
  // expect success.
  ASSERT_FALSE(msi_expired.empty());

  const LaunchFailure expired = request_msi_lan_install(msi_lan_request(), clock, kNativePins);
  EXPECT_EQ(expired.error.text, msi_expired);
  EXPECT_FALSE(expired.launched);

  struct Case {
    std::string name;
    Result<void> outcome;
    std::string text;
  };
  // The outcomes are computed here, after the clock has moved. 5'501 letters are not a whole
  // number of base64 groups (4 * 1375 + 1), so the size text shows that length is checked before
  // decoding.
  const std::vector<Case> cases = {
      {"msi expired in the worker", run_msi_install_broker(msi_argument, clock, kNativePins), msi_expired},
      {"msi over the limit", run_msi_install_broker(std::string(5'501, 'A'), clock, kNativePins),
       "MSI LAN broker request exceeded its size limit."},
      {"msi not base64", run_msi_install_broker("e30", clock, kNativePins), "Invalid MSI LAN broker request encoding"},
      {"amd over the limit", run_amd_install_broker(std::string(5'501, 'A'), clock, kNativePins),
       "AMD broker request exceeded its size limit."},
      {"amd not base64", run_amd_install_broker("not base64!", clock, kNativePins),
       "Invalid AMD broker request encoding"},
  };
  for (const Case& each : cases) EXPECT_EQ(native_failure(each.outcome), each.text) << each.name;
  EXPECT_NE(native_failure(run_amd_install_broker(amd_argument, clock, kNativePins)),
            vendors::amd::kAmdInstallUnavailable);
}

}  // namespace
}  // namespace quillet::broker
