#include "vendors/msi/lan_install_operations.h"

#include <gtest/gtest.h>

#include <optional>

#include "engine/engine_harness.h"
#include "engine/engine_source_host.h"

namespace quillet::vendors::msi {
namespace {

class LanInstallOperationsTest : public ::testing::Test {
 protected:
  engine::test_support::EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_ = harness_.open_ok();
  // The engine as the host of the source operations.
  std::optional<engine::EngineSourceHost> host_;
  engine::EngineSourceHost& host() { return host_ ? *host_ : host_.emplace(*engine_); }
  bool inventory_collected_ = false;
  MsiLanInstallOperations operations_{MsiLanInstallServices{
      .network = nullptr,
      .collect_inventory = [this]() -> Result<model::Inventory> {
        inventory_collected_ = true;
        return fail("No inventory in this test.");
      },
      .run_preflight = [](std::string_view) -> Result<std::string> { return fail("No preflight in this test."); }}};
};

TEST_F(LanInstallOperationsTest, ReviewsOnlyAVerifiedLanArchiveOfTheLibrary) {
  const auto review = operations_.begin_msi_lan_install_review(host(), "archive.zip");
  ASSERT_FALSE(review);
  EXPECT_EQ(review.error().text, kMsiLanSelectText);
  EXPECT_FALSE(inventory_collected_);
  EXPECT_EQ(engine::test_support::newest_activity(*engine_),
            "review|Reviewing MSI LAN installation|" + std::string(kMsiLanSelectText) + "|failed");
}

TEST_F(LanInstallOperationsTest, RecordsTheRefusedInstallationWithoutAReview) {
  const auto installed = operations_.install_msi_lan_package(host(), "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21", true);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, kMsiInstallReviewUnavailableText);
  EXPECT_EQ(
      engine::test_support::newest_activity(*engine_),
      "install|Installing the reviewed MSI LAN driver|" + std::string(kMsiInstallReviewUnavailableText) + "|failed");
  engine::test_support::with_state(*engine_, [](engine::EngineState& state) {
    EXPECT_EQ(state.live_status.last_error, kMsiInstallReviewUnavailableText);
    EXPECT_FALSE(state.live_status.operation);
  });
}

TEST(LanInstallOutcome, PutsTheUnconfirmedOutcomeInFrontOfTheFailure) {
  EXPECT_EQ(
      msi_outcome_unconfirmed_text("The worker stopped."),
      "The MSI installation outcome is unconfirmed. Inspect Recovery before another attempt. The worker stopped.");
}

}  // namespace
}  // namespace quillet::vendors::msi
