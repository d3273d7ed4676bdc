/*
 * Runs PackOperations against a fake host, with network and clock taken from the pack fixture, and
 * checks what a caller and the host see: the answer text, the activity entries and the staged
 * offers. The host holds the offers of the last scan, while the discovery callback answers from a
 * separate list, so a test can let the two disagree before it asks for a download. The local
 * server supplies the bytes, and can be told to break off a transfer.
 */
#include "vendors/oem/pack_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "support/fake_source_host.h"
#include "vendors/oem/pack_fixture.h"

namespace quillet::vendors::oem {
namespace {

constexpr std::string_view kFailedTitle = "Rechecking the manufacturer pack";

// A host whose last scan offered the fixture's pack, with a recheck that
// answers what a test sets.
class PackOperationsTest : public PackFixture {
 protected:
  PackOperationsTest() {
    source_host.offers = {offer()};
    rechecked = {offer()};
  }

  // The callbacks hold a pointer to the fixture and read its lists when called, so a test may
  // change `rechecked` after this returns. The returned object must not outlive the fixture.
  PackOperations operations() {
    return PackOperations(
        PackOperationServices{.policy = {},
                              .network = &network,
                              .monotonic = &monotonic,
                              .collect_inventory = [] { return Result<model::Inventory>(model::Inventory{}); },
                              .discover_oem_catalogs =
                                  [this](const model::Inventory&, const std::filesystem::path& metadata) {
                                    metadata_folders.push_back(metadata);
                                    return Result<std::vector<model::VendorOffer>>(rechecked);
                                  }});
  }

  // The activity recorded, oldest first.
  const std::vector<test::FakeSourceHost::Activity>& history() const { return source_host.activity(); }

  test::FakeSourceHost source_host{app_data.path(), clock, uuids};
  test::FakeSourceHost& host() { return source_host; }
  std::vector<model::VendorOffer> rechecked;
  std::vector<std::filesystem::path> metadata_folders;
};

// Asking twice for the same pack adds one entry per call, two in all, yet the id is staged a
// single time.
TEST_F(PackOperationsTest, ADownloadedPackIsRecordedOnceAndStagedOnce) {
  PackOperations packs = operations();
  const std::string id = offer().id;

  const auto first = packs.download_manufacturer_pack(host(), id);
  const auto second = packs.download_manufacturer_pack(host(), id);

  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second) << second.error().text;
  // The doubled full stop is expected: the publisher name ends in one and the sentence adds its
  // own.
  EXPECT_EQ(*first, "Pack downloaded and verified: Latitude 7440 driver pack. Publisher: Dell Inc.. " +
                        std::to_string(signed_pack().size()) +
                        " bytes. Stored as an inert file; nothing was installed.");
  EXPECT_EQ(metadata_folders.front(), app_data.path() / "metadata");
  EXPECT_EQ(std::ranges::count(source_host.staged_ids, id), 1);
  EXPECT_FALSE(source_host.running());
  const std::vector<test::FakeSourceHost::Activity>& entries = history();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.back().kind, "download");
  EXPECT_EQ(entries.back().title, "Manufacturer pack signature verified");
  EXPECT_EQ(entries.back().outcome, "success");
  EXPECT_EQ(entries.back().detail, *second);
}

TEST_F(PackOperationsTest, APackWhoseEntryCannotBeSavedIsStillAnsweredAsDownloaded) {
  PackOperations packs = operations();
  // The pack is already verified when the entry fails to save, so the failure only lengthens the
  // answer; the call still succeeds and leaves no last error.
  source_host.fail_activity = true;

  const auto downloaded = packs.download_manufacturer_pack(host(), offer().id);

  ASSERT_TRUE(downloaded) << downloaded.error().text;
  EXPECT_TRUE(downloaded->starts_with("Pack downloaded and verified: Latitude 7440 driver pack."));
  EXPECT_TRUE(downloaded->ends_with(" The verified download was retained, but activity could not be saved."))
      << *downloaded;
  EXPECT_EQ(std::ranges::count(source_host.staged_ids, offer().id), 1);
  EXPECT_FALSE(source_host.last_error);
}

TEST_F(PackOperationsTest, APackTheRecheckNoLongerOffersFailsUnderTheRecheckLabel) {
  PackOperations packs = operations();
  // In the first round the recheck finds nothing, in the second it finds the offer with
  // can_download false. Both give the same refusal before the server is asked, although the host's
  // last scan still lists the pack.
  for (const bool listed : {false, true}) {
    rechecked.clear();
    if (listed) {
      rechecked.push_back(offer());
      rechecked.back().can_download = false;
    }

    const auto refused = packs.download_manufacturer_pack(host(), offer().id);

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "The manufacturer pack is no longer available for this machine and Windows release.");
    EXPECT_EQ(history().back().title, kFailedTitle);
    EXPECT_EQ(history().back().outcome, "failed");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PackOperationsTest, APausedPackIsListedAndDiscarded) {
  PackOperations packs = operations();
  // The body stops after 500,000 of more than 1,500,000 bytes. The fixture's clock moves three
  // seconds per reading, so a checkpoint is saved on the way and there is something to list.
  serve({.cut_after = 500'000});
  ASSERT_FALSE(packs.download_manufacturer_pack(host(), offer().id));
  EXPECT_EQ(history().back().title, kFailedTitle) << "the failure keeps the label the operation began with";

  const auto pending = packs.list_pending_downloads(host());
  ASSERT_TRUE(pending) << pending.error().text;
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].offer_id, offer().id);
  EXPECT_EQ((*pending)[0].title, "Latitude 7440 driver pack");
  // Taken after the failed download's own entry, so the last comparison covers the listing and the
  // discards alone.
  const std::size_t recorded = history().size();

  EXPECT_TRUE(packs.discard_download(host(), offer().id).value());
  EXPECT_EQ(packs.discard_all_downloads(host()).value(), 0u);
  EXPECT_TRUE(packs.list_pending_downloads(host()).value().empty());
  EXPECT_EQ(history().size(), recorded) << "the maintenance records nothing when it succeeds";
}

}  // namespace
}  // namespace quillet::vendors::oem
