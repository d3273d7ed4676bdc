/*
 * Checks how an inventory, a search result and vendor offers are turned into coverage counters and
 * a list of gaps. The tests build small devices, offers and source rows, and a local wrapper turns
 * the optional chipset and board answers into the list the classifier takes. services() supplies
 * the product's own source descriptions, with the NVIDIA one replaced so that audio offers can be
 * recognised by plain ids. The gaps are compared as whole lists, so their order and their device
 * counts matter as well as their reasons.
 */
#include "app/source_registrations.h"

#include <gtest/gtest.h>

#include "vendors/amd/amd_coverage.h"
#include "vendors/intel/intel_coverage.h"
#include "vendors/msi/msi_coverage.h"
#include "vendors/nvidia/nvidia_coverage.h"
#include "vendors/oem/oem_coverage.h"

namespace quillet::candidates {
namespace {

using model::CoverageIssue;
using model::CoverageIssueReason;

// The product's descriptions in their order, with the audio components told apart by their ids.
std::vector<SourceCoverage> services() {
  auto sources = app::product_source_coverage();
  // The count guards the fixed position used below: a source added or moved must be noticed here,
  // or the replacement could overwrite another source's description.
  EXPECT_EQ(sources.size(), 7u);
  // The NVIDIA lookup's comes right after the signed catalog's.
  sources.at(1) = vendors::nvidia::nvidia_coverage(
      {.is_virtual_audio = [](const model::VendorUpdateOffer& offer) { return offer.id == "virtual-audio"; },
       .is_hd_audio = [](const model::VendorUpdateOffer& offer) { return offer.id == "hd-audio"; }});
  return sources;
}

// What the chipset check would report. The ids it examined cover a device only when
// package_identified is also true.
struct AmdChipsetCoverageInput {
  std::vector<model::SourceStatus> statuses{};
  std::vector<std::string> examined_device_ids{};
  bool package_identified = false;
};

// The same for the board check, which has no package flag: its rows and examined ids decide alone.
struct MsiCoverageInput {
  std::vector<model::SourceStatus> statuses{};
  std::vector<std::string> examined_device_ids{};
};

// The coverage with the chipset and board checks' answers, when they answered.
model::InventoryCoverage classify_candidate_source(const model::Inventory& inventory, const model::UpdateSearch& search,
                                                   std::span<const model::VendorUpdateOffer> offers,
                                                   const std::optional<AmdChipsetCoverageInput>& amd_chipset,
                                                   const std::optional<MsiCoverageInput>& msi,
                                                   const std::vector<SourceCoverage>& sources) {
  // An absent input adds no answer at all, which differs from an answer whose lists are empty.
  std::vector<CoverageAnswer> answers;
  if (amd_chipset) {
    answers.push_back({.source_id = "amd-chipset-official",
                       .statuses = amd_chipset->statuses,
                       .examined_device_ids = amd_chipset->examined_device_ids,
                       .package_identified = amd_chipset->package_identified});
  }
  if (msi) {
    answers.push_back({.source_id = "msi-realtek-official",
                       .statuses = msi->statuses,
                       .examined_device_ids = msi->examined_device_ids});
  }
  // The qualified name reaches the function under test, which is declared directly in candidates,
  // and not this wrapper of the same name in the unnamed namespace.
  return candidates::classify_candidate_source(inventory, search, offers, answers, sources);
}

// The device counts as present unless a test clears the flag, and it has no driver version,
// provider or INF until a test sets them.
model::Device coverage_device(std::string id, std::string device_class, std::string hardware_id) {
  model::Device d;
  d.id = std::move(id);
  d.device_class = std::move(device_class);
  d.hardware_ids = {std::move(hardware_id)};
  return d;
}

// The offer names a single device and has an empty id, so the audio predicates in services() don't
// match it until a test sets one.
model::VendorUpdateOffer coverage_offer(std::string vendor, std::string channel, std::string status,
                                        std::string device_id) {
  model::VendorUpdateOffer o;
  o.vendor = std::move(vendor);
  o.channel = std::move(channel);
  o.version_status = std::move(status);
  o.device_ids = {std::move(device_id)};
  return o;
}

// Both the signed catalog and a manufacturer's deployment source have answered, so neither adds a
// gap, and tests that use these rows see only the gaps they are about.
const std::vector<model::SourceStatus> kCheckedSources{{"manufacturer-catalog", "", "checked", "", 0},
                                                       {"dell-deployment", "", "checked", "", 0}};

TEST(Coverage, CountersOverPresentDevices) {
  model::Inventory inventory;
  inventory.scanned_at = 42;
  auto nvidia = coverage_device("PCI\\GPU", "Display", "pci\\ven_10de&dev_2684");
  nvidia.driver_version = "31.0";
  nvidia.inf = " oem12.inf";
  // The same identifier as the device before it but for letter case, so the two must count as one.
  auto twin = coverage_device("pci\\gpu", "Display", "PCI\\VEN_10DE&DEV_2684");
  twin.driver_version = "   ";
  twin.inf = "OEM12.INF";
  auto other = coverage_device("USB\\X", "USB", "USB\\VID_1");
  other.inf = "OEM12.INF";
  auto absent = coverage_device("PCI\\GONE", "Display", "PCI\\VEN_1002&DEV_1");
  absent.present = false;
  // Present, but no device of the PC: counted nowhere, in whatever case Windows writes it.
  const auto root = coverage_device("htree\\root\\0", "System", "");
  inventory.devices = {nvidia, twin, other, absent, root};
  model::UpdateSearch search;
  search.sources = kCheckedSources;
  search.updates.resize(2);
  // The first update matches the USB device despite its lower case, and also names a device that
  // is absent. The second names no device.
  search.updates[0].device_ids = {"usb\\x", "PCI\\GONE"};
  const std::vector<model::VendorUpdateOffer> offers{coverage_offer("NVIDIA", "gameReady", "same", "PCI\\GPU")};

  const auto coverage = classify_candidate_source(inventory, search, offers, std::nullopt, std::nullopt, services());
  EXPECT_EQ(coverage.observed_at, 42u);
  EXPECT_EQ(coverage.present_devices, 2u);
  // The later of the two equal identifiers remains: its version is only spaces.
  EXPECT_EQ(coverage.devices_with_driver_version, 0u);
  // The remaining display entry and the USB device name the same INF, which makes one package for
  // two devices.
  EXPECT_EQ(coverage.distinct_driver_packages, 1u);
  // Updates are counted whether or not they name a device, hence two here but only one device with
  // candidates.
  EXPECT_EQ(coverage.candidate_updates, 2u);
  EXPECT_EQ(coverage.devices_with_candidates, 1u);
  EXPECT_EQ(coverage.devices_without_candidates, 1u);
  EXPECT_EQ(coverage.devices_with_vendor_version_check, 1u);
  EXPECT_EQ(coverage.devices_without_vendor_version_check, 1u);
  EXPECT_EQ(coverage.nvidia_same_version_devices, 1u);
  // The offer covers the display device, so the USB device is the one left in the gap for other
  // hardware.
  EXPECT_EQ(coverage.gaps, (std::vector<CoverageIssue>{
                               {std::string(model::coverage_gap::kDirectOther), CoverageIssueReason::Unsupported, 1}}));
}

// Gaps that belong to a source as a whole. With no rows both sources are not configured; an error
// in one deployment row outweighs a checked one beside it; and a catalog row that is not
// configured outweighs a checked one.
TEST(Coverage, SourceStatusGaps) {
  struct Case {
    std::vector<model::SourceStatus> sources;
    std::vector<CoverageIssue> gaps;
  };
  // These gaps carry no device count, because they don't depend on which devices are present.
  const auto gap = [](std::string id, CoverageIssueReason reason) {
    return CoverageIssue{std::move(id), reason, std::nullopt};
  };
  const std::vector<Case> cases{
      {{},
       {gap(std::string(model::coverage_gap::kSignedCatalog), CoverageIssueReason::NotConfigured),
        gap(std::string(vendors::oem::kOemCoverageGap), CoverageIssueReason::NotConfigured)}},
      {{{"manufacturer-catalog", "", "unsupported", "", 0},
        {"hp-deployment", "", "error", "", 0},
        {"oem-deployment", "", "checked", "", 0}},
       {gap(std::string(model::coverage_gap::kSignedCatalog), CoverageIssueReason::Unsupported),
        gap(std::string(vendors::oem::kOemCoverageGap), CoverageIssueReason::SourceError)}},
      {{{"manufacturer-catalog", "", "not-configured", "", 0},
        {"manufacturer-catalog", "", "checked", "", 0},
        {"lenovo-deployment", "", "checked", "", 0}},
       {gap(std::string(model::coverage_gap::kSignedCatalog), CoverageIssueReason::NotConfigured)}},
  };
  // The only device is an absent AMD display adapter. Were it counted, an AMD gap would show up in
  // the lists, as the next test shows for a present one.
  model::Inventory absent_only;
  absent_only.devices = {coverage_device("PCI\\A", "Display", "PCI\\VEN_1002&DEV_1")};
  absent_only.devices[0].present = false;
  for (const Case& c : cases) {
    model::UpdateSearch search;
    search.sources = c.sources;
    const auto coverage = classify_candidate_source(absent_only, search, {}, std::nullopt, std::nullopt, services());
    EXPECT_EQ(coverage.present_devices, 0u);
    EXPECT_EQ(coverage.gaps, c.gaps);
  }
}

// One AMD and one Intel display device, whose gaps depend on the vendor's status rows and on the
// Intel offer. An offer marked newer covers the Intel device, while one marked missing does not.
// With no row from the vendor the reason is Unsupported, and an error among several AMD rows gives
// SourceError.
TEST(Coverage, DirectVendorGaps) {
  model::Inventory inventory;
  inventory.devices = {coverage_device("AMD", "display", "PCI\\VEN_1002&DEV_744C"),
                       coverage_device("INTEL", "Display", "PCI\\VEN_8086&DEV_A7A0")};
  struct Case {
    const char* name;
    std::vector<model::SourceStatus> extra;
    std::string intel_status;
    std::vector<CoverageIssue> gaps;
  };
  const std::vector<Case> cases{
      {"one partial amd entry",
       {{"amd-graphics-official", "", "partial", "", 0}},
       "newer",
       {{std::string(vendors::amd::kAmdCoverageGap), CoverageIssueReason::VersionUnresolved, 1}}},
      {"two amd entries, one error",
       {{"amd-graphics-official", "", "checked", "", 0},
        {"amd-graphics-official", "", "error", "", 0},
        {"intel-official", "", "partial", "", 0}},
       "missing",
       {{std::string(vendors::amd::kAmdCoverageGap), CoverageIssueReason::SourceError, 1},
        {std::string(vendors::intel::kIntelCoverageGap), CoverageIssueReason::SourceError, 1}}},
      {"no amd entry",
       {},
       "missing",
       {{std::string(vendors::amd::kAmdCoverageGap), CoverageIssueReason::Unsupported, 1},
        {std::string(vendors::intel::kIntelCoverageGap), CoverageIssueReason::Unsupported, 1}}},
  };
  for (const Case& c : cases) {
    model::UpdateSearch search;
    search.sources = kCheckedSources;
    search.sources.insert(search.sources.end(), c.extra.begin(), c.extra.end());
    // The offer's id is lower case and the device's is upper case. In the first case it still
    // covers the Intel device and leaves only the AMD gap.
    const std::vector<model::VendorUpdateOffer> offers{coverage_offer("Intel", "intelDsa", c.intel_status, "intel")};
    EXPECT_EQ(classify_candidate_source(inventory, search, offers, std::nullopt, std::nullopt, services()).gaps, c.gaps)
        << c.name;
  }
}

// Three devices from different vendors, each of which only its own check can cover: a signed AMD
// chipset device, a Realtek network device and an NVIDIA audio device.
TEST(Coverage, ChipsetRealtekAndAudioChecksCoverDevices) {
  model::Inventory inventory;
  auto chipset = coverage_device("ACPI\\AMDI0030\\0", "System", "ACPI\\AMDI0030");
  chipset.provider = "Advanced Micro Devices, Inc.";
  chipset.driver_version = "5.2.0.0";
  chipset.is_signed = true;
  auto lan = coverage_device("PCI\\LAN", "Net", "PCI\\VEN_10EC&DEV_8125");
  lan.provider = "realtek";
  lan.driver_version = "10.60.0.0";
  auto audio = coverage_device("HDAUDIO\\NV", "MEDIA", "HDAUDIO\\FUNC_01&VEN_10DE");
  audio.driver_version = "1.4.0.0";
  inventory.devices = {chipset, lan, audio};
  model::UpdateSearch search;
  search.sources = kCheckedSources;
  // Turns the first gap's device count into the number of covered devices. If the chipset check
  // covers one of three, the gap says 2 and the result is 3 - 2 = 1. No gap at all means that all
  // three are covered.
  const auto covered_others = [&](std::optional<AmdChipsetCoverageInput> amd, std::optional<MsiCoverageInput> msi,
                                  std::vector<model::VendorUpdateOffer> offers) {
    const auto gaps = classify_candidate_source(inventory, search, offers, amd, msi, services()).gaps;
    return gaps.empty() ? 3 : 3 - static_cast<int>(*gaps.at(0).affected_devices);
  };
  const AmdChipsetCoverageInput amd{{{"amd-chipset-official", "", "checked", "", 0}}, {"acpi\\amdi0030\\0"}, true};
  // Same rows and same examined device, but the package was not identified, so nothing is covered.
  auto amd_unidentified = amd;
  amd_unidentified.package_identified = false;
  const MsiCoverageInput msi{{{"msi-realtek-official-lan", "", "checked", "", 0}}, {"PCI\\LAN"}};
  // The same status row twice is ambiguous and covers nothing, although both copies say checked.
  auto msi_twice = msi;
  msi_twice.statuses.push_back(msi.statuses[0]);
  auto hd_audio = coverage_offer("NVIDIA", "", "older", "HDAUDIO\\NV");
  // The id that the replaced predicate in services() takes for HD audio.
  hd_audio.id = "hd-audio";
  hd_audio.installed_version = "1.4.0.0";
  auto hd_audio_other_version = hd_audio;
  hd_audio_other_version.installed_version = "1.4.0.1";

  EXPECT_EQ(covered_others(std::nullopt, std::nullopt, {}), 0);
  EXPECT_EQ(covered_others(amd, std::nullopt, {}), 1);
  EXPECT_EQ(covered_others(amd_unidentified, std::nullopt, {}), 0);
  EXPECT_EQ(covered_others(std::nullopt, msi, {}), 1);
  EXPECT_EQ(covered_others(std::nullopt, msi_twice, {}), 0);
  EXPECT_EQ(covered_others(std::nullopt, std::nullopt, {hd_audio}), 1);
  EXPECT_EQ(covered_others(std::nullopt, std::nullopt, {hd_audio_other_version}), 0);
  // The checks add up: one device each, three together, and the gap list is empty.
  EXPECT_EQ(covered_others(amd, msi, {hd_audio}), 3);
}

}  // namespace
}  // namespace quillet::candidates
