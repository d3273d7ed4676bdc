/*
 * Follows driver packages from reviewed catalog rows to recorded results, on a local HTTPS server
 * with a test certificate authority. Three fixtures build on each other: the first runs a single
 * package through download, inspection and authentication; the second adds an engine, a pending
 * review and the saved library; the third adds scripted catalog pages, so that reviews are made
 * from search rows. A review must come before its run, a run needs confirmation, and a review can
 * be used once within 600 seconds. Tests set the scanned and the live devices separately, because
 * a review is bound to the devices it was made for.
 */
#include "catalog_packages/catalog_package_execution.h"
#include "catalog_packages/catalog_package_operations.h"
#include "catalog_packages/catalog_package_review.h"
#include "engine/engine_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/digest.h"
#include "catalog_packages/catalog_library.h"
#include "catalog_packages/catalog_package.h"
#include "catalog_readers/inf_models.h"
#include "engine/engine_harness.h"
#include "engine/last_scan_downloads.h"
#include "engine/scan_harness.h"
#include "engine/scan_operations.h"
#include "json/record.h"
#include "platform/linux/data_protection.h"
#include "support/cabinet_fixture.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "trust/trust_harness.h"

namespace quillet::catalog_packages {
namespace {

const std::string kRunInf =
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Class=Net\r\n"
    "ClassGuid={4d36e972-e325-11ce-bfc1-08002be10318}\r\n"
    "Provider=%Mfg%\r\n"
    "CatalogFile=driver.cat\r\n"
    "DriverVer=07/04/2023,2.0.0.0\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Mfg%=Contoso,NTamd64.10.0...16299\r\n"
    "\r\n"
    "[Contoso.NTamd64.10.0...16299]\r\n"
    "%Dev%=Install, PCI\\VEN_8086&DEV_1234&SUBSYS_00000000\r\n"
    "\r\n"
    "[Install.NT]\r\n"
    "CopyFiles=Copy\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Mfg=\"Contoso\"\r\n"
    "Dev=\"Contoso Ethernet\"\r\n";
const std::string kRunSys = "MZ network driver image";
const std::string kRunPath = "/d/msdownload/update/driver/drvs/2026/12/net_5a1c.cab";
const std::string kRunUrl = "https://catalog.s.download.windowsupdate.com" + kRunPath;
// Exactly 36 characters long, which the tests of the length check rely on when they drop or add
// one.
constexpr std::string_view kRunUpdateId = "11111111-2222-4333-8444-555555555555";
// The instance ID of the device, which is what packages are aimed at. It differs from the hardware
// ID that the INF and the catalog search match on.
constexpr std::string_view kRunTarget = "PCI\\VEN_8086&DEV_1234\\NIC1";

model::Device run_device(std::optional<std::string> version = "1.0.0.0", std::uint32_t problem = 0,
                         std::string hardware_id = "PCI\\VEN_8086&DEV_1234&SUBSYS_00000000") {
  model::Device device{.id = std::string(kRunTarget),
                       .name = "Contoso Ethernet",
                       .device_class = "Net",
                       .hardware_ids = {std::move(hardware_id)}};
  device.provider = "Contoso";
  device.driver_version = std::move(version);
  device.problem_code = problem;
  return device;
}

// Architecture and build must go on satisfying the models section of kRunInf, or each package
// would stop being applicable.
model::Inventory run_inventory(model::Device device = run_device()) {
  return model::Inventory{.machine = {.manufacturer = "Acme",
                                      .model = "M1",
                                      .os = "Microsoft Windows 11 Pro",
                                      .build = 22631,
                                      .architecture = "x64"},
                          .devices = {std::move(device)}};
}

// Runs one package without an engine. The trust store and the temporary folder come from the
// harness; the server, the cache and the cancel flag belong to this fixture and last for a whole
// test.
class CatalogPackageRunTest : public trust::TrustHarness {
 public:
  CatalogPackageRunTest() : network_(server_) {}

  // The catalog gets one entry for each file's bytes, not for its name, so a member is
  // authenticated only if exactly these bytes were passed in. The default signer is the hardware
  // publisher.
  std::string signed_catalog(const std::vector<std::string>& listed,
                             const test::Signer& signer = hardware_publisher()) {
    std::vector<test::CatalogEntry> entries;
    for (const std::string& bytes : listed) entries.push_back(test::catalog_entry_for(bytes));
    return test::make_catalog(entries, signer, a_minute_ago());
  }

  // Serves the cabinet and answers the reviewed package that downloads it.
  ReviewedCatalogPackage serve(const std::vector<test::CabinetSource>& members) {
    // Digest and size are taken from the cabinet as served, so the download matches unless a test
    // alters the returned package. Each call scripts the same path again, so only the package
    // served last can be downloaded.
    const std::string cabinet = test::make_cabinet(members, true);
    server_.script(kRunPath, test::ScriptedResponse{.body = cabinet});
    return ReviewedCatalogPackage{
        .item = {.update_id = std::string(kRunUpdateId), .title = "Contoso network driver", .version = "2.0.0.0"},
        .url = kRunUrl,
        .sha256 = base::sha256_hex(cabinet),
        .bytes = cabinet.size(),
        .target_device_ids = {std::string(kRunTarget)}};
  }

  model::PackageResult run(const ReviewedCatalogPackage& package, const model::Inventory& inventory) {
    // The options point at members of the fixture, which therefore have to outlive the run. The
    // cache folder is the same for each run of a test, so a CAB saved by one run can be found by
    // the next.
    return run_catalog_package(package, inventory,
                               {.cache_folder = cache_.path() / "catalog-packages",
                                .cancel = &cancel_,
                                .clock = &clock_,
                                .uuids = &base::system_uuid_source(),
                                .network = &network_});
  }

  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_;
  test::TempFolder cache_;
  std::atomic<bool> cancel_{false};
  // No test moves this clock, so a slow machine cannot run a job into its time limit. The age of a
  // review is measured on another clock, the one in the engine harness.
  base::ManualClock clock_;
};

TEST_F(CatalogPackageRunTest, AnAuthenticatedPackageForAReviewedDeviceIsMetadataVerified) {
  struct Case {
    const char* what;
    model::Device device;
    bool newer;
    bool missing;
  };
  // An older driver makes the package newer; a device with no driver makes it missing. The two
  // flags exclude each other here, and neither case counts as a replacement by another provider.
  const Case cases[] = {
      {"older driver of the same provider", run_device("1.0.0.0"), true, false},
      {"missing driver", run_device(std::nullopt, 28), false, true},
  };
  // The catalog lists the INF and the driver file but cannot list itself, since its own digest
  // would have to be part of it. Its signature vouches for it instead.
  const std::string catalog = signed_catalog({kRunInf, kRunSys});
  const auto package =
      serve({{"driver/net.inf", kRunInf}, {"driver/net.sys", kRunSys}, {"driver/driver.cat", catalog}});
  for (const auto& c : cases) {
    const auto result = run(package, run_inventory(c.device));
    EXPECT_EQ(result.status, kStatusMetadataVerified) << c.what << ": " << result.message;
    EXPECT_EQ(result.message, kMetadataVerifiedMessage) << c.what;
    EXPECT_EQ(result.publisher, "Microsoft Windows Hardware Compatibility Publisher") << c.what;
    ASSERT_TRUE(result.file_name.has_value()) << c.what;
    EXPECT_EQ(std::filesystem::path(*result.file_name).parent_path(), cache_.path() / "catalog-packages") << c.what;
    ASSERT_EQ(result.devices.size(), 1u) << c.what;
    EXPECT_EQ(result.devices[0].name, "Contoso Ethernet") << c.what;
    EXPECT_EQ(result.devices[0].package_version, "2.0.0.0") << c.what;
    EXPECT_EQ(result.devices[0].newer, c.newer) << c.what;
    EXPECT_EQ(result.devices[0].missing, c.missing) << c.what;
    EXPECT_FALSE(result.devices[0].replacement) << c.what;
    ASSERT_TRUE(result.payload_verification.has_value()) << c.what;
    EXPECT_EQ(result.payload_verification->status, kPayloadVerified) << c.what;
    // The INF, the driver file and the catalog itself all count, which gives 3 files, and the byte
    // total is the sum of their unpacked sizes.
    EXPECT_EQ(result.payload_verification->file_count, 3u) << c.what;
    EXPECT_EQ(result.payload_verification->bytes, kRunInf.size() + kRunSys.size() + catalog.size()) << c.what;
  }
  // Whatever was unpacked for inspection must be gone by the end; only the CAB in the cache folder
  // may remain.
  EXPECT_TRUE(temporary_entries().empty());
}

TEST_F(CatalogPackageRunTest, NothingUnprovenIsReportedAsVerified) {
  // Carries the same publisher name as the accepted signer, so the revocation alone can make the
  // difference in the last part of the test.
  const test::Signer revoked = test::TestPki::shared().publisher(
      {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
  // The package is given as a function because its catalog has to be signed and its cabinet
  // scripted just before that case runs; all the cases share one server path. An empty
  // message_start matches any message, for cases where only the status is fixed.
  struct Case {
    const char* what;
    std::function<ReviewedCatalogPackage(CatalogPackageRunTest&)> package;
    model::Device device;
    std::string_view status;
    std::string_view message_start;
    std::optional<std::string_view> payload;
  };
  // Being verified has two levels. An unlisted extra.dll leaves the INF proved, so the metadata
  // still counts as verified, but the payload does not: the INF and the catalog are the 2
  // authenticated files and the DLL is the third. The other cases fall short of the first level,
  // either as not applicable or as failed.
  const Case cases[] = {
      {"a member no catalog lists",
       [](CatalogPackageRunTest& t) {
         return t.serve({{"driver/net.inf", kRunInf},
                         {"driver/extra.dll", "unlisted"},
                         {"driver/driver.cat", t.signed_catalog({kRunInf})}});
       },
       run_device(), kStatusMetadataVerified, kMetadataVerifiedMessage,
       "Complete CAB authentication failed: 2 file(s) authenticated; 1 file(s) not authenticated by any trusted "
       "package catalog: driver\\extra.dll"},
      {"an INF for other devices only",
       [](CatalogPackageRunTest& t) {
         return t.serve({{"driver/net.inf", kRunInf}, {"driver/driver.cat", t.signed_catalog({kRunInf})}});
       },
       run_device("1.0.0.0", 0, "PCI\\VEN_10EC&DEV_8168"), kStatusNotApplicable, kNotApplicableMessage, std::nullopt},
      {"the same version already installed",
       [](CatalogPackageRunTest& t) {
         return t.serve({{"driver/net.inf", kRunInf}, {"driver/driver.cat", t.signed_catalog({kRunInf})}});
       },
       run_device("2.0.0.0"), kStatusNotApplicable, kNotApplicableMessage, std::nullopt},
      {"a catalog of another signer",
       [](CatalogPackageRunTest& t) {
         return t.serve({{"driver/net.inf", kRunInf}, {"driver/driver.cat", t.signed_catalog({kRunInf}, nvidia())}});
       },
       run_device(), kStatusFailed, "", std::nullopt},
      {"an INF its catalog does not list",
       [](CatalogPackageRunTest& t) {
         return t.serve({{"driver/net.inf", kRunInf}, {"driver/driver.cat", t.signed_catalog({"another INF"})}});
       },
       run_device(), kStatusFailed, "MSI INF catalog membership failed current Windows driver policy (0x800B0100)",
       std::nullopt},
      {"a tampered download",
       [](CatalogPackageRunTest& t) {
         // The bytes on the server are intact, but the reviewed digest belongs to something else,
         // so the job has to reject what it received.
         auto package = t.serve({{"driver/net.inf", kRunInf}, {"driver/driver.cat", t.signed_catalog({kRunInf})}});
         package.sha256 = base::sha256_hex("another cabinet");
         return package;
       },
       run_device(), kStatusFailed, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = run(c.package(*this), run_inventory(c.device));
    EXPECT_EQ(result.status, c.status) << c.what << ": " << result.message;
    EXPECT_TRUE(result.message.starts_with(c.message_start)) << c.what << ": " << result.message;
    if (c.status == kStatusMetadataVerified) {
      ASSERT_TRUE(result.payload_verification.has_value()) << c.what;
      EXPECT_EQ(result.payload_verification->status, kPayloadUnavailable) << c.what;
      // The payload text may be dereferenced here because each case that expects verified metadata
      // also names one.
      EXPECT_EQ(result.payload_verification->message, *c.payload) << c.what;
      // Zero although two files were authenticated: a payload that is not verified as a whole
      // claims no files at all.
      EXPECT_EQ(result.payload_verification->file_count, 0u) << c.what;
    } else {
      EXPECT_EQ(result.payload_verification, std::nullopt) << c.what;
      EXPECT_TRUE(result.devices.empty()) << c.what;
    }
    // Only failed results must lack a publisher. For a package that does not apply, the test
    // leaves the publisher open.
    if (c.status == kStatusFailed) {
      EXPECT_EQ(result.publisher, std::nullopt) << c.what;
      EXPECT_FALSE(result.message.empty()) << c.what;
    }
  }

  // A revoked catalog signer proves nothing either.
  test::install_trust_store(machine_.path(), test::TestPki::shared(), {&revoked.certificate});
  // The INF is listed and the package applies to the device, so the run would succeed with an
  // accepted signer. The revocation is installed only after the loop, which leaves the cases above
  // with the harness's own trust store.
  const auto result = run(
      serve({{"driver/net.inf", kRunInf}, {"driver/driver.cat", signed_catalog({kRunInf}, revoked)}}), run_inventory());
  EXPECT_EQ(result.status, kStatusFailed) << result.message;
  EXPECT_EQ(result.publisher, std::nullopt);
  EXPECT_TRUE(result.devices.empty());
  EXPECT_TRUE(temporary_entries().empty());
}

TEST_F(CatalogPackageRunTest, ADmaRemappingOptOutIsFlaggedAndNamed) {
  // The INF text ends with a line break, so the appended section starts on a line of its own. The
  // catalog is signed over the longer text; with one made for kRunInf the package would fail
  // before its registry lines mattered.
  const std::string inf = kRunInf + "[Dma.AddReg]\r\nHKR,Parameters,DmaRemappingCompatible,0x10001,0\r\n";
  const auto result =
      run(serve({{"driver/net.inf", inf}, {"driver/driver.cat", signed_catalog({inf})}}), run_inventory());
  EXPECT_EQ(result.status, kStatusMetadataVerified) << result.message;
  EXPECT_TRUE(result.dma_remapping_review_required);
  const auto finding = catalog_readers::review_inf_dma_remapping(inf);
  // Two layers have to be checked: the reading of the INF may fail, and a reading that succeeds
  // may have found nothing.
  ASSERT_TRUE(finding && finding->has_value());
  // The expected text is built from the reader's own finding, so the test holds to how the two
  // parts are joined, with one space, and not to the wording.
  EXPECT_EQ(result.message, std::string(kMetadataVerifiedMessage) + " " + std::string(**finding));
}

// The execution job on an engine: a confirmed review of three packages, each
// downloaded from the local HTTPS server, checked and recorded.
class CatalogPackageJobTest : public CatalogPackageRunTest {
 protected:
  // The engine must exist and hold the scanned devices before a review can be run. The host's
  // callbacks read live_ when they are called, so a test can change the live devices after this
  // setup and still have the change seen.
  void SetUp() override {
    CatalogPackageRunTest::SetUp();
    engine_ = harness_.open_ok();
    auto state = engine::lock_operation_state(*engine_);
    (**state).live_status.inventory = scanned_;
    operations_.emplace(
        *engine_, CatalogPackageHost{
                      .live_inventory = [this](const std::atomic<bool>&) { return Result<model::Inventory>(live_); },
                      .record_attempt =
                          [this](const model::Inventory&, const model::CatalogPackageResults& r) {
                            // Keeps a copy of what was reported at each call, so a test can look
                            // at the sequence as well as the final state.
                            attempts_.push_back(r);
                            return Result<void>();
                          },
                      .network = &network_,
                      .monotonic = &clock_});
  }

  // A package served at its own path.
  ReviewedCatalogPackage serve_at(std::string_view update_id, std::string_view name,
                                  const std::vector<test::CabinetSource>& members) {
    // The package name becomes part of the server path, so several packages of one review can be
    // served side by side. It must therefore be unique within a test.
    const std::string cabinet = test::make_cabinet(members, false);
    const std::string path = "/d/msdownload/update/driver/drvs/2026/12/" + std::string(name) + ".cab";
    server_.script(path, test::ScriptedResponse{.body = cabinet});
    return ReviewedCatalogPackage{
        .item = {.update_id = std::string(update_id), .title = std::string(name), .version = "2.0.0.0"},
        .url = "https://catalog.s.download.windowsupdate.com" + path,
        .sha256 = base::sha256_hex(cabinet),
        .bytes = cabinet.size(),
        .target_device_ids = {std::string(kRunTarget)}};
  }

  // Puts a review in place directly, without going through the catalog pages. The time it was made
  // is a parameter, so a test can hand in one that is already old. The review ID is fixed, and
  // holding another review replaces the pending one.
  void hold(std::vector<ReviewedCatalogPackage> packages, std::uint64_t made_at) {
    ASSERT_TRUE(operations_->hold_review(
        PendingCatalogReview{.review = model::make_catalog_package_review("review-1", made_at, {}, {}),
                             .inventory = scanned_,
                             .packages = std::move(packages)}));
  }

  std::vector<std::string> app_names(std::string_view prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(harness_.app_dir())) {
      if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  engine::test_support::EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
  // What the review was made for, against what the machine reports when the job runs. They start
  // out equal; a test that changes only one of them gets the refusal for changed devices.
  model::Inventory scanned_ = run_inventory();
  model::Inventory live_ = run_inventory();
  std::vector<model::CatalogPackageResults> attempts_;
  // Optional because it needs the engine, which exists only from SetUp() on, and because the
  // review fixture builds it again with a different host.
  std::optional<CatalogPackageOperations> operations_;
};

TEST_F(CatalogPackageJobTest, AConfirmedReviewIsDownloadedCheckedAndRecordedOnce) {
  constexpr std::string_view kUnlisted = "22222222-3333-4444-8555-666666666666";
  constexpr std::string_view kTampered = "33333333-4444-4555-8666-777777777777";
  // Only the expected digest is altered, after serving, so the server still sends an intact,
  // correctly signed cabinet and the failure comes from the comparison alone.
  auto tampered = serve_at(kTampered, "tampered", {{"net.inf", kRunInf}, {"driver.cat", signed_catalog({kRunInf})}});
  tampered.sha256 = base::sha256_hex("what Microsoft listed");
  hold({serve_at(kRunUpdateId, "good",
                 {{"net.inf", kRunInf}, {"net.sys", kRunSys}, {"driver.cat", signed_catalog({kRunInf, kRunSys})}}),
        serve_at(kUnlisted, "unlisted",
                 {{"net.inf", kRunInf}, {"extra.dll", "unlisted"}, {"driver.cat", signed_catalog({kRunInf})}}),
        tampered},
       harness_.clock.now_unix_seconds());

  // Refused for want of confirmation, but the review is not used up: the next call runs under the
  // same ID.
  auto unconfirmed = operations_->run_catalog_package_downloads("review-1", false, false);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().text, kConfirmDownloadsText);

  auto ran = operations_->run_catalog_package_downloads("review-1", true, false);
  ASSERT_TRUE(ran) << ran.error().text;
  ASSERT_EQ(ran->packages.size(), 3u);
  EXPECT_FALSE(ran->cancelled);
  // In order: fully verified, metadata only because extra.dll is not listed, and rejected. One bad
  // package does not stop the others or make the whole call fail.
  const struct {
    std::string_view status;
    std::optional<std::string_view> payload;
  } expected[] = {{kStatusMetadataVerified, kPayloadVerified},
                  {kStatusMetadataVerified, kPayloadUnavailable},
                  {kStatusFailed, std::nullopt}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ran->packages[i].status, expected[i].status) << i << ": " << ran->packages[i].message;
    ASSERT_EQ(ran->packages[i].payload_verification.has_value(), expected[i].payload.has_value()) << i;
    if (expected[i].payload) {
      EXPECT_EQ(ran->packages[i].payload_verification->status, *expected[i].payload) << i;
    }
  }
  EXPECT_EQ(ran->packages[2].message, kPackageMismatchText);
  // A CAB that fails its digest check is not kept, so there is no file to name.
  EXPECT_EQ(ran->packages[2].file_name, std::nullopt);

  // Every package was recorded as it was made, and the attempt fed back to the resolution.
  ASSERT_EQ(attempts_.size(), 4u);
  EXPECT_EQ(attempts_.back().packages, ran->packages);
  EXPECT_EQ(app_names("catalog-download-").size(), 1u);
  {
    // The lock lives only inside this block, so it is released before the operations below run
    // again.
    auto state = engine::lock_operation_state(*engine_);
    const auto& history = (**state).history;
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().kind, "download");
    EXPECT_EQ(history.front().title, kDownloadsActivityTitle);
    // Anything short of full verification of all packages makes the job partial, even though one
    // of them succeeded completely.
    EXPECT_EQ(history.front().outcome, "partial");
    EXPECT_FALSE((**state).live_status.operation.has_value());
  }
  // The saved record is the returned result, byte for byte, so a change in how results are written
  // shows up here.
  EXPECT_EQ(json::write(*ran), test::read_file(harness_.app_dir() / app_names("catalog-download-")[0]));

  // The library keeps the results for this inventory only, trusting a saved CAB no further than its receipt.
  auto saved = check_saved_catalog_cab(harness_.app_dir(), scanned_, clock_);
  ASSERT_TRUE(saved && saved->has_value());
  // A verified status does not survive being saved. Read back later, a kept CAB is only
  // cachedUnverified and has no payload result, because the file may have changed since; a failure
  // stays a failure.
  const std::string_view saved_status[] = {"cachedUnverified", "cachedUnverified", "failed"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*saved)->packages[i].status, saved_status[i]) << i;
    EXPECT_EQ((*saved)->packages[i].payload_verification, std::nullopt) << i;
  }
  model::Inventory other = scanned_;
  // A different installed driver version is enough to make it another inventory. The lookup then
  // succeeds but finds nothing, which is not an error.
  other.devices[0].driver_version = "1.0.0.1";
  auto unbound = check_saved_catalog_cab(harness_.app_dir(), other, clock_);
  ASSERT_TRUE(unbound);
  EXPECT_FALSE(unbound->has_value());

  // The first confirmed run used the review up, so the same ID cannot start a second download.
  auto again = operations_->run_catalog_package_downloads("review-1", true, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kReviewUnavailableText);
}

TEST_F(CatalogPackageJobTest, AReviewThatCannotRunEndsBeforeAnyDownload) {
  struct Case {
    const char* what;
    std::uint64_t made_before;
    bool devices_changed;
    std::string_view error;
  };
  // A review is already expired at an age of exactly 600 seconds. In the other case it is fresh,
  // and an additional device alone stops the job.
  const Case cases[] = {
      {"600 seconds after the review", 600, false, kReviewExpiredText},
      {"a device changed", 0, true, kDevicesChangedText},
  };
  for (const auto& c : cases) {
    // Reset in each turn, so that a device added by one case does not carry over into another.
    live_ = run_inventory();
    if (c.devices_changed) {
      model::Device added = run_device("1.0.0.0", 0, "PCI\\VEN_10EC&DEV_8168");
      added.id = "PCI\\VEN_10EC&DEV_8168\\NIC2";
      live_.devices.push_back(added);
    }
    // The package itself is in order, so only the age of the review or the changed devices can be
    // the reason for the refusal.
    hold({serve_at(kRunUpdateId, "good", {{"net.inf", kRunInf}, {"driver.cat", signed_catalog({kRunInf})}})},
         harness_.clock.now_unix_seconds() - c.made_before);
    auto ran = operations_->run_catalog_package_downloads("review-1", true, false);
    ASSERT_FALSE(ran) << c.what;
    EXPECT_EQ(ran.error().text, c.error) << c.what;
    EXPECT_TRUE(server_.requests().empty()) << c.what;
    auto state = engine::lock_operation_state(*engine_);
    // Unlike a call without a confirmed review, a run that was started and refused leaves a failed
    // entry in the history and its reason as the last error.
    EXPECT_EQ((**state).history.front().outcome, "failed") << c.what;
    EXPECT_EQ((**state).live_status.last_error, std::string(c.error)) << c.what;
  }
}
// Detail pages and download dialogs as scripted, by update ID.
class ScriptedReviewPages final : public catalog_web::CatalogPages {
 public:
  // Answers with the rows of the search it stands for.
  Result<model::SearchPage> search(std::string_view hardware_id, std::chrono::nanoseconds, const std::atomic<bool>&,
                                   std::atomic<bool>&) override {
    // Noted before the check for failure, so a search that fails is still visible to the test, in
    // the exact spelling that was asked for.
    searched.emplace_back(hardware_id);
    // A null pointer stands for a search that fails, while an empty list is a search that succeeds
    // and finds nothing. The rows are copied into the answer at the time of the call.
    if (!listed) return fail("Catalog search unavailable");
    return model::SearchPage{.query = std::string(hardware_id), .rows = *listed, .page = 1};
  }
  Result<model::SearchPage> search_slowly(std::string_view, std::chrono::nanoseconds, const std::atomic<bool>&,
                                          std::atomic<bool>&) override {
    // Fails so that a review that took this route would be noticed.
    return fail("not searched here");
  }
  Result<model::CandidateMetadata> detail(std::string_view update_id, std::chrono::nanoseconds,
                                          const std::atomic<bool>&) override {
    // Counts failed lookups as well, so a count of zero proves that no detail page was asked for.
    ++fetches;
    const auto found = details.find(std::string(update_id));
    if (found == details.end()) return fail("Catalog detail page unavailable");
    return found->second;
  }
  Result<model::DownloadMetadata> download_dialog(std::string_view update_id, std::chrono::nanoseconds,
                                                  const std::atomic<bool>&) override {
    const auto found = dialogs.find(std::string(update_id));
    if (found == dialogs.end()) return fail("Catalog download dialog unavailable");
    return found->second;
  }
  std::map<std::string, model::CandidateMetadata> details;
  std::map<std::string, model::DownloadMetadata> dialogs;
  int fetches = 0;
  // Borrowed from the rows in the fixture's search state. Whoever replaces the queries has to
  // point this elsewhere or set it to null before another search.
  const std::vector<model::SearchRow>* listed = nullptr;
  std::vector<std::string> searched;
};

constexpr std::string_view kReviewHardwareId = "PCI\\VEN_8086&DEV_1234&SUBSYS_00000000";

class CatalogPackageReviewTest : public CatalogPackageJobTest {
 protected:
  // The base setup creates the engine and an operations object without catalog pages, which is
  // then replaced by one that can make reviews. This host does not pass a callback for recorded
  // attempts, so attempts_ stays empty in these tests.
  void SetUp() override {
    CatalogPackageJobTest::SetUp();
    operations_.reset();
    operations_.emplace(
        *engine_, CatalogPackageHost{
                      .live_inventory = [this](const std::atomic<bool>&) { return Result<model::Inventory>(live_); },
                      .network = &network_,
                      .monotonic = &clock_,
                      .search_state = [this] { return Result<std::optional<model::HardwareCatalogState>>(search_); },
                      .pages = &pages_});
    search_ = model::HardwareCatalogState{};
    // The query carries the hardware ID of the default device, which ties its rows to that device.
    // Rows are added later through offer().
    search_->queries.push_back(model::CatalogQuery{.id = "q1", .hardware_id = std::string(kReviewHardwareId)});
    // Pointing at the live rows means that a fresh search returns whatever offer() has added by
    // then.
    pages_.listed = &search_->queries[0].rows;
  }

  // A row of the search whose package answers as served.
  void offer(std::string_view update_id, std::string_view title, const ReviewedCatalogPackage& served,
             std::uint64_t bytes = 0) {
    // Row, detail page and download dialog are filled in to agree with each other, since a review
    // skips a package when they do not. Calling this again with the same ID overwrites the page
    // and the dialog but adds another row. A size of 0 means the size actually served.
    search_->queries[0].rows.push_back(model::SearchRow{.update_id = std::string(update_id),
                                                        .title = std::string(title),
                                                        .version = "2.0.0.0",
                                                        .bytes = bytes == 0 ? served.bytes : bytes});
    pages_.details[std::string(update_id)] = model::CandidateMetadata{.update_id = std::string(update_id),
                                                                      .architecture = "AMD64",
                                                                      .hardware_ids = {std::string(kReviewHardwareId)},
                                                                      .provider = "Contoso",
                                                                      .version = "2.0.0.0",
                                                                      .driver_class = "Net"};
    pages_.dialogs[std::string(update_id)] = model::DownloadMetadata{
        .update_id = std::string(update_id),
        .files = {model::DownloadFile{.url = served.url, .file_name = "net.cab", .sha256 = served.sha256}}};
  }

  std::optional<model::HardwareCatalogState> search_;
  ScriptedReviewPages pages_;
};

TEST_F(CatalogPackageReviewTest, AReviewedRowIsDownloadedOnlyAfterConfirmation) {
  offer(kRunUpdateId, "Contoso network driver",
        serve_at(kRunUpdateId, "reviewed",
                 {{"net.inf", kRunInf}, {"net.sys", kRunSys}, {"driver.cat", signed_catalog({kRunInf, kRunSys})}}));
  auto review =
      operations_->review_catalog_packages({{"q1", std::string(kRunUpdateId)}, {"q1", std::string(kRunUpdateId)}});
  ASSERT_TRUE(review) << review.error().text;
  EXPECT_EQ(review->expires_at, harness_.clock.now_unix_seconds() + 600);
  ASSERT_EQ(review->packages.size(), 1u);
  EXPECT_TRUE(review->skipped.empty());
  EXPECT_EQ(review->packages[0].device_names, std::vector<std::string>{"Contoso Ethernet"});
  EXPECT_EQ(review->total_bytes, review->packages[0].bytes);
  // A review works from the catalog pages alone; the CAB is not fetched until the run below is
  // confirmed.
  EXPECT_TRUE(server_.requests().empty());

  // The run takes the ID that the review was given, so the result shows the whole path from a
  // search row to an authenticated payload.
  auto ran = operations_->run_catalog_package_downloads(review->id, true, true);
  ASSERT_TRUE(ran) << ran.error().text;
  ASSERT_EQ(ran->packages.size(), 1u);
  EXPECT_EQ(ran->packages[0].status, kStatusMetadataVerified) << ran->packages[0].message;
  EXPECT_EQ(ran->packages[0].payload_verification->status, kPayloadVerified);
}

// A review is made from the scan it followed: a new scan forgets it, and only a
// review of the new scan's search downloads.
TEST_F(CatalogPackageReviewTest, ANewScanForgetsThePendingReview) {
  offer(kRunUpdateId, "Contoso network driver",
        serve_at(kRunUpdateId, "reviewed",
                 {{"net.inf", kRunInf}, {"net.sys", kRunSys}, {"driver.cat", signed_catalog({kRunInf, kRunSys})}}));
  auto before_scan = operations_->review_catalog_packages({{"q1", std::string(kRunUpdateId)}});
  ASSERT_TRUE(before_scan) << before_scan.error().text;
  ASSERT_EQ(before_scan->packages.size(), 1u);

  engine::test_support::ScriptedWindows windows;
  // The new scan finds the very same devices, so it is the scan itself, and not a change in the
  // devices, that makes the review invalid.
  windows.inventory = live_;
  ASSERT_TRUE(engine::scan_device_inventory(*engine_, windows));
  auto forgotten = operations_->run_catalog_package_downloads(before_scan->id, true, false);
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error().text, kReviewUnavailableText);
  EXPECT_TRUE(server_.requests().empty());

  // The search rows outlast the scan. Reviewing them once more is enough to get a review that can
  // be run.
  auto after_scan = operations_->review_catalog_packages({{"q1", std::string(kRunUpdateId)}});
  ASSERT_TRUE(after_scan) << after_scan.error().text;
  auto ran = operations_->run_catalog_package_downloads(after_scan->id, true, true);
  ASSERT_TRUE(ran) << ran.error().text;
  ASSERT_EQ(ran->packages.size(), 1u);
  EXPECT_EQ(ran->packages[0].status, kStatusMetadataVerified) << ran->packages[0].message;
}

TEST_F(CatalogPackageReviewTest, EachPackageCheckSkipsWithItsReason) {
  // Has no catalog and could not be authenticated, which does not matter here, as none of the
  // reviews below leads to a download.
  const auto served = serve_at(kRunUpdateId, "checked", {{"net.inf", kRunInf}});
  struct Case {
    const char* what;
    std::function<void(model::CandidateMetadata&, model::DownloadMetadata&, model::SearchRow&)> change;
    std::string_view message;
  };
  // Each change breaks one condition and leaves the others met. The case of the installed version
  // has to alter both the page and the row, or the versions would disagree first. The size limit
  // is 512 × 1,048,576 = 536,870,912 bytes, so one byte more is refused. A file name that does not
  // end in .cab shares the message for size.
  const Case cases[] = {
      {"another architecture", [](auto& d, auto&, auto&) { d.architecture = "ARM64"; }, kArchitectureText},
      {"firmware", [](auto& d, auto&, auto&) { d.driver_class = "Firmware"; }, kDriverClassText},
      {"extension with spaces", [](auto& d, auto&, auto&) { d.driver_class = " extension "; }, kDriverClassText},
      {"versions disagree", [](auto&, auto&, auto& r) { r.version = "2.0.0.1"; }, kVersionsDisagreeText},
      {"same version installed",
       [](auto& d, auto&, auto& r) {
         d.version = "1.0.0.0";
         r.version = "1.0.0.0";
       },
       kNothingReviewableText},
      {"two files", [](auto&, auto& f, auto&) { f.files.push_back(f.files.front()); }, kMultiFileText},
      {"no SHA-256", [](auto&, auto& f, auto&) { f.files[0].sha256.reset(); }, kNoSha256Text},
      {"address outside the policy",
       [](auto&, auto& f, auto&) { f.files[0].url = "https://example.com/d/msdownload/update/driver/drvs/a.cab"; },
       kPackageUrlPolicyText},
      {"512 MiB and one byte", [](auto&, auto&, auto& r) { r.bytes = 536'870'913; }, kCabSizeText},
      {"not a CAB", [](auto&, auto& f, auto&) { f.files[0].file_name = "driver.cab.txt"; }, kCabSizeText},
  };
  for (const auto& c : cases) {
    // Emptying the rows and offering the package again undoes the previous case's change, since
    // offer() also overwrites the detail page and the dialog.
    search_->queries[0].rows.clear();
    offer(kRunUpdateId, "Contoso network driver", served);
    c.change(pages_.details[std::string(kRunUpdateId)], pages_.dialogs[std::string(kRunUpdateId)],
             search_->queries[0].rows[0]);
    auto review = operations_->review_catalog_packages({{"q1", std::string(kRunUpdateId)}});
    // A skipped package is not an error. The review succeeds with no packages and gives the reason
    // in its skipped list.
    ASSERT_TRUE(review) << c.what << ": " << review.error().text;
    EXPECT_TRUE(review->packages.empty()) << c.what;
    ASSERT_EQ(review->skipped.size(), 1u) << c.what;
    EXPECT_EQ(review->skipped[0].message, c.message) << c.what;
    EXPECT_EQ(review->total_bytes, 0u) << c.what;
    // Even a review that accepted nothing carries the usual expiry time.
    EXPECT_EQ(review->expires_at, harness_.clock.now_unix_seconds() + 600) << c.what;
    // A review that accepted nothing leaves nothing to confirm.
    auto ran = operations_->run_catalog_package_downloads(review->id, true, true);
    ASSERT_FALSE(ran) << c.what;
    EXPECT_EQ(ran.error().text, kReviewUnavailableText) << c.what;
  }
  // A second package for the same device is skipped; the first stays pending.
  search_->queries[0].rows.clear();
  // Both rows lead to the same hardware ID and so to the same device. The selection made first
  // wins, and the other is skipped with the reason that the device already has a package.
  offer(kRunUpdateId, "first", served);
  offer("22222222-3333-4444-8555-666666666666", "second", served);
  auto both = operations_->review_catalog_packages(
      {{"q1", std::string(kRunUpdateId)}, {"q1", "22222222-3333-4444-8555-666666666666"}});
  ASSERT_TRUE(both) << both.error().text;
  ASSERT_EQ(both->packages.size(), 1u);
  ASSERT_EQ(both->skipped.size(), 1u);
  EXPECT_EQ(both->skipped[0].message, kAlreadyTargetedText);
}

TEST_F(CatalogPackageReviewTest, TheReviewNeedsTheScannedDevicesUnchangedAndASearch) {
  offer(kRunUpdateId, "Contoso network driver", serve_at(kRunUpdateId, "scanned", {{"net.inf", kRunInf}}));
  struct Case {
    const char* what;
    std::function<void()> change;
    std::optional<std::string_view> error;
  };
  // The accepted case has to come last, because the refused ones check that no detail page has
  // been fetched since the start of the test. It shows that a later scan time alone does not count
  // as a change of devices.
  const Case cases[] = {
      {"no search yet", [this] { search_.reset(); }, kSearchFirstText},
      {"no scan yet", [this] { engine::lock_operation_state(*engine_).value()->live_status.inventory.reset(); },
       kScanFirstText},
      {"a device added since the scan",
       [this] {
         model::Device added = run_device("1.0.0.0", 0, "PCI\\VEN_10EC&DEV_8168");
         added.id = "PCI\\VEN_10EC&DEV_8168\\NIC2";
         live_.devices.push_back(added);
       },
       kInventoryChangedReviewText},
      {"only a later scan time", [this] { live_.scanned_at += 3600; }, std::nullopt},
  };
  for (const auto& c : cases) {
    // A copy, because one case discards the search altogether. It is put back right after the
    // review, before the accepted case leaves the loop body early.
    const auto search = search_;
    live_ = scanned_;
    // The temporary lock is released at the end of the statement, so the state is free again when
    // the review starts.
    engine::lock_operation_state(*engine_).value()->live_status.inventory = scanned_;
    c.change();
    auto review = operations_->review_catalog_packages({{"q1", std::string(kRunUpdateId)}});
    search_ = search;
    if (!c.error) {
      ASSERT_TRUE(review) << c.what << ": " << review.error().text;
      EXPECT_EQ(review->packages.size(), 1u) << c.what;
      continue;
    }
    ASSERT_FALSE(review) << c.what;
    EXPECT_EQ(review.error().text, *c.error) << c.what;
    auto state = engine::lock_operation_state(*engine_);
    EXPECT_EQ((**state).live_status.last_error, std::string(*c.error)) << c.what;
    // These refusals are recorded as failed reviews, under the label of the activity and not of
    // the package.
    EXPECT_EQ((**state).history.front().kind, "review") << c.what;
    EXPECT_EQ((**state).history.front().title, kReviewLabel) << c.what;
    EXPECT_EQ(pages_.fetches, 0) << c.what;
  }
}

TEST_F(CatalogPackageReviewTest, ASavedOfferIsSearchedAfreshAndPlannedOnlyWhileItIsUnchanged) {
  const auto served =
      serve_at(kRunUpdateId, "saved",
               {{"net.inf", kRunInf}, {"net.sys", kRunSys}, {"driver.cat", signed_catalog({kRunInf, kRunSys})}});
  offer(kRunUpdateId, "Contoso network driver", served);
  // Hardware ID, digest and target are written in other letter case than the scan and the catalog
  // use. The plan further down still succeeds, so these fields are compared without regard to
  // case.
  const SavedCatalogOffer saved{.hardware_id = "pci\\ven_8086&dev_1234&subsys_00000000",
                                .update_id = std::string(kRunUpdateId),
                                .sha256 = base::ascii_upper(served.sha256),
                                .version = "2.0.0.0",
                                .target_device_ids = {base::ascii_lower(kRunTarget)}};
  struct Case {
    const char* what;
    std::function<void(SavedCatalogOffer&)> change;
    std::optional<std::string_view> error;
    bool recorded;
  };
  // The column recorded tells whether the history gains an entry. A saved offer that no longer
  // agrees with a completed review leaves none, and neither does one with a malformed ID. A review
  // that ran and failed does, for example because the component or the row is gone.
  const Case cases[] = {
      {"another version", [](SavedCatalogOffer& s) { s.version = "2.0.0.1"; }, kSavedPackageChangedText, false},
      {"one more target", [](SavedCatalogOffer& s) { s.target_device_ids.push_back("USB\\VID_1&PID_2\\3"); },
       kSavedPackageChangedText, false},
      {"another digest", [](SavedCatalogOffer& s) { s.sha256 = std::string(64, 'e'); }, kSavedPackageChangedText,
       false},
      {"a component gone", [](SavedCatalogOffer& s) { s.hardware_id = "PCI\\VEN_10EC&DEV_8168"; },
       kSavedComponentGoneText, true},
      {"an update of 35 bytes", [](SavedCatalogOffer& s) { s.update_id.pop_back(); }, kSelectionCountText, false},
      {"an update no longer listed", [](SavedCatalogOffer& s) { s.update_id = "99999999-3333-4444-8555-666666666666"; },
       kReviewUnknownPackageText, true},
  };
  for (const auto& c : cases) {
    SavedCatalogOffer changed = saved;
    c.change(changed);
    std::size_t entries_before = 0;
    {
      // An earlier error is planted so that three outcomes can be told apart afterwards: replaced
      // by the new failure, cleared, or left alone because the input was refused before anything
      // ran.
      auto state = engine::lock_operation_state(*engine_);
      (**state).live_status.last_error = "an earlier failure";
      entries_before = (**state).history.size();
    }
    auto plan = operations_->review_last_scan_catalog_packages(changed);
    ASSERT_FALSE(plan) << c.what;
    EXPECT_EQ(plan.error().text, *c.error) << c.what;
    {
      auto state = engine::lock_operation_state(*engine_);
      EXPECT_EQ((**state).history.size(), entries_before + (c.recorded ? 1 : 0)) << c.what;
      // Only a review that ran records its failure; the comparison after it clears the earlier one.
      EXPECT_EQ((**state).live_status.last_error, c.recorded ? std::optional<std::string>(*c.error)
                                                  : c.error == kSelectionCountText
                                                      ? std::optional<std::string>("an earlier failure")
                                                      : std::nullopt)
          << c.what;
      EXPECT_FALSE((**state).live_status.operation.has_value()) << c.what;
    }
    // A changed offer leaves no review that its plan could run.
    auto ran = operations_->run_catalog_package_downloads(kRunUpdateId, true, true);
    EXPECT_EQ(ran.error().text, kReviewUnavailableText) << c.what;
  }

  auto plan = operations_->review_last_scan_catalog_packages(saved);
  ASSERT_TRUE(plan) << plan.error().text;
  // The search uses the hardware ID as the scanned device spells it, not the lower-case form in
  // the saved offer.
  EXPECT_EQ(pages_.searched.back(), std::string(kReviewHardwareId));
  EXPECT_EQ(plan->device_ids, std::vector<std::string>{std::string(kRunTarget)});
  // The whole text is compared, so a renamed, moved or added field fails the test. Only the plan
  // ID, the times and the size vary; the expiry is the creation time plus 600 seconds.
  // currentVersion is null although the device has a driver, and canInstall is false because the
  // package is only saved and checked.
  EXPECT_EQ(
      json::write(plan->plan),
      R"({"id":")" + plan->plan.id + R"(","createdAt":)" + std::to_string(harness_.clock.now_unix_seconds()) +
          R"(,"expiresAt":)" + std::to_string(harness_.clock.now_unix_seconds() + 600) + R"(,"updates":[{"id":")" +
          std::string(kRunUpdateId) +
          R"(","name":"Contoso network driver","deviceNames":["Contoso Ethernet"],"currentVersion":null,)"
          R"("targetVersion":"2.0.0.0","source":"microsoft-catalog","canInstall":false,"eulaText":null,)"
          R"("sizeBytes":)" +
          std::to_string(served.bytes) +
          R"(}],"requiresAdmin":false,"backupPolicy":"The CAB is saved for driver )"
          R"(verification. No driver is installed.","warnings":["Microsoft's listing identifies a candidate. A )"
          R"(driver from another provider is an alternative whose version cannot be ranked against the installed )"
          R"(driver. The downloaded files are checked against the current device and signed catalog."],)"
          R"("queuedJobId":null})");

  // The plan's ID is also the ID of the pending review, so the ordinary download call can run it.
  auto ran = operations_->run_catalog_package_downloads(plan->plan.id, true, true);
  ASSERT_TRUE(ran) << ran.error().text;
  ASSERT_EQ(ran->packages.size(), 1u);
  EXPECT_EQ(ran->packages[0].status, kStatusMetadataVerified) << ran->packages[0].message;

  // Every package skipped: the first skip's reason, with no trace of a failed review.
  pages_.details[std::string(kRunUpdateId)].architecture = "ARM64";
  auto skipped = operations_->review_last_scan_catalog_packages(saved);
  // An ordinary review would succeed and list the skip. A saved offer is about this one package,
  // so skipping it fails the whole plan.
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().text, kArchitectureText);
}

// A restored last scan's catalog offer: reviewed afresh through the engine's
// last-scan flow, confirmed, then downloaded, inspected and authenticated.
TEST_F(CatalogPackageReviewTest, ARestoredCatalogOfferIsReviewedAndDownloadedThroughItsPlan) {
  constexpr std::string_view kUnlistedUpdate = "22222222-3333-4444-8555-666666666666";
  const auto verified =
      serve_at(kRunUpdateId, "saved",
               {{"net.inf", kRunInf}, {"net.sys", kRunSys}, {"driver.cat", signed_catalog({kRunInf, kRunSys})}});
  // The catalog lists the INF but not net.sys, so the metadata can be proved while the payload
  // cannot.
  const auto unlisted =
      serve_at(kUnlistedUpdate, "unlisted",
               {{"net.inf", kRunInf}, {"net.sys", kRunSys}, {"driver.cat", signed_catalog({kRunInf})}});
  offer(kRunUpdateId, "Contoso network driver", verified);
  offer(kUnlistedUpdate, "Contoso network driver (unlisted)", unlisted);
  // Builds an offer as a saved scan would hold it, with the digest of the package actually served,
  // so that the fresh review finds it unchanged.
  const auto entry = [](std::string key, std::string_view update_id, const ReviewedCatalogPackage& served) {
    return model::Entry{
        .view = {.key = std::move(key),
                 .title = "Contoso network driver",
                 .source = "microsoft-catalog",
                 // Written differently, the same driver version.
                 .version = "2.0.0.00",
                 .device_names = {"Contoso Ethernet"},
                 .can_review = true},
        .id = std::string(update_id),
        .targets = {std::string(kRunTarget)},
        .catalog = model::CatalogIdentity{.hardware_id = std::string(kReviewHardwareId), .sha256 = served.sha256}};
  };
  model::Saved saved{.summary = {.record_key = "scan", .scanned_at = harness_.clock.now_unix_seconds()},
                     .offers = {entry("verified", kRunUpdateId, verified), entry("unlisted", kUnlistedUpdate, unlisted),
                                entry("hidden", kRunUpdateId, verified)}};
  // The third offer names the same update as the first but may not be reviewed, so only this flag
  // can be the reason for its refusal.
  saved.offers[2].view.can_review = false;
  saved.summary.update_count = saved.offers.size();
  platform::KeyFileDataProtection protection(harness_.app_dir().parent_path() / "user.key");
  const engine::LastScanStore store{protection, "s-1-5-21-1001"};
  // The file name contains the same user identifier as the store below, and the contents are
  // protected with the same key. If either differed, the store could not read the scan back.
  test::write_file(harness_.app_dir() / "last-scan-s-1-5-21-1001.bin", *protection.protect(json::write(saved)));
  const engine::LastScanCatalogOperations catalog = last_scan_catalog_operations(*operations_);

  // An offer that may not be reviewed and a key that does not exist get the same answer.
  for (std::string_view key : {"hidden", "absent"}) {
    auto refused = engine::prepare_source_reviews(*engine_, store, {.catalog = catalog}, key);
    ASSERT_FALSE(refused) << key;
    EXPECT_EQ(refused.error().text, engine::kLastScanChanged) << key;
  }
  auto plan = engine::prepare_source_reviews(*engine_, store, {.catalog = catalog}, "verified");
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_TRUE(server_.requests().empty()) << "nothing is downloaded before the confirmation";
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates[0].id, kRunUpdateId);
  EXPECT_EQ(plan->expires_at, harness_.clock.now_unix_seconds() + 600);

  // Neither a call without confirmation nor one with a wrong ID uses the plan up: the same plan
  // runs successfully right afterwards.
  const struct {
    std::string_view plan_id;
    bool confirmed;
    std::string_view error;
  } refusals[] = {{plan->id, false, engine::kLastScanConfirm}, {"another plan", true, engine::kLastScanChanged}};
  for (const auto& refusal : refusals) {
    auto refused =
        engine::run_plan_downloads(*engine_, {.catalog = catalog}, refusal.plan_id, refusal.confirmed, false);
    ASSERT_FALSE(refused) << refusal.error;
    EXPECT_EQ(refused.error().text, refusal.error);
  }
  auto ran = engine::run_plan_downloads(*engine_, {.catalog = catalog}, plan->id, true, false);
  ASSERT_TRUE(ran) << ran.error().text;
  // The job takes the ID of the plan over, so a caller can match the result with what was
  // confirmed.
  EXPECT_EQ(ran->operation_id, plan->id);
  EXPECT_EQ(ran->outcome, "success");
  EXPECT_EQ(ran->message, kMetadataVerifiedMessage);
  ASSERT_EQ(ran->updates.size(), 1u);
  EXPECT_EQ(ran->updates[0].id, kRunUpdateId);
  EXPECT_EQ(ran->updates[0].result, kStatusMetadataVerified);
  // A finished plan is gone. Running it again gives the same answer as an ID that was never
  // issued.
  auto again = engine::run_plan_downloads(*engine_, {.catalog = catalog}, plan->id, true, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, engine::kLastScanChanged);

  // A member no catalog vouches for leaves the metadata proved and the plan partial.
  auto partial_plan = engine::prepare_source_reviews(*engine_, store, {.catalog = catalog}, "unlisted");
  ASSERT_TRUE(partial_plan) << partial_plan.error().text;
  auto partial = engine::run_plan_downloads(*engine_, {.catalog = catalog}, partial_plan->id, true, false);
  ASSERT_TRUE(partial) << partial.error().text;
  // The INF was authenticated, but net.sys was not, and that alone turns success into partial.
  EXPECT_EQ(partial->outcome, "partial");

  // A plan confirmed once it expired runs nothing.
  auto late_plan = engine::prepare_source_reviews(*engine_, store, {.catalog = catalog}, "verified");
  ASSERT_TRUE(late_plan) << late_plan.error().text;
  // Counted after the plan was made and before the clock moves, so the final comparison covers the
  // late call alone.
  const std::size_t requests = server_.requests().size();
  // Moves to exactly the expiry time, which already counts as too late.
  harness_.clock.advance(std::chrono::seconds(600));
  auto late = engine::run_plan_downloads(*engine_, {.catalog = catalog}, late_plan->id, true, false);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, engine::kLastScanChanged);
  EXPECT_EQ(server_.requests().size(), requests);
  EXPECT_TRUE(temporary_entries().empty());
}

// From rows of the search to results in the library: four network adapters,
// each offered its own package, reviewed together, confirmed, downloaded from
// the local HTTPS server, inspected and authenticated.
TEST_F(CatalogPackageReviewTest, ReviewedRowsAreConfirmedDownloadedAuthenticatedAndRecorded) {
  const test::Signer revoked = test::TestPki::shared().publisher(
      {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
  // The revocation is in force from the start, so the revoked package meets it in the same job
  // that accepts its neighbours.
  test::install_trust_store(machine_.path(), test::TestPki::shared(), {&revoked.certificate});
  struct Adapter {
    std::string model;
    std::string update_id;
    const char* name;
  };
  // Each adapter has its own device number, query and update. With a shared device, the review
  // would skip all but the first package as already targeted.
  const Adapter adapters[] = {{"1234", std::string(kRunUpdateId), "good"},
                              {"2222", "22222222-3333-4444-8555-666666666666", "unlisted"},
                              {"3333", "33333333-4444-4555-8666-777777777777", "tampered"},
                              {"4444", "44444444-5555-4666-8777-888888888888", "revoked"}};
  scanned_.devices.clear();
  search_->queries.clear();
  // The rows it pointed at were destroyed with the queries above. Reviews of chosen rows do not
  // search again, so a null list is enough for this test.
  pages_.listed = nullptr;
  std::vector<model::Selection> selections;
  for (const Adapter& adapter : adapters) {
    const std::string hardware_id = "PCI\\VEN_8086&DEV_" + adapter.model + "&SUBSYS_00000000";
    model::Device device = run_device("1.0.0.0", 0, hardware_id);
    device.id = "PCI\\VEN_8086&DEV_" + adapter.model + "\\NIC";
    scanned_.devices.push_back(device);
    std::string inf = kRunInf;
    // The INF contains DEV_1234 once. Replacing those 8 characters with, say, DEV_2222 makes it
    // apply to this adapter only; the catalog below must then be signed over the changed text.
    inf.replace(inf.find("DEV_1234"), 8, "DEV_" + adapter.model);
    const std::string name = adapter.name;
    // Two packages differ only in their catalog: one is signed by the revoked publisher, the other
    // leaves out net.sys. The tampered package gets a correct catalog, since its fault lies in the
    // digest.
    const std::string catalog = name == "revoked"    ? signed_catalog({inf, kRunSys}, revoked)
                                : name == "unlisted" ? signed_catalog({inf})
                                                     : signed_catalog({inf, kRunSys});
    ReviewedCatalogPackage served =
        serve_at(adapter.update_id, name, {{"net.inf", inf}, {"net.sys", kRunSys}, {"driver.cat", catalog}});
    // Altered before the download dialog is filled in from it, so the review sees consistent data
    // and accepts the package. The difference comes to light only when the bytes arrive.
    if (name == "tampered") served.sha256 = base::sha256_hex("what Microsoft listed");
    const std::string query_id = "q" + adapter.model;
    search_->queries.push_back(model::CatalogQuery{.id = query_id, .hardware_id = hardware_id});
    search_->queries.back().rows.push_back(
        model::SearchRow{.update_id = adapter.update_id, .title = name, .version = "2.0.0.0", .bytes = served.bytes});
    pages_.details[adapter.update_id] = model::CandidateMetadata{.update_id = adapter.update_id,
                                                                 .architecture = "AMD64",
                                                                 .hardware_ids = {hardware_id},
                                                                 .provider = "Contoso",
                                                                 .version = "2.0.0.0",
                                                                 .driver_class = "Net"};
    pages_.dialogs[adapter.update_id] = model::DownloadMetadata{
        .update_id = adapter.update_id,
        .files = {model::DownloadFile{.url = served.url, .file_name = "net.cab", .sha256 = served.sha256}}};
    selections.push_back({.query_id = query_id, .update_id = adapter.update_id});
  }
  // Scan, live devices and engine state must agree on the four adapters, or the review would be
  // refused because the devices changed.
  live_ = scanned_;
  engine::lock_operation_state(*engine_).value()->live_status.inventory = scanned_;

  auto review = operations_->review_catalog_packages(selections);
  ASSERT_TRUE(review) << review.error().text;
  // All four are accepted, including the two that will fail: neither the digest of the file nor
  // its signature can be judged before the download.
  ASSERT_EQ(review->packages.size(), 4u);
  EXPECT_TRUE(review->skipped.empty());
  EXPECT_TRUE(server_.requests().empty()) << "nothing is downloaded before the confirmation";

  auto unconfirmed = operations_->run_catalog_package_downloads(review->id, false, false);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().text, kConfirmDownloadsText);
  auto ran = operations_->run_catalog_package_downloads(review->id, true, false);
  ASSERT_TRUE(ran) << ran.error().text;
  ASSERT_EQ(ran->packages.size(), 4u);
  // The last column is about the saved file. The tampered CAB never passed its digest check and is
  // not kept. The revoked one did pass, so it stays in the cache although its authentication
  // failed.
  const struct {
    std::string_view status;
    std::optional<std::string_view> payload;
    bool downloaded;
  } expected[] = {{kStatusMetadataVerified, kPayloadVerified, true},
                  {kStatusMetadataVerified, kPayloadUnavailable, true},
                  {kStatusFailed, std::nullopt, false},
                  {kStatusFailed, std::nullopt, true}};
  for (std::size_t i = 0; i < 4; ++i) {
    const model::PackageResult& result = ran->packages[i];
    EXPECT_EQ(result.status, expected[i].status) << adapters[i].name << ": " << result.message;
    EXPECT_EQ(result.file_name.has_value(), expected[i].downloaded) << adapters[i].name;
    ASSERT_EQ(result.payload_verification.has_value(), expected[i].payload.has_value()) << adapters[i].name;
    if (expected[i].payload) {
      EXPECT_EQ(result.payload_verification->status, *expected[i].payload) << adapters[i].name;
      ASSERT_EQ(result.devices.size(), 1u) << adapters[i].name;
      EXPECT_TRUE(result.devices[0].newer) << adapters[i].name;
    } else {
      EXPECT_TRUE(result.devices.empty()) << adapters[i].name;
      EXPECT_EQ(result.publisher, std::nullopt) << adapters[i].name;
    }
  }
  EXPECT_TRUE(ran->packages[1].payload_verification->message.starts_with("Complete CAB authentication failed: "));
  EXPECT_EQ(ran->packages[2].message, kPackageMismatchText);

  // The library holds them for these devices only, claiming no more for a kept CAB than its
  // receipt; a wrong inventory binding finds nothing.
  auto saved = check_saved_catalog_cab(harness_.app_dir(), scanned_, clock_);
  ASSERT_TRUE(saved && saved->has_value());
  // Read back, the status depends on whether a CAB was kept. The revoked package therefore turns
  // from failed into cachedUnverified, while the tampered one, which has no file, stays failed.
  const std::string_view saved_status[] = {"cachedUnverified", "cachedUnverified", "failed", "cachedUnverified"};
  ASSERT_EQ((*saved)->packages.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*saved)->packages[i].status, saved_status[i]) << adapters[i].name;
  model::Inventory rebound = scanned_;
  // One adapter fewer is another inventory, so the results for all four are withheld, including
  // those of the three that are still present.
  rebound.devices.pop_back();
  auto unbound = check_saved_catalog_cab(harness_.app_dir(), rebound, clock_);
  ASSERT_TRUE(unbound) << unbound.error().text;
  EXPECT_FALSE(unbound->has_value());
  EXPECT_TRUE(temporary_entries().empty());
}

TEST_F(CatalogPackageReviewTest, SelectionsOutsideTheSearchFailTheWholeReview) {
  const auto served = serve_at(kRunUpdateId, "kept", {{"net.inf", kRunInf}});
  offer(kRunUpdateId, "kept", served);
  // A valid review is made first, to show at the end that none of the refused calls below has
  // replaced or removed it.
  auto kept = operations_->review_catalog_packages({{"q1", std::string(kRunUpdateId)}});
  ASSERT_TRUE(kept && kept->packages.size() == 1u);

  const std::string id(kRunUpdateId);
  struct Case {
    const char* what;
    std::vector<model::Selection> selections;
    std::string_view error;
    bool recorded;
  };
  // The limits are tested from both sides. 17 selections, a query ID of 101 bytes and an update ID
  // of 35 or 37 bytes are turned away as malformed input and leave no history entry. A query ID of
  // 100 bytes or none passes that check, fails in the lookup and is recorded. One bad selection
  // fails the call as a whole, not just its own package.
  const Case cases[] = {
      {"no selection", {}, kSelectionCountText, false},
      {"seventeen", std::vector<model::Selection>(17, {"q1", id}), kSelectionCountText, false},
      {"query of 101 bytes", {{std::string(101, 'q'), id}}, kSelectionCountText, false},
      {"update of 35 bytes", {{"q1", id.substr(1)}}, kSelectionCountText, false},
      {"update of 37 bytes", {{"q1", id + "0"}}, kSelectionCountText, false},
      {"query of 100 bytes", {{std::string(100, 'q'), id}}, kReviewUnknownQueryText, true},
      {"empty query", {{"", id}}, kReviewUnknownQueryText, true},
      {"unknown query", {{"q2", id}}, kReviewUnknownQueryText, true},
      {"unknown row", {{"q1", "99999999-3333-4444-8555-666666666666"}}, kReviewUnknownPackageText, true},
  };
  for (const auto& c : cases) {
    // Read anew in each turn, because the recorded failures of earlier cases have already added to
    // the history.
    const std::size_t entries_before = engine::lock_operation_state(*engine_).value()->history.size();
    auto review = operations_->review_catalog_packages(c.selections);
    ASSERT_FALSE(review) << c.what;
    EXPECT_EQ(review.error().text, c.error) << c.what;
    auto state = engine::lock_operation_state(*engine_);
    EXPECT_EQ((**state).history.size(), entries_before + (c.recorded ? 1 : 0)) << c.what;
    if (c.recorded) {
      EXPECT_EQ((**state).history.front().kind, "review") << c.what;
      EXPECT_EQ((**state).history.front().outcome, "failed") << c.what;
    }
  }
  // The earlier review is still the pending one.
  auto ran = operations_->run_catalog_package_downloads(kept->id, true, true);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(ran->packages.size(), 1u);
}

}  // namespace
}  // namespace quillet::catalog_packages
