#include "vendors/amd/amd_graphics_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/source_registrations.h"
#include "base/ascii.h"
#include "base/digest.h"
#include "engine/engine_harness.h"
#include "engine/saved_scan_fixture.h"
#include "package_library/library_harness.h"
#include "package_library/package_library_actions.h"
#include "support/fake_source_host.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_graphics_fixtures.h"
#include "vendors/amd/offer_binding.h"
#include "vendors/common/vendor_transfer_services.h"

namespace quillet::vendors::amd {
namespace {

namespace fx = test_fixtures;

constexpr std::string_view kPackagePath = "/drivers/whql-amd-software-adrenalin-edition-25.8.1-win11-b.exe";

// The AMD graphics operations through their seam, over the fixture desktop, with
// AMD's pages and the package (signed by the test authority for AMD) served by
// the local HTTPS server.
class AmdGraphicsDownload : public package_library::LibraryHarness {
 public:
  void SetUp() override {
    LibraryHarness::SetUp();
    std::filesystem::create_directories(harness_.app_dir());
    serve(fx::kRadeonPagePath, fx::product_page("AMD Radeon RX 7600", fx::article({})));
    serve(fx::kRyzenPagePath, fx::product_page("AMD Ryzen 7 9800X3D", fx::article({})));
    serve(fx::kNotesPath, fx::release_notes());
    serve(fx::kLicensePath, fx::license_page(fx::license_agreement_markup()));
    server_.script(std::string(kPackagePath), {.body = package()});
  }

  static const std::string& package() { return signed_package("Advanced Micro Devices", "adrenalin"); }

  void serve(std::string_view path, std::string body) {
    server_.script(std::string(path), test::ScriptedResponse{.content_type = "text/html", .body = std::move(body)});
  }

  std::string card_offer_id() {
    const AmdGraphicsServices services{.network = network_, .clock = harness_.clock};
    return read_amd_graphics_page(inventory_, services).offers.at(1).id;
  }
  Result<model::UpdatePlan> review(const std::string& id) {
    return operations_.review_amd_graphics_download(host(), id);
  }
  Result<model::OperationResult> download(const std::string& plan_id, bool accept = true) {
    return operations_.download_amd_graphics_package(host(), plan_id, accept);
  }
  std::size_t package_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == kPackagePath ? 1 : 0;
    return count;
  }

  // The folder, clock and identifiers of the machine; an engine opens over them only where the
  // saved scan's road is tested.
  engine::test_support::EngineHarness harness_;
  test::FakeSourceHost host_{harness_.app_dir(), harness_.clock, harness_.uuids};
  test::FakeSourceHost& host() { return host_; }
  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  OfficialVendorServices vendor_{network_, app::product_package_sources(), {}};
  model::Inventory inventory_ = fx::desktop_inventory();
  AmdGraphicsDownloadOperations operations_{
      {.network = &network_,
       .collect_inventory = [this]() -> Result<model::Inventory> { return inventory_; },
       .vendor = &vendor_}};
};

TEST_F(AmdGraphicsDownload, ReviewThenAcceptStoresTheVerifiedPackageInTheLibrary) {
  const std::string id = card_offer_id();
  auto plan = review(id);
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->backup_policy,
            "Download only. The AMD package remains inert; no driver is installed and no restart is requested.");
  EXPECT_EQ(plan->expires_at, plan->created_at + 600);
  ASSERT_EQ(plan->warnings.size(), 5u);
  ASSERT_EQ(plan->updates.size(), 1u);
  const model::PlanUpdate& update = plan->updates[0];
  EXPECT_EQ(update.id, id);
  EXPECT_EQ(update.source, "amd-graphics-official");
  EXPECT_FALSE(update.target_version);
  EXPECT_EQ(update.current_version, "10.0.26100.1");
  ASSERT_TRUE(update.eula_text);
  EXPECT_TRUE(update.eula_text->starts_with("AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)"));
  ASSERT_TRUE(update.download_details);
  EXPECT_EQ(update.download_details->channel, "AMD Software: Adrenalin Edition 25.8.1 \u00b7 Recommended");
  EXPECT_EQ(update.download_details->size_label, "845 MB");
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
  EXPECT_EQ(host_.newest_activity(), "download|AMD graphics package verified|" + result->message +
                                         " SHA-256: " + base::sha256_hex(package()) + "|success");
  EXPECT_EQ(host_.staged_ids, std::vector<std::string>{id});
  auto listed = package_library::list_library(harness_.app_dir() / "vendor-packages", app::product_package_sources(),
                                              harness_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "recorded");

  auto again = download(plan->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kAmdGraphicsReviewUnavailableText);
}

// The engine's road from the last scan's saved offers to the AMD graphics operations.
TEST_F(AmdGraphicsDownload, ASavedOfferIsReviewedAndDownloadedThroughTheLastScanAsALiveOneIs) {
  const std::shared_ptr<engine::Engine> engine = harness_.open_ok();
  engine::test_support::SavedScanFixture saved(harness_);
  saved.sources().add("amd-graphics-official", amd_graphics_source_download(operations_));
  const AmdGraphicsServices services{.network = network_, .clock = harness_.clock};
  const model::VendorUpdateOffer card = read_amd_graphics_page(inventory_, services).offers.at(1);
  const std::string key = saved.save({amd_graphics_update(card)}, inventory_);
  auto plan = saved.review(*engine, key);
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates[0].id, card.id);
  ASSERT_TRUE(plan->updates[0].eula_text);

  // Refusals before the download leave the review, and nothing is fetched or kept.
  const struct {
    bool confirmed;
    bool accept;
    std::string_view text;
  } refusals[] = {{false, true, "LAST_SCAN_CONFIRM"}, {true, false, "LAST_SCAN_LICENSE"}};
  for (const auto& refusal : refusals) {
    auto refused = saved.download(*engine, plan->id, refusal.confirmed, refusal.accept);
    ASSERT_FALSE(refused) << refusal.text;
    EXPECT_EQ(refused.error().text, refusal.text);
  }
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(engine::test_support::files_under(harness_.app_dir() / "vendor-packages"), 0u);

  auto result = saved.download(*engine, plan->id, true, true);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message, "AMD graphics package downloaded and its publisher verified. No driver was installed.");
  EXPECT_EQ(result->updates.at(0).result, "downloaded");
  EXPECT_EQ(package_requests(), 1u);
  auto listed = package_library::list_library(harness_.app_dir() / "vendor-packages", app::product_package_sources(),
                                              harness_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "recorded");

  // A review that expired with AMD's is gone; so is a saved offer the card no longer gets.
  plan = saved.review(*engine, key);
  ASSERT_TRUE(plan) << plan.error().text;
  harness_.clock.advance(std::chrono::seconds(600));
  auto late = saved.download(*engine, plan->id, true, true);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "LAST_SCAN_CHANGED");
  inventory_.devices[2].provider = "AMD";
  inventory_.devices[2].driver_version = "32.0.21016.1001";
  auto gone = saved.review(*engine, key);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, kAmdGraphicsOfferGoneText);
  EXPECT_EQ(package_requests(), 1u);
}

TEST_F(AmdGraphicsDownload, RefusesWhatChangedOrWasNotAcceptedBeforeAnyTransfer) {
  struct Case {
    const char* label;
    std::function<void(AmdGraphicsDownload&)> change;
    bool accept;
    std::string_view refusal;
  };
  const std::vector<Case> cases{
      {"licence not accepted", [](AmdGraphicsDownload&) {}, false, kAmdGraphicsAcceptanceText},
      {"review expired", [](AmdGraphicsDownload& t) { t.harness_.clock.advance(std::chrono::seconds(600)); }, true,
       kAmdGraphicsAcceptanceText},
      {"licence wording changed",
       [](AmdGraphicsDownload& t) {
         t.serve(fx::kLicensePath, fx::license_page(fx::license_agreement_markup("<p>New terms apply.</p>")));
       },
       true, kAmdGraphicsBindingChangedText},
      {"card no longer offered",
       [](AmdGraphicsDownload& t) {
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
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(AmdGraphicsDownload, ReviewsOnlyAnOfferOfThisSource) {
  auto refused = review("vendor:nvidia:" + std::string(64, 'a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kChooseAmdGraphicsOfferText);
  EXPECT_EQ(host_.last_error, std::string(kChooseAmdGraphicsOfferText));
}

}  // namespace
}  // namespace quillet::vendors::amd
