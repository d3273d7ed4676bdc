// The Realtek LAN installation road against the local HTTPS server: the archive
// of the reviewed profile (its reviewed sizes, its catalog signed by the test
// authority, its digests pinned as the release pins the real ones) downloaded
// into the library through the source host, its installation reviewed over the
// archive's ranges with the preflight's evidence, and the confirmed
// installation refused, as this build refuses every one, with nothing changed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/counting_uuids.h"
#include "support/fake_source_host.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "trust/trust_harness.h"
#include "vendors/common/source_frame.h"
#include "vendors/msi/lan_install_operations.h"
#include "vendors/msi/msi_archive_fixture.h"
#include "vendors/msi/msi_download_operations.h"
#include "vendors/msi/reviewed_lan_archive.h"

namespace quillet::vendors::msi {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kStandingBlockers{
    "Signed Windows installation, interrupted-operation, restart and recovery validation is pending.",
    "The applicable Realtek license text and acceptance flow require verification; download confirmation is not "
    "license acceptance."};
constexpr std::string_view kLabRefusal =
    "MSI LAN native installation is awaiting signed Windows lab validation. No administrator request or driver change "
    "was started.";

std::string replaced_everywhere(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string json_text(std::string_view text) { return replaced_everywhere(std::string(text), "\\", "\\\\"); }

// The read-only preflight script's answer for the board's adapter as the
// inventory shows it: the service's one consumer, no filter or custom
// installer, the reviewed service and DMA settings, restore points allowed.
std::string preflight_answer(std::string_view observed) {
  constexpr std::string_view kAnswer =
      R"({"schema":1,"observed":@OBSERVED@,"selected":{"deviceId":"@ID@","present":true,"service":"rt640x64",)"
      R"("problemCode":0,"classGuid":"{4d36e972-e325-11ce-bfc1-08002be10318}","inf":"oem7.inf","version":"10.60.0.0",)"
      R"("provider":"Realtek"},"consumers":[{"deviceId":"@ID@","present":true,"service":"rt640x64","class":"Net",)"
      R"("problemCode":0}],"includesNonPresent":true,"extensions":{"device":@NONE@,"driver":@NONE@,)"
      R"("class":{"upperFilters":@ABSENT@,"lowerFilters":@ABSENT@,"coInstallers32":@ABSENT@,"installer32":)"
      R"({"present":true,"kind":"String","value":"NetCfgx.dll,NetClassInstaller"}},"globalCoInstallers":@ABSENT@},)"
      R"("service":{"imagePath":{"present":true,"kind":"ExpandString",)"
      R"("value":"\\SystemRoot\\System32\\drivers\\rt640x64.sys"},"start":{"present":true,"kind":"DWord","value":3},)"
      R"("type":{"present":true,"kind":"DWord","value":1},"group":{"present":true,"kind":"String","value":"NDIS"},)"
      R"("parameters":{"dmaRemappingCompatible":{"present":true,"kind":"DWord","value":0}}},)"
      R"("hardwareParameters":{"dmaRemappingSupported":{"present":true,"kind":"DWord","value":0},)"
      R"("dmaRemappingFlags":@ABSENT@},"restore":{"state":"notBlockedByObservedPolicy"},"mutationAuthorized":false})";
  constexpr std::string_view kAbsent = R"({"present":false,"kind":null,"value":null})";
  const std::string none = replaced_everywhere(
      R"({"upperFilters":@ABSENT@,"lowerFilters":@ABSENT@,"coInstallers32":@ABSENT@,"installer32":@ABSENT@})",
      "@ABSENT@", kAbsent);
  std::string answer = replaced_everywhere(std::string(kAnswer), "@NONE@", none);
  answer = replaced_everywhere(std::move(answer), "@ABSENT@", kAbsent);
  answer = replaced_everywhere(std::move(answer), "@OBSERVED@", observed);
  return replaced_everywhere(std::move(answer), "@ID@", json_text(test::msi::kLanDeviceId));
}

// A file's bytes read whole, not a character at a time: the library holds the whole archive.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

// Every folder and file under `folder`, each file with its bytes.
std::map<std::string, std::string> files_under(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    files[name] = entry.is_regular_file() ? bytes_of(entry.path()) : std::string("(not a file)");
  }
  return files;
}

class LanInstallRoad : public trust::TrustHarness {
 protected:
  void SetUp() override {
    TrustHarness::SetUp();
    archive_.set(lan().archive, std::string(test::msi::kReviewedLanEtag));
  }

  static const test::msi::ReviewedLanArchive& lan() { return test::msi::reviewed_lan_archive(); }
  static std::string offer_id() { return "msi-realtek:lan:" + lan().facts.inf_sha256; }

  // The reviewed archive downloaded into the library through the host, as its listing shows it.
  Result<MsiReceiptCheck> downloaded() {
    auto plan = downloads_.review_msi_driver_download(host(), offer_id());
    if (!plan) return fail(plan.error());
    auto result = downloads_.download_msi_driver(host(), plan->id, true);
    if (!result) return fail(result.error());
    auto listing = downloads_.list_msi_downloads(host());
    if (!listing) return fail(listing.error());
    if (listing->size() != 1) return fail("The library does not list the one download.");
    return listing->front();
  }

  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  test::msi::ArchiveServer archive_{server_};
  // The folder, clock and identifiers of the machine.
  test_support::SourceMachine source_machine_;
  test::FakeSourceHost host_{source_machine_.app_dir(), source_machine_.clock, source_machine_.uuids};
  test::FakeSourceHost& host() { return host_; }
  std::vector<std::string> preflight_requests_;
  std::string observed_ = "true";
  MsiDownloadServices download_services_{.network = &network_, .collect_inventory = []() -> Result<model::Inventory> {
                                           return test::msi::board_inventory();
                                         }};
  MsiDownloadOperations downloads_{download_services_};
  MsiLanInstallOperations installs_{
      MsiLanInstallServices{.network = &network_,
                            .collect_inventory = download_services_.collect_inventory,
                            .run_preflight = [this](std::string_view request) -> Result<std::string> {
                              preflight_requests_.emplace_back(request);
                              return preflight_answer(observed_);
                            },
                            .facts = &lan().facts}};
};

TEST_F(LanInstallRoad, TheArchiveOfTheReviewedProfileIsReviewedForItsOnboardDevice) {
  // The library's receipt of the reviewed archive.
  const StagedMsiPackage receipt{.offer_id = offer_id(),
                                 .title = "Realtek PCI-E Ethernet Driver",
                                 .version = "10.79.50.1003",
                                 .file_name = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21.zip",
                                 .size_bytes = kMsiLanArchiveBytes,
                                 .sha256 = lan().facts.archive_sha256,
                                 .catalog_signer = std::string(kMsiCatalogSigner),
                                 .inf_sha256 = lan().facts.inf_sha256,
                                 .catalog_sha256 = lan().facts.catalog_sha256,
                                 .verified_at = test::msi::kNow,
                                 .can_install = false,
                                 .verification_scope = std::string(kMsiVerificationScope)};
  const MsiLanReviewServices services{.network = network_,
                                      .clock = source_machine_.clock,
                                      .uuids = source_machine_.uuids,
                                      .run_preflight = [this](std::string_view request) -> Result<std::string> {
                                        preflight_requests_.emplace_back(request);
                                        return preflight_answer(observed_);
                                      },
                                      .facts = lan().facts};
  const auto plan = review_msi_lan_install(test::msi::board_inventory(), offer_id(), receipt, services);
  ASSERT_TRUE(plan) << plan.error().text;
  const MsiInstallReview& review = plan->review;
  EXPECT_EQ(review.offer_id, offer_id());
  EXPECT_EQ(review.version, "10.79.50.1003");
  EXPECT_EQ(review.archive_sha256, lan().facts.archive_sha256);
  EXPECT_EQ(review.archive_bytes, kMsiLanArchiveBytes);
  EXPECT_EQ(review.device, (model::DriverState{.device_id = std::string(test::msi::kLanDeviceId),
                                               .inf = "oem7.inf",
                                               .version = "10.60.0.0",
                                               .provider = "Realtek",
                                               .problem_code = 0}));
  EXPECT_EQ(review.hardware_ids, test::msi::lan_device().hardware_ids);
  EXPECT_EQ(review.compatible_ids, test::msi::lan_device().compatible_ids);
  EXPECT_EQ(review.files, msi_lan_package_files(lan().facts));
  EXPECT_EQ(review.dependency_graph.selected_section, "RTL8125BG.ndi.NT");
  EXPECT_EQ(review.dependency_graph.dependencies.size(), 11u);
  // The live evidence agrees with the reviewed device: only the two blockers that always stand.
  EXPECT_EQ(review.blockers, kStandingBlockers);
  EXPECT_FALSE(review.can_install);
  EXPECT_EQ(review.license_status, "unverified");
  EXPECT_EQ(review.expires_at, review.created_at + 600);
  EXPECT_EQ(preflight_requests_,
            std::vector<std::string>{R"({"deviceId":")" + json_text(test::msi::kLanDeviceId) + R"(","schema":1})"});
  EXPECT_EQ(plan->binding.size(), 64u);

  // The binding covers the evidence: an inspection that was not complete adds its blocker and binds differently.
  observed_ = "false";
  const auto partial = review_msi_lan_install(test::msi::board_inventory(), offer_id(), receipt, services);
  ASSERT_TRUE(partial) << partial.error().text;
  EXPECT_NE(partial->binding, plan->binding);
  EXPECT_EQ(partial->review.blockers.size(), kStandingBlockers.size() + 1);
  EXPECT_EQ(partial->review.blockers.back(),
            "Live service, device, registry and restore protection could not be fully inspected.");
}

TEST_F(LanInstallRoad, TheConfirmedInstallationEndsInTheRefusalAndChangesNothing) {
  const auto download = downloaded();
  ASSERT_TRUE(download) << download.error().text;
  const fs::path library = msi_library_folder(host());
  const auto machine_before = files_under(machine_.path());
  const auto library_before = files_under(library);

  const auto review = installs_.begin_msi_lan_install_review(host(), download->receipt.file_name);
  ASSERT_TRUE(review) << review.error().text;
  EXPECT_EQ(review->blockers, kStandingBlockers);
  EXPECT_FALSE(review->can_install);
  const std::size_t asked = server_.requests().size();

  // A stale identifier is refused without spending the review: the right one still reaches the refusal.
  const auto stale = installs_.install_msi_lan_package(host(), test::CountingUuids::nth(999), true);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text, kMsiInstallReviewUnavailableText);
  const auto installed = installs_.install_msi_lan_package(host(), review->id, true);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, kLabRefusal);
  EXPECT_EQ(host_.newest_activity(),
            "install|Installing the reviewed MSI LAN driver|" + std::string(kLabRefusal) + "|failed");
  EXPECT_EQ(host_.last_error, kLabRefusal);
  EXPECT_FALSE(host_.running());
  // The refusal spent the review.
  const auto again = installs_.install_msi_lan_package(host(), review->id, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kMsiInstallReviewUnavailableText);

  // No request went out after the review, the preflight ran once, and the machine and library are as they were.
  EXPECT_EQ(server_.requests().size(), asked);
  EXPECT_EQ(preflight_requests_.size(), 1u);
  EXPECT_EQ(files_under(machine_.path()), machine_before);
  EXPECT_EQ(files_under(library), library_before);
  const auto listing = downloads_.list_msi_downloads(host());
  ASSERT_TRUE(listing) << listing.error().text;
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_TRUE(listing->front().integrity_verified) << listing->front().message;
}

}  // namespace
}  // namespace quillet::vendors::msi
