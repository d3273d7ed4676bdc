#include "vendors/amd/amd_chipset_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/source_registrations.h"
#include "base/digest.h"
#include "engine/engine_harness.h"
#include "engine/saved_scan_fixture.h"
#include "package_library/library_harness.h"
#include "package_library/package_library_actions.h"
#include "support/fake_source_host.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_chipset_pages.h"
#include "vendors/amd/amd_chipset_source.h"
#include "vendors/common/vendor_transfer_services.h"

namespace quillet::vendors::amd {
namespace {

using namespace testing_support;

constexpr std::string_view kSmbusOffer = "amdchipset:7.01.08.129:smbus";
constexpr std::string_view kPspOffer = "amdchipset:7.01.08.129:psp";

model::Device amd_device(std::string id, std::string name, std::string device_class, std::string hardware_id,
                         std::string version) {
  return model::Device{.id = std::move(id),
                       .name = std::move(name),
                       .device_class = std::move(device_class),
                       .hardware_ids = {std::move(hardware_id)},
                       .driver_version = std::move(version),
                       .provider = "AMD",
                       .is_signed = true};
}

// Two older SMBus devices (one of them twice at the same version) and an older
// PSP on a Windows 11 Ryzen 7000 PC.
model::Inventory download_pc() {
  return model::Inventory{
      .machine = {.os = "Microsoft Windows 11 Home", .build = 22631, .architecture = "x64"},
      .devices = {model::Device{.id = "ACPI\\CPU\\0",
                                .name = "AMD Ryzen 5 7600X 6-Core Processor",
                                .device_class = "Processor",
                                .hardware_ids = {"ACPI\\AuthenticAMD_-_AMD64_Family_25_Model_97"}},
                  amd_device("PCI\\SMBUS\\A", "SMBus A", "System", "PCI\\VEN_1022&DEV_790B", "5.12.0.38"),
                  amd_device("PCI\\SMBUS\\B", "SMBus B", "System", "PCI\\VEN_1022&DEV_780B", "5.12.0.4"),
                  amd_device("PCI\\SMBUS\\C", "SMBus C", "System", "PCI\\VEN_1022&DEV_780B&REV_51", "5.12.0.38"),
                  amd_device("PCI\\PSP\\0", "PSP", "SecurityDevices", "PCI\\VEN_1022&DEV_1649", "5.38.0.0")}};
}

// The AMD chipset operations through their seam, AMD's pages and bundle
// answered by the local server, the bundle signed by the test authority for AMD.
class AmdChipsetDownload : public package_library::LibraryHarness {
 public:
  void SetUp() override {
    LibraryHarness::SetUp();
    std::filesystem::create_directories(harness_.app_dir());
    serve(kSupportPath, support_page());
    serve(kNotesPath, release_notes());
    serve(kLicencePath, licence_page());
    server_.script(std::string(kPackagePath), {.body = package()});
  }

  static constexpr std::string_view kPackagePath = "/drivers/AMD_Chipset_Software_7.01.08.129.exe";
  static const std::string& package() { return signed_package("Advanced Micro Devices", "chipset"); }

  void serve(std::string_view path, std::string body) {
    server_.script(std::string(path), test::ScriptedResponse{.content_type = "text/html", .body = std::move(body)});
  }

  Result<model::UpdatePlan> review(std::vector<std::string> ids = {std::string(kSmbusOffer), std::string(kPspOffer)}) {
    return operations_.review_amd_chipset_download(host(), ids);
  }
  Result<model::OperationResult> download(const std::string& plan_id, bool accept = true) {
    return operations_.download_amd_chipset_bundle(host(), plan_id, accept);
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
  model::Inventory inventory_ = download_pc();
  AmdChipsetDownloadOperations operations_{
      {.collect_inventory = [this]() -> Result<model::Inventory> { return inventory_; },
       .network = &network_,
       .vendor = &vendor_}};
};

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
  EXPECT_EQ(smbus.device_names, (std::vector<std::string>{"SMBus A", "SMBus B", "SMBus C"}));
  // Byte order, repeats removed.
  EXPECT_EQ(smbus.current_version, "5.12.0.38, 5.12.0.4");
  EXPECT_EQ(smbus.target_version, "5.12.0.44");
  EXPECT_EQ(smbus.source, "amd-chipset-official");
  EXPECT_EQ(smbus.eula_text, extract_amd_chipset_license(licence_page()).value());
  EXPECT_EQ(plan->updates[1].eula_text, std::nullopt);
  for (const model::PlanUpdate& update : plan->updates) {
    EXPECT_EQ(update.size_bytes, 0u);
    EXPECT_FALSE(update.can_install);
    EXPECT_EQ(update.download_details, (model::DownloadDetails{.size_label = "66.5 MB",
                                                               .release_date = "2025-02-27",
                                                               .channel = "AMD Chipset Software 7.01.08.129"}));
  }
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
  EXPECT_EQ(package_requests(), 1u);
  EXPECT_EQ(host_.newest_activity(), "download|AMD chipset package verified|" + result->message +
                                         " SHA-256: " + base::sha256_hex(package()) + "|success");
  auto listed = package_library::list_library(harness_.app_dir() / "vendor-packages", app::product_package_sources(),
                                              harness_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  ASSERT_EQ(host_.staged_ids.size(), 3u);
  EXPECT_EQ(host_.staged_ids[0], kSmbusOffer);
  EXPECT_EQ(host_.staged_ids[1], kPspOffer);
  EXPECT_TRUE(host_.staged_ids[2].starts_with("vendor:amd-chipset:"));
  // The review went with its download.
  auto again = download(plan->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kAmdChipsetReviewUnavailableText);
}

// The engine's road from the last scan's saved offers to the AMD chipset operations.
TEST_F(AmdChipsetDownload, ASavedComponentIsReviewedAndDownloadedThroughTheLastScanAsALiveOneIs) {
  const std::shared_ptr<engine::Engine> engine = harness_.open_ok();
  engine::test_support::SavedScanFixture saved(harness_);
  saved.sources().add("amd-chipset-official", amd_chipset_source_download(operations_));
  const AmdChipsetCheck check =
      compare_amd_chipset_components(inventory_, {.network = network_, .clock = harness_.clock});
  ASSERT_TRUE(check.bundle);
  std::vector<model::Update> offers;
  for (model::Update offer : check.offers) {
    // The scan makes the offers of a source that identified its package downloadable.
    offer.can_download = true;
    if (offer.id == kSmbusOffer) offers.push_back(std::move(offer));
  }
  const std::string key = saved.save(offers, inventory_);
  auto plan = saved.review(*engine, key);
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates[0].id, kSmbusOffer);
  EXPECT_EQ(plan->updates[0].target_version, "5.12.0.44");

  auto unaccepted = saved.download(*engine, plan->id, true, false);
  ASSERT_FALSE(unaccepted);
  EXPECT_EQ(unaccepted.error().text, "LAST_SCAN_LICENSE");
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(engine::test_support::files_under(harness_.app_dir() / "vendor-packages"), 0u);

  auto result = saved.download(*engine, plan->id, true, true);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message,
            "The AMD chipset bundle was downloaded once and its publisher verified. No driver was installed.");
  ASSERT_EQ(result->updates.size(), 1u);
  EXPECT_EQ(result->updates[0].result, "downloaded");
  EXPECT_EQ(package_requests(), 1u);
  auto listed = package_library::list_library(harness_.app_dir() / "vendor-packages", app::product_package_sources(),
                                              harness_.clock);
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_EQ(listed->entries.size(), 1u);

  // Once the devices are up to date, AMD's own refusal is answered.
  for (const std::size_t index : {1, 2, 3}) inventory_.devices[index].driver_version = "5.12.0.44";
  auto current = saved.review(*engine, key);
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().text, "An AMD component is no longer a confirmed newer offer. Scan again.");
}

TEST_F(AmdChipsetDownload, RefusesWhatTheReviewNoLongerBindsBeforeAnyTransfer) {
  struct Case {
    const char* label;
    std::function<void(AmdChipsetDownload&)> change;
    bool accept;
    std::string error;
  };
  const std::vector<Case> cases{
      {"no acceptance", [](AmdChipsetDownload&) {}, false,
       "A current AMD review and explicit license acceptance are required."},
      {"an expired review", [](AmdChipsetDownload& t) { t.harness_.clock.advance(std::chrono::seconds(600)); }, true,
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
  EXPECT_EQ(download(plan->id).error().text,
            "The AMD selection contains an excluded component. Check your current exclusions.");
  auto refused = review();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The AMD selection contains an excluded component. Check your current exclusions.");
  EXPECT_TRUE(review({std::string(kSmbusOffer)}));
  EXPECT_EQ(package_requests(), 0u);
}

}  // namespace
}  // namespace quillet::vendors::amd
