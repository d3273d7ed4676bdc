/*
 * Exercises the two steps by which an Intel package is downloaded: a review turns an offer's id
 * into a plan, and the download takes that plan's id with the user's confirmation. Between the two
 * calls the tests change what the fixture serves or holds, such as the inventory, catalog, clock,
 * settings or chosen folder, and check whether the download still goes ahead. Request counts and
 * recorded dialog titles show how far a refused download got. The last tests need no fixture: they
 * call the review check and the binding encoder directly with hand-made values.
 */
#include "vendors/intel/intel_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/source_registrations.h"
#include "base/ascii.h"
#include "base/digest.h"
#include "downloads/pinned_digest.h"
#include "support/temp_folder.h"
#include "vendors/intel/intel_archive_fixture.h"
#include "vendors/intel/intel_download_fixture.h"
#include "vendors/intel/intel_fixtures.h"

namespace quillet::vendors::intel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST_F(IntelDownload, ACatalogOfferIsReviewedAndItsInstallerKeptInTheLibrary) {
  // The id comes from a fresh check of the fixture's inventory, so it names a current offer; the
  // helper returns an empty text when no offer has the channel.
  const std::string id = offer_id("intelDsa");
  auto plan = operations_.review_intel_download(host(), id);
  ASSERT_TRUE(plan) << plan.error().text;
  // A review lives for 600 seconds, the window that the later tests probe at its edges.
  EXPECT_EQ(plan->expires_at, plan->created_at + 600);
  EXPECT_EQ(plan->backup_policy,
            "Download only. The Intel installer is kept as an inert file; no driver is installed and no restart is "
            "requested.");
  ASSERT_EQ(plan->warnings.size(), 5u);
  ASSERT_EQ(plan->updates.size(), 1u);
  const model::PlanUpdate& update = plan->updates[0];
  EXPECT_EQ(update.id, id);
  EXPECT_EQ(update.source, "intel-official");
  EXPECT_EQ(update.size_bytes, installer().size());
  EXPECT_EQ(update.download_details->size_label, std::to_string(installer().size()) + " bytes (Intel)");
  EXPECT_EQ(update.download_details->channel, "Intel Driver & Support Assistant catalog");
  EXPECT_EQ(update.current_version, "23.40.0.4");
  // Reviewing reads the catalog but must not fetch the installer; the transfer belongs to the
  // confirmed download.
  EXPECT_EQ(requests_for(kInstallerPath), 0u);

  auto result = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message,
            "Intel package downloaded; its Intel Corporation signature, exact size and Intel's SHA-1 were verified. No "
            "driver was installed. SHA-256: " +
                base::sha256_hex(installer()));
  EXPECT_EQ(result->updates.at(0).result, "downloaded");
  // A catalog installer goes to the package library, so the user is not asked for a folder. Only
  // the Ethernet ZIP opens the dialog.
  EXPECT_TRUE(picked_titles_.empty());
  EXPECT_EQ(requests_for(kInstallerPath), 1u);
  // The stored name is not assumed: regular files in the library are compared by content, and
  // exactly one must equal the served installer. Files with other content may lie beside it.
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(vendor_library())) {
    kept += entry.is_regular_file() && test::read_file(entry.path()) == installer() ? 1 : 0;
  }
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(std::ranges::count(host_.staged_ids, id), 1);
}

TEST_F(IntelDownload, TheEthernetZipIsSavedIntoTheChosenFolderAndReusedNextTime) {
  const std::string id = offer_id("intelEthernet");
  auto plan = operations_.review_intel_download(host(), id);
  ASSERT_TRUE(plan) << plan.error().text;
  // This size differs from that of the small test archive in facts_, so the plan's figure is not
  // taken from the injected facts, while the download below is verified against them.
  EXPECT_EQ(plan->updates.at(0).size_bytes, 40'693'420u);
  EXPECT_EQ(plan->updates.at(0).download_details->size_label, "40693420 bytes (Intel)");
  EXPECT_EQ(plan->updates.at(0).download_details->channel, "Intel Ethernet bundle 31.3 (INF date)");

  auto saved = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_TRUE(saved) << saved.error().text;
  // The saved file takes the last part of the archive's address as its name.
  const fs::path path = chosen_.path() / "Wired_driver_31.3_x64.zip";
  EXPECT_EQ(saved->message, "Verified the Intel Ethernet ZIP size, SHA-512 and the base driver catalogs. Saved to " +
                                path.string() + ". SHA-256: " + base::sha256_hex(test::intel::good_archive()));
  EXPECT_EQ(picked_titles_, std::vector<std::string>{"Choose where to save the Intel Ethernet ZIP"});
  // The fixture starts this flag at true, so false proves both that the dialog was opened and that
  // no operation was running at that moment.
  EXPECT_FALSE(operation_while_picking_);
  EXPECT_EQ(test::read_file(path), test::intel::good_archive());

  // The first review was used up by the download, so saving again needs a new one even though the
  // offer has not changed.
  plan = operations_.review_intel_download(host(), id);
  ASSERT_TRUE(plan) << plan.error().text;
  auto reused = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_TRUE(reused) << reused.error().text;
  EXPECT_TRUE(reused->message.starts_with("Reused the verified Intel Ethernet ZIP at " + path.string() +
                                          ". Its size, SHA-512 and the base driver catalogs were checked again."));
  // One request across both downloads: the second found the file in the chosen folder and checked
  // it again instead of fetching it.
  EXPECT_EQ(requests_for(test::intel::kArchivePath), 1u);
}

TEST_F(IntelDownload, AnArchiveWhoseDigestThisBuildDoesNotKnowIsSaidSoAndNeverFetched) {
  facts_.sha512 = std::string(128, '0');
  auto plan = operations_.review_intel_download(host(), offer_id("intelEthernet"));
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_FALSE(plan->warnings.empty());
  // The review itself succeeds and puts the reason first among its warnings; the refusal comes
  // only when the download is asked for.
  EXPECT_EQ(plan->warnings[0], downloads::kUnknownPinnedDigestText);

  auto refused = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, downloads::kUnknownPinnedDigestText);
  EXPECT_EQ(refused.error().kind, ErrorKind::unavailable);
  // The refusal comes before the folder dialog, so the user is not asked to choose a place for a
  // file that cannot be fetched.
  EXPECT_TRUE(picked_titles_.empty());
  EXPECT_EQ(requests_for(test::intel::kArchivePath), 0u);

  // A catalog offer is not concerned.
  auto catalog = operations_.review_intel_download(host(), offer_id("intelDsa"));
  ASSERT_TRUE(catalog) << catalog.error().text;
  // The pinned digest concerns the Ethernet ZIP alone, so a catalog review made under the same
  // facts must not carry the warning.
  EXPECT_EQ(std::ranges::count(catalog->warnings, downloads::kUnknownPinnedDigestText), 0);
}

TEST_F(IntelDownload, TheReviewRefusesIdentitiesThatNoCurrentOfferHas) {
  const std::string ethernet = offer_id("intelEthernet");
  std::string upper_ethernet = ethernet;
  // The prefix "vendor:intel-ethernet:" is 22 characters long, so only the digest after it changes
  // to upper case.
  std::transform(upper_ethernet.begin() + 22, upper_ethernet.end(), upper_ethernet.begin() + 22,
                 [](char c) { return base::ascii_upper(c); });
  // Three stages of refusal: an unknown prefix asks for an Intel offer, a digest that is not 64
  // hexadecimal digits is invalid, and a well-formed id that matches no current offer is reported
  // as changed or gone. The upper-case id reaches the last stage, so its form is accepted but the
  // comparison is exact.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"vendor:nvidia:" + std::string(64, 'a'), kChooseIntelOfferText},
      {"vendor:intel", kChooseIntelOfferText},
      {"vendor:intel:" + std::string(63, 'a'), kInvalidIntelOfferIdText},
      {"vendor:intel:" + std::string(63, 'a') + "g", kInvalidIntelOfferIdText},
      {"vendor:intel-ethernet:" + std::string(65, 'a'), kInvalidIntelOfferIdText},
      {upper_ethernet, kEthernetChangedText},
      {"vendor:intel:" + std::string(64, 'a'), kCatalogOfferGoneText},
  };
  for (const auto& [id, text] : cases) {
    auto plan = operations_.review_intel_download(host(), id);
    ASSERT_FALSE(plan) << id;
    EXPECT_EQ(plan.error().text, text) << id;
  }
  // A device on the reviewed driver gets an offer that cannot be reviewed.
  model::Device same = test::intel::i225_adapter();
  same.driver_version = "2.1.5.12";
  inventory_ = test::intel::inventory_of({same});
  auto plan = operations_.review_intel_download(host(), offer_id("intelEthernet"));
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text, kEthernetChangedText);
}

TEST_F(IntelDownload, ADriverChangeAfterTheReviewStopsTheDownloadBeforeAnyTransfer) {
  auto plan = operations_.review_intel_download(host(), offer_id("intelEthernet"));
  ASSERT_TRUE(plan) << plan.error().text;
  // The device record is part of the offer's identity, so the offer is gone.
  inventory_.devices[1].driver_version = "2.1.4.9";
  // The download runs the check again on the current inventory and looks for the reviewed id
  // there. Relying on the offer stored at review time would miss this change.
  auto result = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kEthernetChangedText);

  // Intel publishing another size for the same package is a change after review.
  inventory_.devices[1].driver_version = "2.1.4.3";
  plan = operations_.review_intel_download(host(), offer_id("intelDsa"));
  ASSERT_TRUE(plan) << plan.error().text;
  json configuration = test::intel::wifi_configuration();
  configuration["Files"][0]["Hash"] = base::ascii_upper(base::sha1_hex(installer()));
  // One byte more than the served installer. The offer can still be found, so the answer is the
  // text for a change after review, not the one for an offer that is gone.
  configuration["Files"][0]["Size"] = installer().size() + 1;
  server_.script("/data/en", {.body = test::intel::catalog_archive(test::intel::catalog_meta(), test::intel::os_list(),
                                                                   json::array({configuration}))});
  result = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kIntelChangedAfterReviewText);
  // The counts are unsigned, so a sum of 0 means that neither package was requested.
  EXPECT_EQ(requests_for(test::intel::kArchivePath) + requests_for(kInstallerPath), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(chosen_.path()));
}

TEST_F(IntelDownload, TimePassingWithinTheReviewWindowIsNoChange) {
  auto plan = operations_.review_intel_download(host(), offer_id("intelEthernet"));
  ASSERT_TRUE(plan) << plan.error().text;
  // 599 seconds is still inside the window, because the review ends at created_at + 600.
  machine_.clock.advance(std::chrono::seconds(599));
  auto saved = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_TRUE(saved) << saved.error().text;

  plan = operations_.review_intel_download(host(), offer_id("intelEthernet"));
  ASSERT_TRUE(plan) << plan.error().text;
  // The new review starts at the advanced clock, so it takes a full 600 seconds more to reach its
  // end, and that second itself is already too late.
  machine_.clock.advance(std::chrono::seconds(600));
  auto expired = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().text, kIntelConfirmationText);
}

TEST_F(IntelDownload, AReviewIsUsedOnceWhateverItsOutcome) {
  auto plan = operations_.review_intel_download(host(), offer_id("intelEthernet"));
  ASSERT_TRUE(plan) << plan.error().text;
  // Another plan identity leaves the review in place.
  auto other = operations_.download_intel_package(host(), "not-this-one", true);
  ASSERT_FALSE(other);
  // The id is not a UUID either, yet the answer is that no such review is available: the id is
  // matched against the held review before its form matters.
  EXPECT_EQ(other.error().text, kIntelReviewUnavailableText);

  // Without a folder the fixture's picker returns a cancelled error, as when the user closes the
  // dialog.
  folder_.reset();
  auto cancelled = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text, "Folder selection cancelled.");
  EXPECT_FALSE(operation_while_picking_);
  EXPECT_EQ(host_.last_error, "Folder selection cancelled.");

  // The cancelled attempt has used the review up, so trying again with the same plan id needs a
  // new review.
  auto again = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kIntelReviewUnavailableText);

  plan = operations_.review_intel_download(host(), offer_id("intelEthernet"));
  ASSERT_TRUE(plan) << plan.error().text;
  auto unconfirmed = operations_.download_intel_package(host(), plan->id, false);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().text, kIntelConfirmationText);
  // The one title is from the cancelled attempt; the unconfirmed download was refused before its
  // dialog opened.
  EXPECT_EQ(picked_titles_.size(), 1u);
}

TEST_F(IntelDownload, AnExclusionSavedWhileTheFolderIsChosenRefusesTheDownload) {
  auto plan = operations_.review_intel_download(host(), offer_id("intelEthernet"));
  ASSERT_TRUE(plan) << plan.error().text;
  // The hook runs inside the picker, after the first checks and before the folder is returned. The
  // refusal therefore proves that the settings are read again after the dialog. The id is saved in
  // lower case, and the exclusion must still match the device.
  while_picking_ = [this] {
    host_.settings_value.ignored_devices = {base::ascii_lower(test::intel::i225_adapter().id)};
  };
  // Compared with the count from before the download, so that only requests made by the download
  // itself matter.
  const std::size_t before = requests_for(test::intel::kArchivePath);
  auto excluded = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_FALSE(excluded);
  EXPECT_EQ(excluded.error().text, kIntelSelectionText);
  EXPECT_EQ(picked_titles_.size(), 1u);
  EXPECT_EQ(requests_for(test::intel::kArchivePath), before);
  EXPECT_EQ(test::files_under(chosen_.path()), 0u);
}

TEST_F(IntelDownload, WhileAnotherOperationRunsNoFolderIsAskedForAndTheReviewStays) {
  auto plan = operations_.review_intel_download(host(), offer_id("intelEthernet"));
  ASSERT_TRUE(plan) << plan.error().text;
  {
    // The slot stands for a running scan and is held until the end of this block; the download
    // after the block needs it released.
    auto slot = host_.begin_operation("scan", "Scanning", false);
    ASSERT_TRUE(slot.has_value());
    auto busy = operations_.download_intel_package(host(), plan->id, true);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text, test::FakeSourceHost::kBusyText);
    EXPECT_TRUE(picked_titles_.empty());
  }
  // The same plan id still works, so a busy refusal does not use up the review, unlike a cancelled
  // dialog.
  auto saved = operations_.download_intel_package(host(), plan->id, true);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(picked_titles_.size(), 1u);
}

// A review that passes the check, as the base for the cases below: a lower-case version 4 UUID, a
// lifetime of exactly 600 seconds from 1000 to 1600, and the archive address of the built-in
// facts. It has no package facts, which belong to catalog offers.
IntelDownloadReview ethernet_review() {
  return IntelDownloadReview{.id = "0c6f1d2e-3a4b-4c5d-8e6f-70819203a4b5",
                             .offer = {.id = "vendor:intel-ethernet:" + std::string(64, 'a'),
                                       .vendor = "Intel",
                                       .device_ids = {"PCI\\X"},
                                       .version_status = "newer",
                                       .channel = "intelEthernet",
                                       .package_url = intel_ethernet_kit_facts().archive_url,
                                       .can_download = true},
                             .binding = std::string(64, 'b'),
                             .created_at = 1'000,
                             .expires_at = 1'600};
}

TEST(IntelReviewCheckTest, AReviewHoldsForTenMinutesWithTheUsersConfirmation) {
  // The catalog variant changes the id, channel and address together and adds the SHA-1 and size,
  // since the check judges them as a set.
  IntelDownloadReview catalog = ethernet_review();
  catalog.offer.id = "vendor:intel:" + std::string(64, 'a');
  catalog.offer.channel = "intelDsa";
  catalog.offer.package_url = "https://downloadmirror.intel.com/838412/WiFi.exe";
  catalog.package_facts = IntelPackageFacts{.sha1 = std::string(40, 'c'), .size = 5};
  // An empty text means that the review must be accepted.
  struct Case {
    const char* what;
    IntelDownloadReview review;
    bool confirmed;
    std::uint64_t now;
    std::string_view text;
  };
  // Takes the review by value, so a change made for one case does not reach the others.
  const auto with = [](IntelDownloadReview review, const std::function<void(IntelDownloadReview&)>& change) {
    change(review);
    return review;
  };
  // The time must satisfy created_at <= now < expires_at: 1000 and 1599 pass, 999 and 1600 do not.
  // A lifetime of 700 seconds is refused even at 1100, well inside it. Character 14 of the id is
  // the UUID's version digit. The address check compares the text strictly, so even the explicit
  // default port 443 is refused.
  const std::vector<Case> cases = {
      {"an Ethernet review at 599 seconds", ethernet_review(), true, 1'599, ""},
      {"a catalog review", catalog, true, 1'000, ""},
      {"at 600 seconds", ethernet_review(), true, 1'600, kIntelConfirmationText},
      {"before it was made", ethernet_review(), true, 999, kIntelConfirmationText},
      {"unconfirmed", ethernet_review(), false, 1'100, kIntelConfirmationText},
      {"a longer lifetime", with(ethernet_review(), [](auto& r) { r.expires_at = 1'700; }), true, 1'100,
       kIntelConfirmationText},
      {"upper case", with(ethernet_review(), [](auto& r) { r.id = base::ascii_upper(r.id); }), true, 1'100,
       kIntelConfirmationText},
      {"version 1", with(ethernet_review(), [](auto& r) { r.id[14] = '1'; }), true, 1'100, kIntelConfirmationText},
      {"not a UUID", with(ethernet_review(), [](auto& r) { r.id = "review"; }), true, 1'100, kInvalidIntelReviewIdText},
      {"a same-version offer", with(ethernet_review(), [](auto& r) { r.offer.version_status = "same"; }), true, 1'100,
       kIntelPolicyText},
      {"another archive address",
       with(ethernet_review(), [](auto& r) { r.offer.package_url = "https://downloadmirror.intel.com/1/x.zip"; }), true,
       1'100, kIntelPolicyText},
      {"an Ethernet channel with facts", with(catalog, [](auto& r) { r.offer.channel = "intelEthernet"; }), true, 1'100,
       kIntelPolicyText},
      {"a catalog installer elsewhere",
       with(catalog, [](auto& r) { r.offer.package_url = "https://downloadmirror.intel.com:443/838412/WiFi.exe"; }),
       true, 1'100, "The Intel package address is outside the reviewed download mirror policy."},
  };
  for (const Case& c : cases) {
    const auto checked = check_intel_download_review(c.review, c.confirmed, c.now);
    EXPECT_EQ(checked ? std::string() : checked.error().text, c.text) << c.what;
  }
}

TEST(IntelBindingTest, BindsMachineDeviceOfferAndPackageFacts) {
  const model::Inventory inventory = test::intel::inventory_of({test::intel::wifi_card()});
  const model::VendorUpdateOffer offer = ethernet_review().offer;
  auto binding = encode_intel_binding_identity(inventory.machine, inventory.devices[0], offer, "abc", 12);
  ASSERT_TRUE(binding);
  // Rebuilds the hashed text by hand: a JSON array without spaces, holding machine, device, offer,
  // SHA-1 and size in that order. Reordering the parts or changing how a record is written changes
  // the binding.
  EXPECT_EQ(*binding, base::sha256_hex("[" + quillet::json::write(inventory.machine) + "," +
                                       quillet::json::write(inventory.devices[0]) + "," + quillet::json::write(offer) +
                                       ",\"abc\",12]"));
  // Only the size differs, 13 instead of 12, and that alone must give another binding.
  EXPECT_NE(*binding, *encode_intel_binding_identity(inventory.machine, inventory.devices[0], offer, "abc", 13));
  model::Device broken = inventory.devices[0];
  // A lone 0xC3 opens a two-byte UTF-8 sequence that never ends, so the name is not valid UTF-8.
  // The encoder must return an error, not a binding over altered text.
  broken.name = "\xC3";
  EXPECT_FALSE(encode_intel_binding_identity(inventory.machine, broken, offer, "abc", 12));
}

}  // namespace
}  // namespace quillet::vendors::intel
