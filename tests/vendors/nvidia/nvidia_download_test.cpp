#include "vendors/nvidia/nvidia_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/source_registrations.h"
#include "base/digest.h"
#include "downloads/pinned_digest.h"
#include "downloads/verified_download.h"
#include "engine/engine_harness.h"
#include "engine/engine_source_host.h"
#include "engine/saved_scan_fixture.h"
#include "package_library/library_harness.h"
#include "package_library/package_library_actions.h"
#include "support/fake_source_host.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/common/vendor_transfer_services.h"
#include "vendors/nvidia/nvidia_bundle_transfer_checks.h"
#include "vendors/nvidia/nvidia_offers.h"
#include "vendors/nvidia/nvidia_review_fixture.h"

namespace quillet::vendors::nvidia {
namespace {

namespace fixture = test_fixture;
using engine::test_support::newest_activity;
using engine::test_support::with_state;

NvidiaOfferRules test_rules() {
  return NvidiaOfferRules{
      .to_candidate =
          [](const model::VendorUpdateOffer& offer) {
            return model::Update{.id = offer.id,
                                 .title = offer.title,
                                 .device_ids = offer.device_ids,
                                 .can_download = offer.can_download};
          },
      .label = [](const model::VendorUpdateOffer& offer) { return "Game Ready " + offer.available_version; },
      .display_version = [](const model::VendorUpdateOffer& offer) { return offer.available_version; }};
}

// The NVIDIA operations through their seam, the NVIDIA lookup scripted, the
// package served by the local HTTPS server under NVIDIA's host names and signed
// by the test authority for "NVIDIA Corporation".
class NvidiaDownload : public package_library::LibraryHarness {
 public:
  void SetUp() override {
    LibraryHarness::SetUp();
    std::filesystem::create_directories(harness_.app_dir());
    server_.script(std::string(fixture::kPackagePath), {.body = package()});
  }

  static const std::string& package() { return signed_package("NVIDIA Corporation", "geforce"); }

  NvidiaDownloadServices services() {
    return NvidiaDownloadServices{.lookup = scripted_.sources(),
                                  .rules = test_rules(),
                                  .collect_inventory = [this]() -> Result<model::Inventory> { return inventory_; },
                                  .vendor = &vendor_};
  }

  Result<model::UpdatePlan> review() { return operations_.review_nvidia_download(host(), fixture::offer().id); }
  Result<model::OperationResult> download(const std::string& plan_id, bool accept = true) {
    return operations_.download_nvidia_installer(host(), plan_id, accept);
  }

  std::filesystem::path vendor_library() const { return harness_.app_dir() / "vendor-packages"; }
  std::size_t package_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == fixture::kPackagePath ? 1 : 0;
    return count;
  }
  std::optional<std::string> last_error() const { return host_.last_error; }

  // The folder, clock and identifiers of the machine; an engine opens over them only where the
  // engine's own road or frame is tested.
  engine::test_support::EngineHarness harness_;
  test::FakeSourceHost host_{harness_.app_dir(), harness_.clock, harness_.uuids};
  test::FakeSourceHost& host() { return host_; }
  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  OfficialVendorServices vendor_{
      network_, app::product_package_sources(),
      audio_bundle_checks({.collect_inventory = [this]() -> Result<model::Inventory> { return inventory_; }})};
  fixture::ScriptedReviewSources scripted_;
  model::Inventory inventory_ = fixture::inventory();
  NvidiaDownloadOperations operations_{services()};
};

TEST_F(NvidiaDownload, ReviewThenAcceptStoresTheVerifiedPackageInTheLibrary) {
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  const model::PlanUpdate& update = plan->updates[0];
  EXPECT_EQ(update.source, "nvidia-official");
  EXPECT_FALSE(update.can_install);
  EXPECT_EQ(update.target_version, "560.94");
  EXPECT_EQ(update.current_version, "556.12");
  EXPECT_EQ(update.eula_text, extract_nvidia_license_text(fixture::licence_page()).value());
  EXPECT_EQ(update.download_details->size_label, "About 675.1 MB (manufacturer estimate)");
  ASSERT_EQ(plan->warnings.size(), 7u);
  EXPECT_EQ(plan->warnings[0],
            "NVIDIA Game Ready 560.94 \u00b7 released 2024-08-20 \u00b7 advertised size 675.1 MB (rounded)");
  EXPECT_EQ(plan->warnings[3], kNvidiaReviewNotes[0]);
  EXPECT_EQ(plan->expires_at, plan->created_at + 600);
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
  EXPECT_EQ(scripted_.rechecks, 2);

  auto listed = package_library::list_library(vendor_library(), app::product_package_sources(), harness_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "recorded");
  EXPECT_EQ(host_.newest_activity(), "download|NVIDIA package verified|" + result->message + "|success");
  EXPECT_EQ(host_.staged_ids, std::vector<std::string>{fixture::offer().id});
  EXPECT_FALSE(host_.running());

  // The review went with its download.
  auto again = download(plan->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kReviewUnavailableText);
}

TEST_F(NvidiaDownload, APackageThisBuildCannotVerifyIsSaidSoInTheReviewAndNeverFetched) {
  NvidiaDownloadServices unverifiable = services();
  unverifiable.rules.check_package_digest = [](const model::VendorUpdateOffer&) {
    return downloads::check_pinned_digest(std::string(64, '0'));
  };
  NvidiaDownloadOperations operations(std::move(unverifiable));
  auto plan = operations.review_nvidia_download(host(), fixture::offer().id);
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->warnings.size(), 8u);
  EXPECT_EQ(plan->warnings[0], downloads::kUnknownPinnedDigestText);

  auto refused = operations.download_nvidia_installer(host(), plan->id, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, downloads::kUnknownPinnedDigestText);
  EXPECT_EQ(refused.error().kind, ErrorKind::unavailable);
  EXPECT_EQ(last_error(), std::string(downloads::kUnknownPinnedDigestText));
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(scripted_.rechecks, 1);
}

// The engine's road from the last scan's saved offers to the NVIDIA operations.
TEST_F(NvidiaDownload, ASavedOfferIsReviewedAndDownloadedThroughTheLastScanAsALiveOneIs) {
  const std::shared_ptr<engine::Engine> engine = harness_.open_ok();
  engine::test_support::SavedScanFixture saved(harness_);
  saved.sources().add("nvidia-official", nvidia_source_download(operations_));
  const std::string key = saved.save({nvidia_offer_to_candidate(fixture::offer())}, inventory_);
  auto plan = saved.review(*engine, key);
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates[0].target_version, "560.94");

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
  auto listed = package_library::list_library(vendor_library(), app::product_package_sources(), harness_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "recorded");
  EXPECT_EQ(engine::test_support::newest_activity(*engine),
            "download|NVIDIA package verified|" + result->message + "|success");

  // A saved offer whose current one is another version has changed.
  scripted_.current.available_version = "561.09";
  auto changed = saved.review(*engine, key);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text, "LAST_SCAN_CHANGED");
}

TEST_F(NvidiaDownload, AChangeSinceTheReviewEndsTheDownloadBeforeAnyTransfer) {
  const struct {
    std::string name;
    std::function<void(NvidiaDownload&)> change;
  } cases[] = {
      {"licence wording", [](NvidiaDownload& t) { t.scripted_.page = fixture::licence_page("New terms apply. "); }},
      {"package address",
       [](NvidiaDownload& t) {
         t.scripted_.current.package_url = "https://download.nvidia.com" + std::string(fixture::kPackagePath);
       }},
      {"device driver", [](NvidiaDownload& t) { t.inventory_.devices[1].driver_version = "32.0.15.6094"; }},
      {"machine", [](NvidiaDownload& t) { t.inventory_.machine.model = "Desk 2"; }},
  };
  for (const auto& c : cases) {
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
    std::function<std::string(NvidiaDownload&, const std::string& plan_id)> act;
    std::string refusal;
  } cases[] = {
      {"not accepted", [](NvidiaDownload&, const std::string& id) { return id; }, required},
      {"expired",
       [](NvidiaDownload& t, const std::string& id) {
         t.harness_.clock.advance(std::chrono::seconds(600));
         return id;
       },
       required},
      {"unknown plan", [](NvidiaDownload&, const std::string&) { return std::string("plan-1"); }, unavailable},
      {"replaced by a second review",
       [](NvidiaDownload& t, const std::string& id) {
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
    const int rechecks = scripted_.rechecks;
    auto refused = download(plan_id, c.name != "not accepted");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text, c.refusal) << c.name;
    EXPECT_EQ(scripted_.rechecks, rechecks) << c.name << ": refused before looking NVIDIA up again";
    auto again = download(plan_id);
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error().text, unavailable) << c.name;
    host_.settings_value.ignored_devices.clear();
  }
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(NvidiaDownload, AnExcludedOfferIsNotReviewed) {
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
  host_.fail_activity = true;
  auto result = download(plan->id);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "partial");
  EXPECT_TRUE(result->message.ends_with(" The verified download was retained, but activity could not be saved."));
  EXPECT_EQ(last_error(), std::nullopt);
  auto listed = package_library::list_library(vendor_library(), app::product_package_sources(), harness_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_EQ(listed->entries.size(), 1u);
}

// The engine's frame as it hosts the NVIDIA download: shown with its bytes, exclusive, and refused
// once a restart was requested.
TEST_F(NvidiaDownload, TheDownloadFrameIsExclusiveCancellableAndShowsItsBytes) {
  const std::shared_ptr<engine::Engine> engine_ = harness_.open_ok();
  engine::EngineSourceHost engine_host(*engine_);
  const auto review = [&] { return operations_.review_nvidia_download(engine_host, fixture::offer().id); };
  {
    auto running = begin_source_operation(engine_host, kDownloadNvidiaInstaller);
    ASSERT_TRUE(running) << running.error().text;
    auto second = review();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, engine::kOperationRunningText);

    VendorDownloadMonitor monitor(engine_host);
    monitor.report_total(1'000);
    monitor.report_progress(400);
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
  EXPECT_EQ(newest_activity(*engine_), "");

  with_state(*engine_, [](engine::EngineState& state) { state.live_status.restart_requested = true; });
  auto refused = review();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, engine::kRestartRequestedText);
  EXPECT_EQ(newest_activity(*engine_), "");
  EXPECT_EQ(scripted_.rechecks, 0);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
