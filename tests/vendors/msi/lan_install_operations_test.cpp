/*
 * Checks how the MSI LAN installation operations refuse when there is nothing to review or
 * install. The fixture wires them to a fake host, a null network and callbacks that fail, and its
 * tests compare the refusal's text with the newest activity the host recorded. The flag set by the
 * inventory callback shows whether a refusal came before the inventory was collected.
 */
#include "vendors/msi/lan_install_operations.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/uuid.h"
#include "support/fake_source_host.h"
#include "support/temp_folder.h"

namespace quillet::vendors::msi {
namespace {

class LanInstallOperationsTest : public ::testing::Test {
 protected:
  // host_ is built from this folder, the clock and the identifier source, so all three must stay
  // declared before it.
  test::TempFolder app_data_;
  base::ManualClock clock_{1'700'000'000};
  base::RandomUuidSource uuids_;
  test::FakeSourceHost host_{app_data_.path(), clock_, uuids_};
  test::FakeSourceHost& host() { return host_; }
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
  EXPECT_EQ(host_.newest_activity(),
            "review|Reviewing MSI LAN installation|" + std::string(kMsiLanSelectText) + "|failed");
}

TEST_F(LanInstallOperationsTest, RecordsTheRefusedInstallationWithoutAReview) {
  // The identifier is well formed and the last argument is true, so the refusal comes from the
  // review that was never begun.
  const auto installed = operations_.install_msi_lan_package(host(), "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21", true);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, kMsiInstallReviewUnavailableText);
  EXPECT_EQ(host_.newest_activity(), "install|Installing the reviewed MSI LAN driver|" +
                                         std::string(kMsiInstallReviewUnavailableText) + "|failed");
  EXPECT_EQ(host_.last_error, kMsiInstallReviewUnavailableText);
  EXPECT_FALSE(host_.running());
}

TEST(LanInstallOutcome, PutsTheUnconfirmedOutcomeInFrontOfTheFailure) {
  EXPECT_EQ(
      msi_outcome_unconfirmed_text("The worker stopped."),
      "The MSI installation outcome is unconfirmed. Inspect Recovery before another attempt. The worker stopped.");
}

}  // namespace
}  // namespace quillet::vendors::msi
