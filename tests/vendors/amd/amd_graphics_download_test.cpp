/*
 * Runs the AMD graphics download through review and then download, using the fixture's local
 * pages, host and clock. Review turns an offer id into a plan, and download takes that plan's id
 * together with the licence acceptance. The tests check what the plan shows, what a successful
 * download leaves in the activity log and the library, and which refusal text each changed
 * condition gives. Package requests are counted to show when a transfer happens.
 */
#include "vendors/amd/amd_graphics_download.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/source_registrations.h"
#include "base/ascii.h"
#include "base/digest.h"
#include "package_library/package_library_actions.h"
#include "vendors/amd/amd_graphics_download_fixture.h"
#include "vendors/amd/amd_graphics_fixtures.h"

namespace quillet::vendors::amd {
namespace {

namespace fx = test_fixtures;

TEST_F(AmdGraphicsDownload, ReviewThenAcceptStoresTheVerifiedPackageInTheLibrary) {
  const std::string id = card_offer_id();
  auto plan = review(id);
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->backup_policy,
            "Download only. The AMD package remains inert; no driver is installed and no restart is requested.");
  // A plan lives 600 seconds, the same amount by which the expiry case below advances the clock.
  EXPECT_EQ(plan->expires_at, plan->created_at + 600);
  ASSERT_EQ(plan->warnings.size(), 5u);
  ASSERT_EQ(plan->updates.size(), 1u);
  const model::PlanUpdate& update = plan->updates[0];
  EXPECT_EQ(update.id, id);
  EXPECT_EQ(update.source, "amd-graphics-official");
  // The served release notes name two driver store versions, 32.0.21016.999 and 32.0.21016.1001,
  // and the plan carries no single target.
  EXPECT_FALSE(update.target_version);
  // This is the version of the basic display driver, which shows that the offer belongs to the RX
  // 7600 and not to the integrated graphics.
  EXPECT_EQ(update.current_version, "10.0.26100.1");
  ASSERT_TRUE(update.eula_text);
  EXPECT_TRUE(update.eula_text->starts_with("AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)"));
  ASSERT_TRUE(update.download_details);
  EXPECT_EQ(update.download_details->channel, "AMD Software: Adrenalin Edition 25.8.1 \u00b7 Recommended");
  EXPECT_EQ(update.download_details->size_label, "845 MB");
  // Review reads pages only; the package is first requested by the download below.
  EXPECT_EQ(package_requests(), 0u);

  auto result = download(plan->id);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->operation_id, plan->id);
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message, "AMD graphics package downloaded and its publisher verified. No driver was installed.");
  ASSERT_EQ(result->updates.size(), 1u);
  EXPECT_EQ(result->updates[0].id, id);
  EXPECT_EQ(result->updates[0].result, "downloaded");
  EXPECT_EQ(package_requests(), 1u);
  // The hash is computed here from the served bytes, so the log entry must describe the package
  // that was really sent.
  EXPECT_EQ(host_.newest_activity(), "download|AMD graphics package verified|" + result->message +
                                         " SHA-256: " + base::sha256_hex(package()) + "|success");
  EXPECT_EQ(host_.staged_ids, std::vector<std::string>{id});
  auto listed = package_library::list_library(vendor_library(), app::product_package_sources(), machine_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "recorded");

  // A plan can be used once: after a success the same id is refused as an unavailable review.
  auto again = download(plan->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kAmdGraphicsReviewUnavailableText);
}

TEST_F(AmdGraphicsDownload, RefusesWhatChangedOrWasNotAcceptedBeforeAnyTransfer) {
  struct Case {
    const char* label;
    std::function<void(AmdGraphicsDownload&)> change;
    bool accept;
    std::string_view refusal;
  };
  // Each change is applied after a good review. The clock case advances by exactly the plan's 600
  // seconds, so a plan counts as expired at the moment it reaches expires_at.
  const std::vector<Case> cases{
      {"licence not accepted", [](AmdGraphicsDownload&) {}, false, kAmdGraphicsAcceptanceText},
      {"review expired", [](AmdGraphicsDownload& t) { t.machine_.clock.advance(std::chrono::seconds(600)); }, true,
       kAmdGraphicsAcceptanceText},
      {"licence wording changed",
       [](AmdGraphicsDownload& t) {
         // The extra paragraph alters the agreement's wording but leaves its heading and closing
         // sentence in place.
         t.serve(fx::kLicensePath, fx::license_page(fx::license_agreement_markup("<p>New terms apply.</p>")));
       },
       true, kAmdGraphicsBindingChangedText},
      {"card no longer offered",
       [](AmdGraphicsDownload& t) {
         // Index 2 is the RX 7600 in desktop_inventory. Giving it AMD's driver at 32.0.21016.1001,
         // the second branch's version, takes its offer away.
         t.inventory_.devices[2].provider = "AMD";
         t.inventory_.devices[2].driver_version = "32.0.21016.1001";
       },
       true, kAmdGraphicsOfferGoneText},
      {"device ignored since",
       [](AmdGraphicsDownload& t) { t.host_.settings_value.ignored_devices = {base::ascii_lower(fx::kRadeonId)}; },
       true, kAmdGraphicsSelectionText},
      // As clearing the scan results does: the host's generation moves on and the pack offers go.
      {"scan results cleared",
       [](AmdGraphicsDownload& t) {
         ++t.host_.generation;
         t.host_.offers.clear();
       },
       true, kAmdGraphicsReviewUnavailableText},
  };
  // The cases share one fixture, so the inventory, ignored devices and licence page are put back
  // before each review. The clock and generation are not, because each plan is made after the
  // earlier changes.
  for (const Case& c : cases) {
    inventory_ = fx::desktop_inventory();
    host_.settings_value.ignored_devices.clear();
    serve(fx::kLicensePath, fx::license_page(fx::license_agreement_markup()));
    auto plan = review(card_offer_id());
    ASSERT_TRUE(plan) << c.label << ": " << plan.error().text;
    c.change(*this);
    auto refused = download(plan->id, c.accept);
    ASSERT_FALSE(refused) << c.label;
    EXPECT_EQ(refused.error().text, c.refusal) << c.label;
  }
  // Checked once after the loop, so a single package request from any case would fail it.
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(AmdGraphicsDownload, ReviewsOnlyAnOfferOfThisSource) {
  // The id has the shape of another vendor's offer, and the refusal must also reach the host as
  // its last error.
  auto refused = review("vendor:nvidia:" + std::string(64, 'a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kChooseAmdGraphicsOfferText);
  EXPECT_EQ(host_.last_error, std::string(kChooseAmdGraphicsOfferText));
}

}  // namespace
}  // namespace quillet::vendors::amd
