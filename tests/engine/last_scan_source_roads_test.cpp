// The engine's road from a restored last scan's saved offers to each driver source's reviewed
// download: the saved offer reviewed and downloaded through the sources the engine was given, as a
// live one is, over the same folder, clock and identifiers that the source's own tests lend its
// host; and the engine's frame as it hosts a source's download.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/source_registrations.h"
#include "base/digest.h"
#include "engine/engine.h"
#include "engine/engine_harness.h"
#include "engine/engine_source_host.h"
#include "engine/engine_state.h"
#include "engine/saved_scan_fixture.h"
#include "package_library/package_library_actions.h"
#include "support/temp_folder.h"
#include "vendors/amd/amd_chipset_download_fixture.h"
#include "vendors/amd/amd_chipset_source.h"
#include "vendors/amd/amd_graphics.h"
#include "vendors/amd/amd_graphics_download_fixture.h"
#include "vendors/common/source_frame.h"
#include "vendors/intel/intel_download_fixture.h"
#include "vendors/intel/intel_offers.h"
#include "vendors/msi/msi_board_fixture.h"
#include "vendors/msi/msi_board_source.h"
#include "vendors/nvidia/nvidia_download_fixture.h"
#include "vendors/nvidia/nvidia_offers.h"

namespace quillet::engine::test_support {

// A source's fixture with an engine over the machine it lends its host.
template <class SourceFixture>
class EngineRoad : public SourceFixture {
 protected:
  // Gives the engine the machine's own app folder, clock and identifiers, so a clock a test
  // advances is the one the engine was loaded with. A failed load is recorded with EXPECT, since
  // ASSERT cannot be used in a function that returns a value, and the caller then gets null.
  std::shared_ptr<Engine> open_engine(vendors::test_support::SourceMachine& machine) {
    auto engine = load_engine_state(machine.app_dir(), machine.clock, machine.uuids, probe_);
    EXPECT_TRUE(engine.has_value()) << (engine ? "" : engine.error().text);
    return engine ? *engine : nullptr;
  }

 private:
  // A member and not a local of open_engine, so it outlives the call that hands it to the loader
  // and lasts as long as the fixture.
  ScriptedProbe probe_;
};

}  // namespace quillet::engine::test_support

namespace quillet::vendors::amd {
namespace {

using AmdChipsetRoad = engine::test_support::EngineRoad<AmdChipsetDownload>;
using AmdGraphicsRoad = engine::test_support::EngineRoad<AmdGraphicsDownload>;

// The engine's road from the last scan's saved offers to the AMD chipset operations.
TEST_F(AmdChipsetRoad, ASavedComponentIsReviewedAndDownloadedThroughTheLastScanAsALiveOneIs) {
  const std::shared_ptr<engine::Engine> engine = open_engine(machine_);
  engine::test_support::SavedScanFixture saved(machine_.app_dir(), machine_.clock);
  // The fixture's own operations_ object is registered, so what the engine's road fetches and
  // stores shows up in the counters and folder that the fixture watches.
  saved.sources().add("amd-chipset-official", amd_chipset_source_download(operations_));
  const AmdChipsetCheck check =
      compare_amd_chipset_components(inventory_, {.network = network_, .clock = machine_.clock});
  ASSERT_TRUE(check.bundle);
  std::vector<model::Update> offers;
  // Each offer is taken by value, so it can be marked and then moved from while check.offers stays
  // as the check returned it.
  for (model::Update offer : check.offers) {
    // The scan makes the offers of a source that identified its package downloadable.
    offer.can_download = true;
    // Keeping the SMBus offer alone fixes the counts below: one update in the plan and one in the
    // result. The id is compared before the move, so it is still intact when read.
    if (offer.id == kSmbusOffer) offers.push_back(std::move(offer));
  }
  // The key names the saved scan and the plan id names one review of it. The key is used again
  // after the download, so it must outlive the first plan.
  const std::string key = saved.save(offers, inventory_);
  auto plan = saved.review(*engine, key);
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates[0].id, kSmbusOffer);
  EXPECT_EQ(plan->updates[0].target_version, "5.12.0.44");

  // The last two arguments are the confirmation and the licence acceptance. With the first given
  // and the second missing, the answer names the licence, and the zero counts below show that the
  // refusal came before any package request or stored file.
  auto unaccepted = saved.download(*engine, plan->id, true, false);
  ASSERT_FALSE(unaccepted);
  EXPECT_EQ(unaccepted.error().text, "LAST_SCAN_LICENSE");
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(engine::test_support::files_under(vendor_library()), 0u);

  // This is the plan id that was just refused, so a missing acceptance must not use up the review.
  auto result = saved.download(*engine, plan->id, true, true);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message,
            "The AMD chipset bundle was downloaded once and its publisher verified. No driver was installed.");
  ASSERT_EQ(result->updates.size(), 1u);
  EXPECT_EQ(result->updates[0].result, "downloaded");
  // The count covers the whole test so far, so one request also means that the refused attempt
  // added none.
  EXPECT_EQ(package_requests(), 1u);
  auto listed = package_library::list_library(vendor_library(), app::product_package_sources(), machine_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_EQ(listed->entries.size(), 1u);

  // Once the devices are up to date, AMD's own refusal is answered.
  for (const std::size_t index : {1, 2, 3}) inventory_.devices[index].driver_version = "5.12.0.44";
  auto current = saved.review(*engine, key);
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().text, "An AMD component is no longer a confirmed newer offer. Scan again.");
}

// The engine's road from the last scan's saved offers to the AMD graphics operations.
TEST_F(AmdGraphicsRoad, ASavedOfferIsReviewedAndDownloadedThroughTheLastScanAsALiveOneIs) {
  const std::shared_ptr<engine::Engine> engine = open_engine(machine_);
  engine::test_support::SavedScanFixture saved(machine_.app_dir(), machine_.clock);
  saved.sources().add("amd-graphics-official", amd_graphics_source_download(operations_));
  const AmdGraphicsServices services{.network = network_, .clock = machine_.clock};
  // The second offer of the page is copied out of the temporary result, so card stays valid after
  // this line. With fewer than two offers, at() throws and the test fails here instead of reading
  // past the end.
  const model::VendorUpdateOffer card = read_amd_graphics_page(inventory_, services).offers.at(1);
  const std::string key = saved.save({amd_graphics_update(card)}, inventory_);
  auto plan = saved.review(*engine, key);
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates[0].id, card.id);
  // The review has to carry the licence text, because the download below is refused until the
  // caller accepts it.
  ASSERT_TRUE(plan->updates[0].eula_text);

  // Refusals before the download leave the review, and nothing is fetched or kept.
  const struct {
    bool confirmed;
    bool accept;
    std::string_view text;
  } refusals[] = {{false, true, "LAST_SCAN_CONFIRM"}, {true, false, "LAST_SCAN_LICENSE"}};
  // Each row withholds one of the two answers and gives the other, so the text shows which of them
  // was missed. Both rows use the same plan id as the successful download that follows.
  for (const auto& refusal : refusals) {
    auto refused = saved.download(*engine, plan->id, refusal.confirmed, refusal.accept);
    ASSERT_FALSE(refused) << refusal.text;
    EXPECT_EQ(refused.error().text, refusal.text);
  }
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(engine::test_support::files_under(vendor_library()), 0u);

  auto result = saved.download(*engine, plan->id, true, true);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message, "AMD graphics package downloaded and its publisher verified. No driver was installed.");
  EXPECT_EQ(result->updates.at(0).result, "downloaded");
  // Still one request after two refusals and one download, so neither refusal reached the package.
  EXPECT_EQ(package_requests(), 1u);
  auto listed = package_library::list_library(vendor_library(), app::product_package_sources(), machine_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "recorded");

  // A review that expired with AMD's is gone; so is a saved offer the card no longer gets.
  plan = saved.review(*engine, key);
  // Reviewing the same key again works after a completed download: the download ends its plan, not
  // the saved scan. The new plan has its own id, which the expiry check below uses.
  ASSERT_TRUE(plan) << plan.error().text;
  // The clock moves exactly 600 seconds and the plan is already refused, so the limit itself lies
  // outside the review's life. An expired review gets the general LAST_SCAN_CHANGED text, not one
  // of its own.
  machine_.clock.advance(std::chrono::seconds(600));
  auto late = saved.download(*engine, plan->id, true, true);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "LAST_SCAN_CHANGED");
  // The third device now reports AMD as its provider and a driver version of its own, so the saved
  // offer no longer applies to it. The new review must notice this from the live inventory, since
  // the saved scan under this key has not changed.
  inventory_.devices[2].provider = "AMD";
  inventory_.devices[2].driver_version = "32.0.21016.1001";
  auto gone = saved.review(*engine, key);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, kAmdGraphicsOfferGoneText);
  // The count is still the one from the first download: neither the expired plan nor the refused
  // review fetched the package again.
  EXPECT_EQ(package_requests(), 1u);
}

}  // namespace
}  // namespace quillet::vendors::amd

namespace quillet::vendors::intel {
namespace {

namespace fs = std::filesystem;
using IntelRoad = engine::test_support::EngineRoad<IntelDownload>;

// The engine's road from the last scan's saved offers to the Intel operations.
TEST_F(IntelRoad, ASavedOfferIsReviewedAndDownloadedThroughTheLastScanAsALiveOneIs) {
  const std::shared_ptr<engine::Engine> engine = open_engine(machine_);
  engine::test_support::SavedScanFixture saved(machine_.app_dir(), machine_.clock);
  saved.sources().add("intel-official", intel_source_download(operations_));
  std::vector<model::Update> offers;
  for (const model::VendorUpdateOffer& offer : services().sources.check(inventory_).offers) {
    // Offers of other channels are left out, and the rest take the candidate form that a saved
    // scan holds. The size check after the review expects exactly one of them.
    if (offer.channel == "intelDsa") offers.push_back(intel_offer_to_candidate(offer));
  }
  const std::string key = saved.save(offers, inventory_);
  auto plan = saved.review(*engine, key);
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates[0].id, offers.at(0).id);
  // The lifetime counts from the review's creation: a plan created at 1,000 would expire at 1,600.
  EXPECT_EQ(plan->expires_at, plan->created_at + 600);

  // Both answers are withheld here, and the one reported missing is the confirmation.
  auto unconfirmed = saved.download(*engine, plan->id, false, false);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().text, "LAST_SCAN_CONFIRM");
  // Requests are counted for the installer's path alone, so whatever the check and the review
  // asked the server for does not disturb the zero.
  EXPECT_EQ(requests_for(kInstallerPath), 0u);
  EXPECT_EQ(engine::test_support::files_under(vendor_library()), 0u);

  // Intel shows no licence terms: confirming the review is the download's confirmation.
  auto result = saved.download(*engine, plan->id, true, false);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->updates.at(0).result, "downloaded");
  EXPECT_EQ(requests_for(kInstallerPath), 1u);
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(vendor_library())) {
    // A file counts if its bytes equal the served installer, so anything else kept in the folder
    // is passed over. The comparison proves that the content arrived whole, which a file count
    // would not.
    kept += entry.is_regular_file() && test::read_file(entry.path()) == installer() ? 1 : 0;
  }
  EXPECT_EQ(kept, 1u);
  // A finished download uses up its review. The same plan id that survived the unconfirmed attempt
  // is now answered as changed, so a repeated call cannot fetch the installer twice.
  auto again = saved.download(*engine, plan->id, true, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "LAST_SCAN_CHANGED");
}

}  // namespace
}  // namespace quillet::vendors::intel

namespace quillet::vendors::nvidia {
namespace {

using engine::test_support::newest_activity;
using engine::test_support::with_state;
using NvidiaRoad = engine::test_support::EngineRoad<NvidiaDownload>;

// The engine's road from the last scan's saved offers to the NVIDIA operations.
TEST_F(NvidiaRoad, ASavedOfferIsReviewedAndDownloadedThroughTheLastScanAsALiveOneIs) {
  const std::shared_ptr<engine::Engine> engine = open_engine(machine_);
  engine::test_support::SavedScanFixture saved(machine_.app_dir(), machine_.clock);
  saved.sources().add("nvidia-official", nvidia_source_download(operations_));
  // The saved offer is version 560.94, the value that the plan must show and that the last step of
  // this test sets against a newer one.
  const std::string key = saved.save({nvidia_offer_to_candidate(test_fixture::offer())}, inventory_);
  auto plan = saved.review(*engine, key);
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates[0].target_version, "560.94");

  // Confirmed but not accepted: the refusal must leave no request and no file, and the plan must
  // stay usable for the accepted call below.
  auto unaccepted = saved.download(*engine, plan->id, true, false);
  ASSERT_FALSE(unaccepted);
  EXPECT_EQ(unaccepted.error().text, "LAST_SCAN_LICENSE");
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(engine::test_support::files_under(vendor_library()), 0u);

  auto result = saved.download(*engine, plan->id, true, true);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->updates.at(0).result, "downloaded");
  EXPECT_EQ(package_requests(), 1u);
  auto listed = package_library::list_library(vendor_library(), app::product_package_sources(), machine_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "recorded");
  // The activity's message is compared with the result's own, so the history and the reply must
  // say the same thing.
  EXPECT_EQ(engine::test_support::newest_activity(*engine),
            "download|NVIDIA package verified|" + result->message + "|success");

  // A saved offer whose current one is another version has changed.
  scripted_.current.available_version = "561.09";
  // The saved offer still says 560.94 while the source now offers 561.09. The review is refused
  // and does not move on to the newer version, because the user chose from what the saved scan
  // showed.
  auto changed = saved.review(*engine, key);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text, "LAST_SCAN_CHANGED");
}

// The engine's frame as it hosts the NVIDIA download: shown with its bytes, exclusive, and refused
// once a restart was requested.
TEST_F(NvidiaRoad, TheDownloadFrameIsExclusiveCancellableAndShowsItsBytes) {
  const std::shared_ptr<engine::Engine> engine_ = open_engine(machine_);
  // This test calls the source's operations directly with the engine as their host. No saved scan
  // takes part, so what it sees comes from the frame and not from the last-scan road.
  engine::EngineSourceHost engine_host(*engine_);
  // The same call is tried twice, once while an operation runs and once after a restart request,
  // so the two refusals differ by the engine's state alone.
  const auto review = [&] { return operations_.review_nvidia_download(engine_host, test_fixture::offer().id); };
  {
    // The block limits how long the frame is held. It has to end before the restart check, or the
    // second review could be refused for the running operation instead.
    auto running = begin_source_operation(engine_host, kDownloadNvidiaInstaller);
    ASSERT_TRUE(running) << running.error().text;
    auto second = review();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, engine::kOperationRunningText);

    VendorDownloadMonitor monitor(engine_host);
    // The total and the progress are reported separately, and the state must show both: 400 of
    // 1,000 bytes.
    monitor.report_total(1'000);
    monitor.report_progress(400);
    // A failed ASSERT inside the lambda returns from the lambda and not from the test. It still
    // keeps the next line from reading an operation that is not there.
    with_state(*engine_, [](engine::EngineState& state) {
      ASSERT_TRUE(state.live_status.operation);
      const model::OperationProgress& operation = *state.live_status.operation;
      EXPECT_EQ(operation.kind, "download");
      EXPECT_EQ(operation.label, "Downloading the reviewed NVIDIA package");
      EXPECT_TRUE(operation.can_cancel);
      EXPECT_EQ(operation.completed_bytes, 400u);
      EXPECT_EQ(operation.total_bytes, 1'000u);
    });
    EXPECT_TRUE(running->finish(Result<void>{}));
  }
  // Neither the refused review nor the successful finish wrote an activity, so the newest one is
  // still empty.
  EXPECT_EQ(newest_activity(*engine_), "");

  with_state(*engine_, [](engine::EngineState& state) { state.live_status.restart_requested = true; });
  auto refused = review();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, engine::kRestartRequestedText);
  EXPECT_EQ(newest_activity(*engine_), "");
  // A count of zero after both refusals shows that the frame turned the reviews away before the
  // source looked its offer up again.
  EXPECT_EQ(scripted_.rechecks, 0);
}

}  // namespace
}  // namespace quillet::vendors::nvidia

namespace quillet::vendors::msi {
namespace {

using MsiRoad = engine::test_support::EngineRoad<MsiOperationsTest>;

// The engine's road from the last scan's saved offers to the Micro-Star operations.
TEST_F(MsiRoad, ASavedOfferIsReviewedAndDownloadedThroughTheLastScanAsALiveOneIs) {
  // This fixture keeps the machine it lends its host in source_machine_, so the engine and the
  // saved scan must both be built on that one to share its folder and clock.
  const std::shared_ptr<engine::Engine> engine = open_engine(source_machine_);
  engine::test_support::SavedScanFixture saved(source_machine_.app_dir(), source_machine_.clock);
  saved.sources().add("msi-realtek-official", msi_source_download(operations_));
  const MsiSourceResult checked =
      check_msi_realtek_source(test::msi::board_inventory(), MsiSourceServices{network_, clock_});
  // The check and the save each build the same board inventory, so the saved offers belong to the
  // devices they are saved with.
  const std::string key = saved.save(checked.offers, test::msi::board_inventory());
  auto plan = saved.review(*engine, key);
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates[0].id, offer_id());

  // The check above already goes through the network, so the refusal is measured against the count
  // at this point and not against zero.
  const std::size_t asked = server_.requests().size();
  auto unconfirmed = saved.download(*engine, plan->id, false, false);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().text, "LAST_SCAN_CONFIRM");
  EXPECT_EQ(server_.requests().size(), asked);
  EXPECT_EQ(engine::test_support::files_under(source_machine_.app_dir() / "msi-packages"), 0u);

  // Micro-Star shows no licence terms: confirming the review is the download's confirmation.
  auto result = saved.download(*engine, plan->id, true, false);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message,
            "The MSI archive was downloaded and the selected driver INF authenticated. No driver was installed.");
  // After the download, the engine's live status lists exactly this offer as staged, which ties
  // the result to the state the engine shows.
  engine::test_support::with_state(*engine, [](engine::EngineState& state) {
    EXPECT_EQ(state.live_status.staged_ids, std::vector<std::string>{offer_id()});
  });
  // The listing goes through the fixture's own host and not the engine's. Finding the archive
  // there proves that the engine's download landed in the folder the source itself reads.
  const auto listing = operations_.list_msi_downloads(host());
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(listing->size(), 1u);
}

}  // namespace
}  // namespace quillet::vendors::msi
