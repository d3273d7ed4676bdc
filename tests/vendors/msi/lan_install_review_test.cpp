/*
 * Checks which machine, offer, device and receipt the MSI LAN review accepts before it reads the
 * archive over the network. A plan that passes the local checks goes on to resolve the archive's
 * host, where the network double records the name and refuses. The recorded names therefore tell
 * the outcomes apart, since both kinds of plan end in an error. The refusal cases each change one
 * thing in an accepted inventory and offer, and the receipt test calls the review with a receipt
 * instead of an offer.
 */
#include "vendors/msi/lan_install_review.h"

#include <gtest/gtest.h>

#include <functional>

#include "downloads/pinned_digest.h"
#include "vendors/msi/msi_board_source.h"

namespace quillet::vendors::msi {
namespace {

constexpr std::string_view kNoNetworkText = "This review reached the network.";
const std::string kOnboardId = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\4&1A2B3C4D&0&00E8";
// Used as the pinned archive digest, in the offer id and in the receipt, so the three agree until
// a test changes one of them.
const std::string kLanArchiveDigest(64, 'a');

// Every review that passes the local checks ends at the archive's metadata, which this refuses.
class NoNetwork final : public downloads::NetworkPolicy {
 public:
  Result<std::vector<platform::IpAddress>> resolve(const std::string& host) const override {
    // The name is recorded before the refusal, so a test can count the attempts. The method is
    // const, which is why the list is mutable.
    asked.push_back(host);
    return fail(kNoNetworkText);
  }
  bool may_contact(const platform::IpAddress&) const override { return false; }
  std::uint16_t connect_port() const override { return 443; }
  std::filesystem::path ca_file() const override { return {}; }
  std::chrono::milliseconds connect_timeout() const override { return std::chrono::milliseconds(1); }
  std::chrono::milliseconds request_timeout() const override { return std::chrono::milliseconds(1); }

  mutable std::vector<std::string> asked{};
};

class FixedClock final : public base::WallClock {
 public:
  std::uint64_t now_unix_seconds() override { return 1'700'000'000; }
};

class FixedUuids final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override { return std::string("0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21"); }
};

model::Inventory board_inventory() {
  // The accepted starting point. Build 26100 lies between 22630 and 26400, which are both refused
  // below, and the installed driver 10.68.507.2024 is older than the offered 10.79.50.1003, as 68
  // is below 79 in the second part.
  model::Inventory inventory;
  inventory.machine = {.manufacturer = "Micro-Star International Co., Ltd.",
                       .model = "MS-7E28",
                       .baseboard_product = "PRO B650M-B (MS-7E28)",
                       .baseboard_manufacturer = "Micro-Star International Co., Ltd.",
                       .os = "Microsoft Windows 11 Pro",
                       .build = 26100,
                       .architecture = "x64"};
  // The id must equal the one the offer names. Both hardware ids are needed: a case below drops
  // the second and expects the device to be refused.
  inventory.devices.push_back(
      model::Device{.id = kOnboardId,
                    .name = "Realtek Gaming 2.5GbE Family Controller",
                    .device_class = "Net",
                    .manufacturer = "Realtek",
                    .hardware_ids = {"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05", "PCI\\VEN_10EC&DEV_8125&REV_05"},
                    .compatible_ids = {},
                    .driver_version = "10.68.507.2024",
                    .driver_date = "2024-05-07",
                    .provider = "Realtek",
                    .inf = "oem42.inf",
                    .is_signed = true,
                    .present = true,
                    .problem_code = 0});
  return inventory;
}

// The INF and catalog digests come from the facts and the URL from the first row of the board
// package table, so the offer follows those values when they change. The version and the archive
// paths are literals and have to be kept in step with the reviewed profile by hand.
MsiDownloadReview lan_download(const MsiLanInstallFacts& facts) {
  const std::string directory(kMsiLanMemberDirectory);
  MsiDownloadReview review;
  review.id = "download-review";
  review.offer = {.id = "msi-realtek:lan:" + kLanArchiveDigest,
                  .title = "Realtek PCIe 2.5GbE LAN driver",
                  .package_url = std::string(msi_board_package_table().front().archive_url),
                  .archive_etag = "\"lan\"",
                  .archive_size = kMsiLanArchiveBytes,
                  .inf_name = "rt640x64.inf",
                  .inf_archive_path = directory + "/rt640x64.inf",
                  .inf_sha256 = facts.inf_sha256,
                  .catalog_name = "rt640x64.cat",
                  .catalog_archive_path = directory + "/rt640x64.cat",
                  .catalog_sha256 = facts.catalog_sha256,
                  .catalog_signer = "Microsoft Windows Hardware Compatibility Publisher",
                  .version = "10.79.50.1003",
                  .driver_date = "2024-06-10",
                  .device_ids = {kOnboardId},
                  .manufacturer_replacement = false,
                  .uses_compatible_id = false};
  return review;
}

class LanInstallReview : public ::testing::Test {
 protected:
  // Builds a fresh inventory and offer on each call and applies the change before planning, so
  // nothing one case alters reaches the next. network_ is different: it belongs to the fixture,
  // and its recorded names add up over the calls of one test.
  Result<MsiLanInstallPlan> plan(const std::function<void(model::Inventory&, MsiDownloadReview&)>& change) {
    model::Inventory inventory = board_inventory();
    MsiDownloadReview download = lan_download(facts_);
    change(inventory, download);
    return plan_msi_lan_install(inventory, download, services_);
  }

  NoNetwork network_{};
  FixedClock clock_{};
  FixedUuids uuids_{};
  MsiLanInstallFacts facts_{.archive_sha256 = kLanArchiveDigest,
                            .inf_sha256 = std::string(64, 'b'),
                            .catalog_sha256 = std::string(64, 'c'),
                            .driver_sha256 = std::string(64, 'd')};
  // Declared last because its initialiser reads the members above, and members are initialised in
  // declaration order. The planner works on network_ itself through this, otherwise the names it
  // asks for would not show up in network_.asked.
  MsiLanReviewServices services_{.network = network_,
                                 .clock = clock_,
                                 .uuids = uuids_,
                                 .run_preflight = [](std::string_view) -> Result<std::string> {
                                   // If the preflight came first and ended the plan, no host name
                                   // would be recorded and this text would be printed with the
                                   // failed check.
                                   return fail("The preflight ran before the archive was read.");
                                 },
                                 .facts = facts_};
};

TEST_F(LanInstallReview, ReadsTheArchiveOnlyForTheReviewedBoardOfferAndDevice) {
  // The empty change leaves the accepted pair as built. The plan still fails, because the lookup
  // is refused, so the proof that the local checks passed is the single recorded host name and not
  // the result.
  const auto reviewed = plan([](model::Inventory&, MsiDownloadReview&) {});
  ASSERT_FALSE(reviewed);
  EXPECT_EQ(network_.asked, std::vector<std::string>{"download.msi.com"}) << reviewed.error().text;
  // Build 26399 and the other spelling of the board still reach the archive.
  const auto insider = plan([](model::Inventory& inventory, MsiDownloadReview&) {
    // The values sit just inside the limits. Build 26399 is one below the refused 26400, and
    // driver 10.79.50.1002 is one below the offered 10.79.50.1003. The board is named without its
    // bracketed model and its maker without the final full stop.
    inventory.machine.build = 26399;
    inventory.machine.baseboard_product = "PRO B650M-B";
    inventory.machine.baseboard_manufacturer = "Micro-Star International Co., Ltd";
    inventory.devices[0].driver_version = "10.79.50.1002";
  });
  ASSERT_FALSE(insider);
  // Two names, because the lookup of the first plan is still in the list.
  EXPECT_EQ(network_.asked.size(), 2u) << insider.error().text;
}

TEST_F(LanInstallReview, RefusesEveryOtherMachineOfferOrDeviceBeforeReadingTheArchive) {
  // Each of these texts covers several conditions, so a case proves that the machine, offer or
  // device group refused, not which condition in it did. When a condition is added, give it a case
  // that breaks nothing else.
  constexpr std::string_view kMachine =
      "This native MSI LAN profile requires the verified PRO B650M-B board on supported Windows 11 x64.";
  constexpr std::string_view kOffer = "The MSI LAN source no longer matches the reviewed exact package/profile.";
  constexpr std::string_view kDevice =
      "MSI LAN installation requires the exact onboard REV_05 device with a healthy, signed, older recoverable "
      "Realtek OEM driver.";
  using Change = std::function<void(model::Inventory&, MsiDownloadReview&)>;
  // The version cases show that the installed driver must be strictly older: 10.79.50.1003 equals
  // the offer, and 10.80 is newer at its second part, 80 against 79, although it has only two
  // parts. The hardware id list is tested from both sides: resize grows it from 2 to 65 entries
  // with the two real ids still in front, and pop_back leaves 1. An unknown signature state is
  // refused too.
  const struct {
    Change change;
    // Also fixes which check answers. A device id repeated in the offer is an offer mismatch, one
    // containing a tab is an invalid identity, and a device listed twice in the inventory is
    // ambiguous.
    std::string_view expected;
  } cases[] = {
      {[](auto& inventory, auto&) { inventory.machine.build = 26400; }, kMachine},
      {[](auto& inventory, auto&) { inventory.machine.build = 22630; }, kMachine},
      {[](auto& inventory, auto&) { inventory.machine.os = "Windows 11 SERVER Datacenter"; }, kMachine},
      {[](auto& inventory, auto&) { inventory.machine.baseboard_product = "PRO B650M-B "; }, kMachine},
      {[](auto& inventory, auto&) { inventory.machine.architecture = "arm64"; }, kMachine},
      {[](auto&, auto& download) { download.offer.version = "10.79.50.1004"; }, kOffer},
      {[](auto&, auto& download) { download.offer.manufacturer_replacement = true; }, kOffer},
      {[](auto&, auto& download) { download.offer.inf_archive_path = "WIN10/64/rt640x64.inf"; }, kOffer},
      {[](auto&, auto& download) { download.offer.device_ids.push_back(kOnboardId); }, kOffer},
      {[](auto&, auto& download) { download.offer.id = "msi-realtek:audio:" + kLanArchiveDigest; }, kOffer},
      {[](auto&, auto& download) { download.offer.device_ids = {"PCI\\VEN_10EC\tDEV"}; },
       "Invalid MSI device identity"},
      {[](auto& inventory, auto&) { inventory.devices.push_back(inventory.devices[0]); },
       "The selected MSI device is missing or ambiguous"},
      {[](auto& inventory, auto&) { inventory.devices[0].driver_version = "10.79.50.1003"; }, kDevice},
      {[](auto& inventory, auto&) { inventory.devices[0].driver_version = "10.80"; }, kDevice},
      {[](auto& inventory, auto&) { inventory.devices[0].hardware_ids.resize(65, "PCI\\VEN_10EC&DEV_8125"); }, kDevice},
      {[](auto& inventory, auto&) { inventory.devices[0].is_signed = std::nullopt; }, kDevice},
      {[](auto& inventory, auto&) { inventory.devices[0].inf = "rt640x64.inf"; }, kDevice},
      {[](auto& inventory, auto&) { inventory.devices[0].provider = "Intel"; }, kDevice},
      {[](auto& inventory, auto&) { inventory.devices[0].hardware_ids.pop_back(); }, kDevice},
  };
  for (const auto& test_case : cases) {
    const auto reviewed = plan(test_case.change);
    ASSERT_FALSE(reviewed) << test_case.expected;
    EXPECT_EQ(reviewed.error().text, test_case.expected);
  }
  // Checked once after the loop, because the list is never cleared: a lookup made by any case
  // would still be in it.
  EXPECT_TRUE(network_.asked.empty());
}

TEST_F(LanInstallReview, AcceptsOnlyTheReceiptOfTheReviewedArchive) {
  // Agrees with the pinned facts and with the offer id asked for; the loops below break one
  // agreement at a time.
  const StagedMsiPackage receipt{.offer_id = "msi-realtek:lan:" + kLanArchiveDigest,
                                 .title = "Realtek PCIe 2.5GbE LAN driver",
                                 .version = "10.79.50.1003",
                                 .file_name = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21.zip",
                                 .size_bytes = kMsiLanArchiveBytes,
                                 .sha256 = kLanArchiveDigest,
                                 .catalog_signer = "Microsoft Windows Hardware Compatibility Publisher",
                                 .inf_sha256 = facts_.inf_sha256,
                                 .catalog_sha256 = facts_.catalog_sha256,
                                 .verified_at = 1'700'000'000,
                                 .can_install = false,
                                 .verification_scope = std::string(kMsiVerificationScope)};
  const model::Inventory inventory = board_inventory();
  // Each pair holds a receipt and the offer id to ask for. The first leaves the receipt whole and
  // asks for another offer. The second asks for the right offer with a copy whose archive digest
  // is 64 times 'e' where 64 times 'a' is pinned.
  for (const auto& [changed, key] : {std::pair{receipt, std::string("msi-realtek:lan:") + std::string(64, 'f')},
                                     std::pair{[&] {
                                                 StagedMsiPackage other = receipt;
                                                 other.sha256 = std::string(64, 'e');
                                                 return other;
                                               }(),
                                               receipt.offer_id}}) {
    EXPECT_EQ(review_msi_lan_install(inventory, key, changed, services_).error().text,
              "Download and authenticate the exact supported MSI LAN archive first.");
  }
  // A build whose reviewed digests are unknown says so, as every source does, and blames no step.
  for (std::string MsiLanInstallFacts::*pinned :
       {&MsiLanInstallFacts::archive_sha256, &MsiLanInstallFacts::inf_sha256, &MsiLanInstallFacts::catalog_sha256}) {
    MsiLanInstallFacts unknown = facts_;
    // One digest is replaced per pass, so each of the three must be enough for the refusal. In the
    // archive pass the receipt no longer matches the pinned digest either, yet the unknown digest
    // has to be reported, not the advice to download first.
    unknown.*pinned = std::string(64, '0');
    // Built after the digest is replaced, so the review sees the changed facts.
    const MsiLanReviewServices services{.network = network_,
                                        .clock = clock_,
                                        .uuids = uuids_,
                                        .run_preflight = services_.run_preflight,
                                        .facts = unknown};
    const auto refused = review_msi_lan_install(inventory, receipt.offer_id, receipt, services);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, downloads::kUnknownPinnedDigestText);
  }
  EXPECT_TRUE(network_.asked.empty());
}

}  // namespace
}  // namespace quillet::vendors::msi
