/*
 * Drives listing, verification, driver-file checks, removal reviews and removals through
 * PackageLibraryOperations, and checks both the answers and what the host recorded: activity
 * entries, the shown operation, the last error and the staged identifiers. The fixture registers
 * signed packages on disk and seeds the identifier that the next review will get. A hook in the
 * inventory callback lets a test act in the middle of a verification. A removal takes two calls, a
 * review that yields a plan and then a removal that names this plan. The last test calls the
 * staged-identifier rule directly, without a library on disk.
 */
#include "vendors/common/library_operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.h"
#include "package_library/library_harness.h"
#include "package_library/package_library_actions.h"
#include "support/fake_source_host.h"
#include "support/result_text.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/intel/intel_hosts.h"
#include "vendors/nvidia/nvidia_library_checks.h"
#include "vendors/nvidia/nvidia_lookup.h"
#include "vendors/nvidia/nvidia_package_verification.h"

namespace quillet::vendors {
namespace {

namespace fs = std::filesystem;
using package_library::amd_chipset_offer;
using package_library::amd_graphics_offer;
using package_library::intel_offer;
using package_library::kIdA;
using package_library::kIdB;
using package_library::kIdC;
using package_library::nvidia_offer;
using package_library::OfferFixture;
using test::error_of;

constexpr std::string_view kIdD = "3c2b1a09-8f7e-4d6c-b5a4-938271605f4e";
constexpr std::string_view kPlanOne = "aaaaaaaa-1111-4222-8333-444444444444";
constexpr std::string_view kPlanTwo = "bbbbbbbb-1111-4222-8333-444444444444";

// The library operations through their seam: a host over the harness's application-data folder,
// whose library the operations list, verify and trim.
class LibraryOperationsTest : public package_library::LibraryHarness {
 protected:
  // Signs the package for the offer's own publisher, so the offer and the signature agree. The
  // verification tests compute the expected hash from the same signed_package call.
  void register_offer(std::string_view id, const OfferFixture& offer) {
    register_package(id, offer, signed_package(offer.publisher));
  }

  // Queues plan_id as the one identifier to hand out, so that the plan gets an identity the test
  // can later pass to remove_vendor_download. Reviews made without a second argument therefore all
  // carry kPlanOne.
  Result<model::PackageRemovalPlan> review(std::string_view id, std::string_view plan_id = kPlanOne) {
    uuids_.texts = {std::string(plan_id)};
    return operations_.review_package_removal(host(), id);
  }

  // Declaration order matters from here on: steps_ is built from monotonic_, verification_ from
  // steps_, and operations_ from verification_. Moving one above its inputs would hand it an
  // object that is not constructed yet.
  test::FakeSourceHost host_{app_data_.path(), clock_, uuids_};
  test::FakeSourceHost& host() { return host_; }
  base::SystemMonotonicClock monotonic_;
  nvidia::NvidiaVerificationSteps steps_ = nvidia::nvidia_verification_steps(monotonic_);
  nvidia::NvidiaVerificationContext verification_{steps_, monotonic_, clock_, sources_};
  // Runs inside each verification, once its operation is shown.
  std::function<void()> while_verifying_ = [] {};
  // The inventory callback doubles as the test hook. It reads while_verifying_ through this at
  // each call, so a test can assign another function after the fixture is built; the inventory it
  // answers is empty.
  PackageLibraryOperations operations_{
      LibraryOperationServices{.sources = sources_,
                               .collect_inventory = [this]() -> Result<model::Inventory> {
                                 while_verifying_();
                                 return model::Inventory{};
                               },
                               .checks = {nvidia::nvidia_library_checks(verification_)}}};
};

// Success is silent in the activity: the host ends with no entry, no running operation and no last
// error, whereas the refused and cancelled calls in the tests below are recorded as failed.
TEST_F(LibraryOperationsTest, EachVendorsPackageIsListedAndVerifiedWithoutAnActivityEntry) {
  register_offer(kIdA, nvidia_offer());
  register_offer(kIdB, amd_graphics_offer());
  register_offer(kIdC, amd_chipset_offer());
  register_offer(kIdD, intel_offer());

  const auto listed = operations_.list_vendor_downloads(host());
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 4U);
  for (const model::DownloadLibraryEntry& entry : listed->entries) {
    EXPECT_EQ(entry.state, "recorded") << entry.offer_id;
    EXPECT_TRUE(entry.can_verify && entry.can_remove) << entry.offer_id;
  }

  // The contents of a signed envelope that holds no installer archive cannot be read, and say so;
  // the AMD chipset and Intel packages are not looked into at all.
  const struct {
    std::string_view id;
    std::string publisher;
    // With nullopt an inspection error must still be present, but its wording is left open; the
    // other rows compare the exact text.
    std::optional<std::string_view> inspection_error;
  } cases[] = {
      {kIdA, "NVIDIA Corporation", std::nullopt},
      {kIdB, "Advanced Micro Devices", std::nullopt},
      {kIdC, "Advanced Micro Devices", vendors::amd::kAmdChipsetNotInspected},
      {kIdD, "Intel Corporation", vendors::intel::kIntelNotInspected},
  };
  for (const auto& c : cases) {
    const auto verified = operations_.verify_vendor_download(host(), c.id);
    ASSERT_TRUE(verified) << c.id << ": " << verified.error().text;
    EXPECT_EQ(verified->package_id, c.id);
    EXPECT_EQ(verified->publisher.name, c.publisher);
    EXPECT_EQ(verified->sha256, base::sha256_hex(signed_package(c.publisher)));
    // Contents that cannot be read do not fail the verification. Publisher and hash are still
    // answered, the reason goes into inspection_error, and neither an envelope nor permission to
    // install is given.
    EXPECT_FALSE(verified->can_install);
    EXPECT_FALSE(verified->envelope) << c.id;
    ASSERT_TRUE(verified->inspection_error) << c.id;
    if (c.inspection_error) {
      EXPECT_EQ(*verified->inspection_error, *c.inspection_error);
    }
  }

  // The driver-file check of a package without verified NVIDIA metadata extracts nothing.
  const auto files = operations_.verify_driver_files(host(), nvidia::kNvidiaSourceId, kIdA);
  // The call itself succeeds and reports the reason in payload_error, so a caller has to look at
  // that field and not just at the Result. The work folder must not even have been created.
  ASSERT_TRUE(files) << files.error().text;
  EXPECT_EQ(files->payload_error, vendors::nvidia::kPayloadNeedsMetadata);
  EXPECT_FALSE(fs::exists(app_data_.path() / "nvidia-payload-auth"));

  EXPECT_TRUE(host_.activity().empty()) << host_.newest_activity();
  EXPECT_FALSE(host_.running());
  EXPECT_FALSE(host_.last_error);
}

// A second source's checks of its own packages, which read no contents and answer a files check
// of their own.
class SecondSourceInspections final : public package_library::PackageInspections {
 public:
  // Doubles as a marker: a verification whose inspection_error equals this text was read by the
  // second source's checks.
  static constexpr std::string_view kText = "The second source reads no package contents.";
  Result<model::PackageInspection> read_envelope(const platform::SharedReadFile&) override {
    return fail(ErrorKind::unavailable, kText);
  }
  Result<package_library::InspectedPackage> inspect_package(const platform::SharedReadFile&,
                                                            const downloads::DownloadMonitor&) override {
    return fail(ErrorKind::unavailable, kText);
  }
};

// Claims AMD's packages alone, so that a test can combine it with the NVIDIA checks and see which
// of the two is asked for a given package.
SourceLibraryChecks second_source_checks() {
  return {.source = "second-source",
          .manufacturers = {amd::kAmdPackageManufacturer},
          .checks = {
              .open_inspections = [](const std::atomic<bool>&) -> std::unique_ptr<package_library::PackageInspections> {
                return std::make_unique<SecondSourceInspections>();
              },
              .work_folder_name = "second-source-work",
              .files_check = {.row = {.kind = "verify-download", .label = "Verifying the second source's files"},
                              .run = [](const fs::path&, const fs::path&, std::string_view id, const std::atomic<bool>&,
                                        const model::Inventory&) {
                                // Echoes the identifier and sets a fixed payload_error, ignoring
                                // folders, cancel flag and inventory. That is enough to show that
                                // the call was routed here.
                                return Result<model::PackageVerification>(model::PackageVerification{
                                    .package_id = std::string(id), .payload_error = "second files check"});
                              }}}};
}

// Routing differs between the two calls: verify_vendor_download picks the checks by the package's
// manufacturer, while verify_driver_files picks them by the source identifier the caller gives.
TEST_F(LibraryOperationsTest, EachSourcesChecksReadItsOwnPackagesAndEachFilesCheckAnswers) {
  register_offer(kIdA, nvidia_offer());
  register_offer(kIdB, amd_graphics_offer());
  register_offer(kIdD, intel_offer());
  PackageLibraryOperations both{
      LibraryOperationServices{.sources = sources_,
                               .collect_inventory = [] { return Result<model::Inventory>(model::Inventory{}); },
                               .checks = {nvidia::nvidia_library_checks(verification_), second_source_checks()}}};

  // The AMD graphics package is read by the checks of its own source, the others by the first's.
  const struct {
    std::string_view id;
    bool second;
  } cases[] = {{kIdA, false}, {kIdB, true}, {kIdD, false}};
  for (const auto& c : cases) {
    const auto verified = both.verify_vendor_download(host(), c.id);
    ASSERT_TRUE(verified) << c.id << ": " << verified.error().text;
    ASSERT_TRUE(verified->inspection_error) << c.id;
    // One comparison covers both directions: the AMD row must carry the marker text, and the
    // NVIDIA and Intel rows must carry some other one.
    EXPECT_EQ(*verified->inspection_error == SecondSourceInspections::kText, c.second) << c.id;
  }

  // Each source's files check answers under its identifier; another identifier has none.
  const auto second = both.verify_driver_files(host(), "second-source", kIdB);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->payload_error, "second files check");
  // The operation shown by the host takes its label from the row in the chosen source's
  // files_check, so this also proves that the row was used and not just the run function.
  EXPECT_EQ(host_.operations().back().label, "Verifying the second source's files");
  const auto first = both.verify_driver_files(host(), nvidia::kNvidiaSourceId, kIdA);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->payload_error, vendors::nvidia::kPayloadNeedsMetadata);
  EXPECT_EQ(error_of(both.verify_driver_files(host(), "unknown-source", kIdA)),
            "No source checks the driver files of library packages here.");

  // Without any source's checks nothing reads a package's contents.
  PackageLibraryOperations none{LibraryOperationServices{
      .sources = sources_, .collect_inventory = [] { return Result<model::Inventory>(model::Inventory{}); }}};
  // The package is registered and was verified above, so this refusal comes from the empty list of
  // checks and not from the package.
  EXPECT_EQ(error_of(none.verify_vendor_download(host(), kIdA)),
            "No source reads the contents of library packages here.");
}

// The first identity is no UUID at all. The second is well formed but in upper case, which is
// refused with a text of its own instead of being converted to lower case.
TEST_F(LibraryOperationsTest, AnIdentityThatIsNotACanonicalUuidIsRefusedAndRecordedAsFailed) {
  const struct {
    std::string id;
    std::string_view text;
  } cases[] = {
      {"abc", "Invalid downloaded package identity."},
      {"6F1B7C2E-4D3A-4B8E-9F10-2A3B4C5D6E7F", "Select a canonical downloaded package identity."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(operations_.verify_vendor_download(host(), c.id)), c.text);
    EXPECT_EQ(error_of(operations_.verify_driver_files(host(), nvidia::kNvidiaSourceId, c.id)), c.text);
    EXPECT_EQ(error_of(operations_.review_package_removal(host(), c.id)), c.text);
    // The review was the last of the three calls, so the newest entry is the review's. An entry
    // reads kind, label, text and outcome, separated by bars.
    EXPECT_EQ(host_.newest_activity(), "review|Reviewing download removal|" + std::string(c.text) + "|failed");
    EXPECT_EQ(host_.last_error, std::string(c.text));
  }
}

// Uses the hook to observe the host from inside a running verification, once for the package check
// and once for the driver-file check.
TEST_F(LibraryOperationsTest, AVerificationIsCancellableAndExclusiveAndLeavesTheFilesAsTheyWere) {
  register_offer(kIdA, nvidia_offer());
  const std::set<std::string> before = entries();
  std::optional<test::FakeSourceHost::Operation> shown;
  // Starts as a failure with a text of its own, so that a hook that never ran cannot pass for the
  // busy refusal expected below.
  Result<model::DownloadLibrary> meanwhile = fail("not asked");
  // Runs while the verification holds the host. It copies the shown operation, tries a listing
  // that must be refused as busy, and then asks for cancellation, which the verification has to
  // notice after the hook returns.
  while_verifying_ = [&] {
    if (host_.running()) shown = host_.operations().back();
    meanwhile = operations_.list_vendor_downloads(host());
    host_.request_cancel();
  };

  for (const bool files : {false, true}) {
    const auto cancelled = files ? operations_.verify_driver_files(host(), nvidia::kNvidiaSourceId, kIdA)
                                 : operations_.verify_vendor_download(host(), kIdA);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::cancelled) << cancelled.error().text;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, "verify-download");
    // The label differs between the two rounds, so a value left in shown from the first round
    // would fail here in the second.
    EXPECT_EQ(shown->label, files ? "Verifying NVIDIA driver files" : "Verifying the downloaded package");
    EXPECT_TRUE(shown->can_cancel);
    ASSERT_FALSE(meanwhile);
    EXPECT_EQ(meanwhile.error().text, test::FakeSourceHost::kBusyText);
    EXPECT_EQ(host_.newest_activity(), "verify-download|" + shown->label + "|" + cancelled.error().text + "|failed");
    // Compares the names in the library folder: a cancelled check may neither remove the package
    // or receipt nor leave a work file behind.
    EXPECT_EQ(entries(), before);
  }
  // A new operation starts with the cancel request cleared.
  while_verifying_ = [] {};
  // The hook had to be replaced first, since the old one would request cancellation again during
  // this call.
  EXPECT_TRUE(operations_.verify_vendor_download(host(), kIdA));
}

// Follows one package through the refusals to a removal that succeeds. Each refusal has to leave
// the files in place, or the later steps would have nothing to remove.
TEST_F(LibraryOperationsTest, ARemovalNeedsTheNewestUnexpiredReviewAndConfirmationAndIsUsedOnce) {
  register_offer(kIdA, nvidia_offer());
  const std::set<std::string> before = entries();
  constexpr std::string_view kUnavailable = "This removal review is unavailable. Review the current file again.";
  constexpr std::string_view kConfirmation =
      "An unexpired backend removal review and explicit confirmation are required.";

  // A second review makes the first one's identity unusable; a wrong identity leaves the kept review.
  ASSERT_TRUE(review(kIdA, kPlanOne));
  const auto plan = review(kIdA, kPlanTwo);
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->id, kPlanTwo);
  EXPECT_EQ(plan->expires_at, plan->created_at + 600);
  // The wrong identity must not consume the kept review. The next call shows this: kPlanTwo gets
  // the confirmation text, not the unavailable one.
  EXPECT_EQ(error_of(operations_.remove_vendor_download(host(), kPlanOne, true)), kUnavailable);

  // Unconfirmed, the review is used up all the same.
  EXPECT_EQ(error_of(operations_.remove_vendor_download(host(), kPlanTwo, false)), kConfirmation);
  EXPECT_EQ(error_of(operations_.remove_vendor_download(host(), kPlanTwo, true)), kUnavailable);
  EXPECT_EQ(host_.newest_activity(), "cleanup|Removing the reviewed download|" + std::string(kUnavailable) + "|failed");

  // At its expiry it no longer counts.
  ASSERT_TRUE(review(kIdA));
  // The plan expires 600 seconds after its creation, and the clock now stands exactly at
  // expires_at. That moment already counts as expired, even with confirmation given.
  clock_.advance(std::chrono::seconds(600));
  EXPECT_EQ(error_of(operations_.remove_vendor_download(host(), kPlanOne, true)), kConfirmation);
  EXPECT_EQ(entries(), before);

  const auto current = review(kIdA);
  ASSERT_TRUE(current) << current.error().text;
  const auto removed = operations_.remove_vendor_download(host(), kPlanOne, true);
  ASSERT_TRUE(removed) << removed.error().text;
  // Compares the written JSON as a whole, so the key names and their order are fixed here too.
  EXPECT_EQ(json::write(*removed), R"({"packageId":")" + std::string(kIdA) +
                                       R"(","removedPackage":true,"removedReceipt":true,"message":")" +
                                       std::string(model::kRemovedPackageAndReceipt) + R"("})");
  EXPECT_EQ(host_.newest_activity(), "cleanup|Download library updated|" + removed->message + "|success");
  // Package and receipt are gone, but the lock file stays behind in the library folder.
  EXPECT_EQ(entries(), std::set<std::string>{"download.lock"});
  // A successful removal uses up its review as well, so repeating the same call is refused.
  EXPECT_EQ(error_of(operations_.remove_vendor_download(host(), kPlanOne, true)), kUnavailable);
}

// After a removal the host's staged identifiers are trimmed against what the library still
// records. Here the NVIDIA package goes and the chipset bundle stays.
TEST_F(LibraryOperationsTest, ARemovalKeepsTheStagedOffersThatTheLibraryStillHoldsOrCannotJudge) {
  register_offer(kIdA, nvidia_offer());
  register_offer(kIdC, amd_chipset_offer());
  // A component is named by its bundle's version, which is how it can be matched to the recorded
  // bundle package.
  const std::string chipset_component = "amdchipset:" + amd_chipset_offer().version + ":psp";
  host_.staged_ids = {amd_chipset_offer().offer_id, "wu:1234",         nvidia_offer().offer_id,
                      intel_offer().offer_id,       chipset_component, "amdchipset:1.0.0.0:psp",
                      amd_graphics_offer().offer_id};

  ASSERT_TRUE(review(kIdA));
  const auto removed = operations_.remove_vendor_download(host(), kPlanOne, true);
  ASSERT_TRUE(removed) << removed.error().text;

  EXPECT_EQ(host_.staged_ids, (std::vector<std::string>{"wu:1234", intel_offer().offer_id, chipset_component,
                                                        amd_chipset_offer().offer_id}));
  // The change is one the status shows.
  EXPECT_GT(host_.staged_changes, 0);
}

TEST_F(LibraryOperationsTest, ARemovalWhoseEntryCannotBeSavedStillAnswersTheRemoval) {
  register_offer(kIdA, nvidia_offer());
  host_.staged_ids = {nvidia_offer().offer_id};
  ASSERT_TRUE(review(kIdA));
  // Set after the review, so that it is the removal's own entry that cannot be saved.
  host_.fail_activity = true;

  const auto removed = operations_.remove_vendor_download(host(), kPlanOne, true);

  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_TRUE(removed->removed_package && removed->removed_receipt);
  // The files are already deleted at this point, so the answer stays a success and the lost entry
  // is mentioned as a suffix. Staged identifiers are still trimmed, and no last error is set.
  EXPECT_EQ(removed->message, std::string(model::kRemovedPackageAndReceipt) + " Activity could not be saved.");
  EXPECT_EQ(entries(), std::set<std::string>{"download.lock"});
  EXPECT_TRUE(host_.staged_ids.empty());
  EXPECT_FALSE(host_.last_error);
}

TEST(StagedIdentifiers, TheLibraryJudgesOnlyItsOwnOffersAndTheChipsetComponentsOfItsBundles) {
  const std::vector<model::DownloadLibraryEntry> listing{
      {.offer_id = "vendor:amd-chipset:c", .version = "6.10.17.152", .state = "recorded"},
      {.offer_id = "vendor:nvidia:a", .version = "7.0.0.0", .state = "recorded"},
      {.offer_id = "vendor:amd-chipset:d", .version = "5.0.0.0", .state = "missing"},
  };
  const std::vector<model::DownloadLibraryEntry> recorded = collect_recorded_library_entries(listing);
  ASSERT_EQ(recorded.size(), 2U);
  EXPECT_EQ(recorded[1].offer_id, "vendor:nvidia:a");

  const struct {
    std::string_view id;
    bool kept;
  } cases[] = {
      {"vendor:nvi", true},  // too short to be judged
      {"vendor:nvidia:a", false},
      {"vendor:amd-chipset:c", false},
      {"vendor:amd-graphics:b", false},
      {"vendor:intel:d", true},
      {"wu:0123456789abcdef", true},
      {"amdchipset:6.10.17.152:psp", true},
      {"amdchipset:6.10.17.15:psp", false},
      {"amdchipset:6.10.17.152", false},
      {"amdchipset:5.0.0.0:psp", false},  // its bundle's package is missing
      {"amdchipset:7.0.0.0:psp", false},  // a version of another vendor's package
  };
  for (const auto& c : cases) EXPECT_EQ(keep_staged_id(c.id, recorded, app::product_package_sources()), c.kept) << c.id;
}

}  // namespace
}  // namespace quillet::vendors
