/*
 * Runs the chipset bundle through its two steps: a review that builds a plan, then a download that
 * names the plan by its ID. The first test follows the pair to a stored package; the others change
 * the clock, inventory, licence page or exclusions between the steps and expect a refusal. The
 * count of package requests shows that a refused download never got as far as asking for the
 * package. Clock, inventory, pages and settings are fixture state, so a change lasts until the
 * test sets it back.
 */
#include "vendors/amd/amd_chipset_download.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/source_registrations.h"
#include "base/digest.h"
#include "package_library/package_library_actions.h"
#include "vendors/amd/amd_chipset_download_fixture.h"
#include "vendors/amd/amd_chipset_pages.h"

namespace quillet::vendors::amd {
namespace {

using namespace testing_support;

TEST_F(AmdChipsetDownload, ReviewThenAcceptStoresTheOneBundleForEveryChosenComponent) {
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->backup_policy,
            "Download and publisher verification only. Automatic installation of this AMD chipset bundle is not "
            "available yet.");
  ASSERT_EQ(plan->warnings.size(), 2u);
  EXPECT_TRUE(plan->warnings[0].starts_with("The selected chipset components share one AMD download."));
  EXPECT_EQ(plan->warnings[1], plan->backup_policy);
  ASSERT_EQ(plan->updates.size(), 2u);
  const model::PlanUpdate& smbus = plan->updates[0];
  EXPECT_EQ(smbus.id, kSmbusOffer);
  EXPECT_EQ(smbus.name, "AMD SMBUS Driver");
  // The plan groups by component, so three devices with two distinct installed versions make one
  // update.
  EXPECT_EQ(smbus.device_names, (std::vector<std::string>{"SMBus A", "SMBus B", "SMBus C"}));
  // Byte order, repeats removed.
  EXPECT_EQ(smbus.current_version, "5.12.0.38, 5.12.0.4");
  EXPECT_EQ(smbus.target_version, "5.12.0.44");
  EXPECT_EQ(smbus.source, "amd-chipset-official");
  EXPECT_EQ(smbus.eula_text, extract_amd_chipset_license(licence_page()).value());
  // The licence text sits on the first update alone; the second shares the bundle and carries
  // none.
  EXPECT_EQ(plan->updates[1].eula_text, std::nullopt);
  for (const model::PlanUpdate& update : plan->updates) {
    // The size in bytes stays 0 because the page only gives a rounded text, which is passed on as
    // the label.
    EXPECT_EQ(update.size_bytes, 0u);
    EXPECT_FALSE(update.can_install);
    EXPECT_EQ(update.download_details, (model::DownloadDetails{.size_label = "66.5 MB",
                                                               .release_date = "2025-02-27",
                                                               .channel = "AMD Chipset Software 7.01.08.129"}));
  }
  // A review reads pages only. The package must not be requested before the user accepts.
  EXPECT_EQ(package_requests(), 0u);

  auto result = download(plan->id);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->operation_id, plan->id);
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message,
            "The AMD chipset bundle was downloaded once and its publisher verified. No driver was installed.");
  ASSERT_EQ(result->updates.size(), 2u);
  EXPECT_EQ(result->updates[1].id, kPspOffer);
  EXPECT_EQ(result->updates[1].result, "downloaded");
  // Two chosen components still cost one request, since both come from the same bundle.
  EXPECT_EQ(package_requests(), 1u);
  EXPECT_EQ(host_.newest_activity(), "download|AMD chipset package verified|" + result->message +
                                         " SHA-256: " + base::sha256_hex(package()) + "|success");
  auto listed = package_library::list_library(vendor_library(), app::product_package_sources(), machine_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  // Staging sees three IDs, one for each chosen component and a last one for the bundle, although
  // the library above lists a single entry.
  ASSERT_EQ(host_.staged_ids.size(), 3u);
  EXPECT_EQ(host_.staged_ids[0], kSmbusOffer);
  EXPECT_EQ(host_.staged_ids[1], kPspOffer);
  EXPECT_TRUE(host_.staged_ids[2].starts_with("vendor:amd-chipset:"));
  // The review went with its download.
  auto again = download(plan->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kAmdChipsetReviewUnavailableText);
}

TEST_F(AmdChipsetDownload, RefusesWhatTheReviewNoLongerBindsBeforeAnyTransfer) {
  struct Case {
    const char* label;
    std::function<void(AmdChipsetDownload&)> change;
    bool accept;
    std::string error;
  };
  // Each change hits another check: acceptance, the 600-second window, the state bound at review,
  // or the fresh comparison of versions. The driver case gets its own text, because without a
  // newer offer there is nothing left to compare with the review.
  const std::vector<Case> cases{
      {"no acceptance", [](AmdChipsetDownload&) {}, false,
       "A current AMD review and explicit license acceptance are required."},
      {"an expired review", [](AmdChipsetDownload& t) { t.machine_.clock.advance(std::chrono::seconds(600)); }, true,
       "A current AMD review and explicit license acceptance are required."},
      {"a device renamed", [](AmdChipsetDownload& t) { t.inventory_.devices[1].name = "SMBus"; }, true,
       "The AMD package, selected devices or license changed after review. Review again; no transfer was started."},
      {"a changed licence",
       [](AmdChipsetDownload& t) { t.serve(kLicencePath, replaced(licence_page(), "whole agreement", "agreement")); },
       true,
       "The AMD package, selected devices or license changed after review. Review again; no transfer was started."},
      {"a driver updated since",
       [](AmdChipsetDownload& t) {
         for (const std::size_t index : {1, 2, 3}) t.inventory_.devices[index].driver_version = "5.12.0.44";
       },
       true, "An AMD component is no longer a confirmed newer offer. Scan again."},
  };
  for (const Case& test_case : cases) {
    // Inventory and licence go back to their first state, as an earlier case may have changed
    // them. The clock is not set back; that does no harm, because the review below starts its
    // window at the moved time.
    inventory_ = download_pc();
    serve(kLicencePath, licence_page());
    auto plan = review();
    ASSERT_TRUE(plan) << test_case.label << ": " << plan.error().text;
    test_case.change(*this);
    auto result = download(plan->id, test_case.accept);
    ASSERT_FALSE(result) << test_case.label;
    EXPECT_EQ(result.error().text, test_case.error) << test_case.label;
    // Used once, whatever the outcome.
    EXPECT_EQ(download(plan->id).error().text, kAmdChipsetReviewUnavailableText) << test_case.label;
  }
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(AmdChipsetDownload, AnExcludedComponentIsNeitherReviewedNorDownloaded) {
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error().text;
  // The user ignores the PSP device of the last scan's inventory.
  model::add_ignored_device(host_.settings_value, "PCI\\PSP\\0");
  // Exclusions are read again at download, so one added after the review still stops it.
  EXPECT_EQ(download(plan->id).error().text,
            "The AMD selection contains an excluded component. Check your current exclusions.");
  auto refused = review();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The AMD selection contains an excluded component. Check your current exclusions.");
  // Only the selection that holds the excluded component is refused; SMBus alone can still be
  // reviewed.
  EXPECT_TRUE(review({std::string(kSmbusOffer)}));
  EXPECT_EQ(package_requests(), 0u);
}

}  // namespace
}  // namespace quillet::vendors::amd
