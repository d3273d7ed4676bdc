/*
 * Drives the NVIDIA review and download operations against a scripted lookup and a local package
 * server. A review yields a plan, and the plan's id is what a download must present; the download
 * then looks the offer up again and compares it with the review before it transfers anything. The
 * tests provoke refusals by changing the fixture's host, clock, inventory or scripted answers
 * between those two calls. They check the returned error and, where it matters, the recorded
 * activity and the number of package requests.
 */
#include "vendors/nvidia/nvidia_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/source_registrations.h"
#include "downloads/pinned_digest.h"
#include "package_library/package_library_actions.h"
#include "vendors/nvidia/nvidia_download_fixture.h"
#include "vendors/nvidia/nvidia_review_fixture.h"

namespace quillet::vendors::nvidia {
namespace {

namespace fixture = test_fixture;

TEST_F(NvidiaDownload, ReviewThenAcceptStoresTheVerifiedPackageInTheLibrary) {
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  const model::PlanUpdate& update = plan->updates[0];
  EXPECT_EQ(update.source, "nvidia-official");
  // The package is only stored, so the plan must not offer an installation.
  EXPECT_FALSE(update.can_install);
  EXPECT_EQ(update.target_version, "560.94");
  EXPECT_EQ(update.current_version, "556.12");
  EXPECT_EQ(update.eula_text, extract_nvidia_license_text(fixture::licence_page()).value());
  EXPECT_EQ(update.download_details->size_label, "About 675.1 MB (manufacturer estimate)");
  ASSERT_EQ(plan->warnings.size(), 7u);
  EXPECT_EQ(plan->warnings[0],
            "NVIDIA Game Ready 560.94 \u00b7 released 2024-08-20 \u00b7 advertised size 675.1 MB (rounded)");
  EXPECT_EQ(plan->warnings[3], kNvidiaReviewNotes[0]);
  // A review lives for 600 seconds; the expiry case further down advances the clock by exactly
  // that much.
  EXPECT_EQ(plan->expires_at, plan->created_at + 600);
  // Reviewing must not touch the package itself; the single request is counted only after the
  // download.
  EXPECT_EQ(package_requests(), 0u);

  auto result = download(plan->id);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->operation_id, plan->id);
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message, "NVIDIA 560.94 downloaded and its Authenticode publisher verified. SHA-256: " +
                                 base::sha256_hex(package()) +
                                 ". Saved as an inert package; no installer was started.");
  ASSERT_EQ(result->updates.size(), 1u);
  EXPECT_EQ(result->updates[0].result, "downloaded");
  EXPECT_EQ(package_requests(), 1u);
  // One lookup belongs to the review and one to the download, which repeats it to notice changes.
  EXPECT_EQ(scripted_.rechecks, 2);

  // Lists the library from disk with the product's own package sources, so the stored file and its
  // record must be readable by code other than the downloader.
  auto listed = package_library::list_library(vendor_library(), app::product_package_sources(), machine_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "recorded");
  EXPECT_EQ(host_.newest_activity(), "download|NVIDIA package verified|" + result->message + "|success");
  EXPECT_EQ(host_.staged_ids, std::vector<std::string>{fixture::offer().id});
  EXPECT_FALSE(host_.running());

  // The review went with its download.
  auto again = download(plan->id);
  // A successful download uses its review up, so the same id is now unknown.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kReviewUnavailableText);
}

TEST_F(NvidiaDownload, APackageThisBuildCannotVerifyIsSaidSoInTheReviewAndNeverFetched) {
  NvidiaDownloadServices unverifiable = services();
  // The digest rule is optional and unset in test_rules, so a separate operations object is built
  // with one that refuses.
  unverifiable.rules.check_package_digest = [](const model::VendorUpdateOffer&) {
    return downloads::check_pinned_digest(std::string(64, '0'));
  };
  NvidiaDownloadOperations operations(std::move(unverifiable));
  auto plan = operations.review_nvidia_download(host(), fixture::offer().id);
  ASSERT_TRUE(plan) << plan.error().text;
  // The digest text comes first and pushes the usual seven warnings down by one. The review itself
  // still succeeds.
  ASSERT_EQ(plan->warnings.size(), 8u);
  EXPECT_EQ(plan->warnings[0], downloads::kUnknownPinnedDigestText);

  auto refused = operations.download_nvidia_installer(host(), plan->id, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, downloads::kUnknownPinnedDigestText);
  EXPECT_EQ(refused.error().kind, ErrorKind::unavailable);
  EXPECT_EQ(last_error(), std::string(downloads::kUnknownPinnedDigestText));
  EXPECT_EQ(package_requests(), 0u);
  // Still the review's own lookup: the digest refusal comes before the download would look the
  // offer up again.
  EXPECT_EQ(scripted_.rechecks, 1);
}

TEST_F(NvidiaDownload, AChangeSinceTheReviewEndsTheDownloadBeforeAnyTransfer) {
  const struct {
    std::string name;
    std::function<void(NvidiaDownload&)> change;
  } cases[] = {
      {"licence wording", [](NvidiaDownload& t) { t.scripted_.page = fixture::licence_page("New terms apply. "); }},
      {"package address",
       [](NvidiaDownload& t) {
         // The path stays the same and only the full address differs, so comparing paths alone
         // would miss this change.
         t.scripted_.current.package_url = "https://download.nvidia.com" + std::string(fixture::kPackagePath);
       }},
      {"device driver", [](NvidiaDownload& t) { t.inventory_.devices[1].driver_version = "32.0.15.6094"; }},
      {"machine", [](NvidiaDownload& t) { t.inventory_.machine.model = "Desk 2"; }},
  };
  for (const auto& c : cases) {
    // Undoes the previous case's change, so that each refusal has a single cause.
    scripted_ = {};
    inventory_ = fixture::inventory();
    auto plan = review();
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().text;
    c.change(*this);
    auto refused = download(plan->id);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text, kReviewChangedText) << c.name;
    EXPECT_EQ(last_error(), std::string(kReviewChangedText)) << c.name;
    EXPECT_EQ(host_.newest_activity(),
              "download|Downloading the reviewed NVIDIA package|" + std::string(kReviewChangedText) + "|failed")
        << c.name;
  }
  EXPECT_EQ(package_requests(), 0u);
  // With nothing downloaded the library folder may not exist, and iterating over a missing folder
  // would throw.
  if (std::filesystem::exists(vendor_library())) {
    for (const auto& entry : std::filesystem::directory_iterator(vendor_library())) {
      EXPECT_NE(entry.path().extension(), ".exe") << entry.path();
    }
  }
}

TEST_F(NvidiaDownload, AReviewIsUsedOnceAndOnlyWhileCurrentAndAccepted) {
  const std::string required(kAcceptanceRequiredText);
  const std::string unavailable(kReviewUnavailableText);
  const std::string excluded(kOfferExcludedText);
  const struct {
    std::string name;
    // Spoils the review in one way and returns the plan id that the download will present.
    std::function<std::string(NvidiaDownload&, const std::string& plan_id)> act;
    std::string refusal;
  } cases[] = {
      {"not accepted", [](NvidiaDownload&, const std::string& id) { return id; }, required},
      {"expired",
       [](NvidiaDownload& t, const std::string& id) {
         // Advancing by the full lifetime lands exactly on expires_at, which already counts as
         // expired. The refusal text is the same as for a missing acceptance.
         t.machine_.clock.advance(std::chrono::seconds(600));
         return id;
       },
       required},
      {"unknown plan", [](NvidiaDownload&, const std::string&) { return std::string("plan-1"); }, unavailable},
      {"replaced by a second review",
       [](NvidiaDownload& t, const std::string& id) {
         // A second review replaces the first, so the older id stops working although its time has
         // not run out.
         EXPECT_TRUE(t.review());
         return id;
       },
       unavailable},
      {"scan results cleared",
       // As clearing the scan results does: the host's generation moves on and the pack offers go.
       [](NvidiaDownload& t, const std::string& id) {
         ++t.host_.generation;
         t.host_.offers.clear();
         return id;
       },
       unavailable},
      {"device excluded since",
       [](NvidiaDownload& t, const std::string& id) {
         t.host_.settings_value.ignored_devices = {"pci\\ven_10de&dev_2786&subsys_00000000&rev_a1\\4&1&0&0008"};
         return id;
       },
       excluded},
  };
  for (const auto& c : cases) {
    auto plan = review();
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().text;
    const std::string plan_id = c.act(*this, plan->id);
    // Taken after the change, because the replacing case runs a review, and so a lookup, of its
    // own.
    const int rechecks = scripted_.rechecks;
    auto refused = download(plan_id, c.name != "not accepted");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text, c.refusal) << c.name;
    EXPECT_EQ(scripted_.rechecks, rechecks) << c.name << ": refused before looking NVIDIA up again";
    // This attempt is accepted, yet still fails: a refused download uses its review up as well, so
    // consent cannot be added later to the same plan.
    auto again = download(plan_id);
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error().text, unavailable) << c.name;
    // Otherwise the exclusion would make a following review fail instead of the download.
    host_.settings_value.ignored_devices.clear();
  }
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(NvidiaDownload, AnExcludedOfferIsNotReviewed) {
  // The exclusion is in place before the review, so no plan is made and the failure is recorded
  // under "review", not "download".
  host_.settings_value.ignored_devices = {std::string(fixture::kGpuId)};
  auto refused = review();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kOfferExcludedText);
  EXPECT_EQ(host_.newest_activity(),
            "review|Reviewing the current NVIDIA download|" + std::string(kOfferExcludedText) + "|failed");
}

TEST_F(NvidiaDownload, AHistoryThatCannotTakeTheSuccessLeavesTheDownloadSuccessful) {
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error().text;
  // Set only after the review, so that the failing write is one of the download's own.
  host_.fail_activity = true;
  auto result = download(plan->id);
  ASSERT_TRUE(result) << result.error().text;
  // The package is verified and stored by then, so the call still returns a result; the lost
  // history entry lowers the outcome to "partial" and leaves no last error.
  EXPECT_EQ(result->outcome, "partial");
  EXPECT_TRUE(result->message.ends_with(" The verified download was retained, but activity could not be saved."));
  EXPECT_EQ(last_error(), std::nullopt);
  auto listed = package_library::list_library(vendor_library(), app::product_package_sources(), machine_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_EQ(listed->entries.size(), 1u);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
