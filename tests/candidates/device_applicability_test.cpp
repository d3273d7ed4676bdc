/*
 * Checks how a catalog candidate is judged against each device of an inventory, with one status
 * per device as the result. Several rules can fail at once and the first in order decides, so many
 * cases break two rules on purpose and expect the status of the earlier one. A newer driver that
 * passes them all is the baseline, which the cases then alter. Separate tests cover the stricter
 * gate for one Intel device model, matches through compatible IDs, and evaluation of selected
 * inventory positions.
 */
#include "candidates/device_applicability.h"

#include <gtest/gtest.h>

#include "candidates/text_rules.h"
#include "json/record.h"

namespace quillet::candidates {
namespace {

// A stand-in for the catalog client's architecture test, simple enough to read at a glance.
ApplicabilityServices applicability_services() {
  ApplicabilityServices s;
  // Both sides are normalized, so the x64 of candidate() overlaps the AMD64 that relation() uses
  // by default.
  s.catalog_architectures_overlap = [](std::string_view candidate, std::string_view machine) {
    return normalize_architecture(candidate) == normalize_architecture(machine);
  };
  return s;
}

// The empty hardware ID and the spaces around Net are deliberate: blank IDs must not show up as
// matches, and the class must be trimmed before it is compared.
model::CandidateMetadata candidate() {
  model::CandidateMetadata c;
  c.architecture = "x64";
  c.hardware_ids = {"PCI\\VEN_10EC&DEV_8125", ""};
  c.provider = "Realtek";
  c.version = "10.70.0.0";
  c.driver_class = " Net ";
  return c;
}

model::Device applicability_device() {
  model::Device d;
  d.id = "PCI\\VEN_10EC&DEV_8125\\1";
  d.name = "Ethernet";
  d.device_class = "Net";
  d.hardware_ids = {"pci\\ven_10ec&dev_8125", "PCI\\VEN_10EC&DEV_8125"};
  d.driver_version = "10.60.0.0";
  d.provider = "Realtek";
  return d;
}

// Judges one device alone, so row 0 is always its row. A result without rows would make at() throw
// and fail the test.
VersionRelation relation(const model::CandidateMetadata& c, const model::Device& d, std::string arch = "AMD64") {
  model::Inventory inventory;
  inventory.machine.architecture = std::move(arch);
  inventory.devices = {d};
  return evaluate_catalog_device_applicability(inventory, c, applicability_services()).rows.at(0).status;
}

TEST(DeviceApplicability, RowOfAnExactMatch) {
  model::Inventory inventory;
  inventory.machine.architecture = "x64";
  inventory.devices = {applicability_device()};
  const auto result = evaluate_catalog_device_applicability(inventory, candidate(), applicability_services());
  const DeviceApplicability& row = result.rows.at(0);
  EXPECT_EQ(row.exact_hardware_ids, (std::vector<std::string>{"PCI\\VEN_10EC&DEV_8125"}));
  EXPECT_TRUE(row.class_matches);
  EXPECT_EQ(row.provider_matches, true);
  EXPECT_EQ(row.status, VersionRelation::Newer);
  EXPECT_EQ(result.candidate_version, (DriverVersion{10, 70, 0, 0}));
  // Pins the key names, their order and the dotted version text, so renaming or reordering a field
  // of the row fails here.
  EXPECT_EQ(
      json::write(row),
      R"({"deviceId":"PCI\\VEN_10EC&DEV_8125\\1","name":"Ethernet","exactHardwareIds":["PCI\\VEN_10EC&DEV_8125"],)"
      R"("compatibleModelIds":[],"classMatches":true,"classReviewRequired":false,"installedVersion":"10.60.0.0",)"
      R"("candidateVersion":"10.70.0.0","installedProvider":"Realtek","candidateProvider":"Realtek",)"
      R"("providerMatches":true,"status":"newer"})");
}

// Each case breaks the rule of one step; the status shows which rule decided first.
TEST(DeviceApplicability, RuleOrder) {
  struct Case {
    const char* name;
    void (*change)(model::CandidateMetadata&, model::Device&);
    VersionRelation status;
  };
  using R = VersionRelation;
  // Problem 10 is added to the absent, arm64, empty class and other class cases because it has a
  // status of its own, UnsupportedProblem. Seeing the other status proves that those rules run
  // before the problem check. The version cases show that exactly four parts are needed on both
  // sides: 10.70 and 10.60.0.0.1 both end as UnknownVersion.
  const std::vector<Case> cases{
      {"newer", [](auto&, auto&) {}, R::Newer},
      {"swapped versions",
       [](auto& c, auto& d) {
         c.version = "10.60.0.0";
         d.driver_version = "10.70.0.0";
       },
       R::CurrentOrOlder},
      {"equal versions", [](auto& c, auto&) { c.version = "10.60.0.0"; }, R::CurrentOrOlder},
      {"five-part installed", [](auto&, auto& d) { d.driver_version = "10.60.0.0.1"; }, R::UnknownVersion},
      {"no installed version", [](auto&, auto& d) { d.driver_version.reset(); }, R::UnknownVersion},
      {"candidate version unparsed", [](auto& c, auto&) { c.version = "10.70"; }, R::UnknownVersion},
      {"absent",
       [](auto&, auto& d) {
         d.present = false;
         d.problem_code = 10;
       },
       R::NotPresent},
      {"no shared id", [](auto& c, auto&) { c.hardware_ids = {"PCI\\VEN_10EC&DEV_8168"}; }, R::NotMatched},
      {"arm64 only",
       [](auto& c, auto& d) {
         c.architecture = "arm64";
         d.problem_code = 10;
       },
       R::ArchitectureMismatch},
      {"empty class",
       [](auto& c, auto& d) {
         c.driver_class = "";
         d.problem_code = 10;
       },
       R::UnsupportedClass},
      {"firmware device",
       [](auto& c, auto& d) {
         // The two classes also differ, yet the result is UnsupportedClass: a firmware device is
         // ruled out before the classes are compared.
         c.driver_class = "OtherHardware";
         d.device_class = "Firmware";
       },
       R::UnsupportedClass},
      {"other class",
       [](auto& c, auto& d) {
         c.driver_class = "Display";
         d.problem_code = 10;
       },
       R::ClassMismatch},
      {"networking on net", [](auto& c, auto&) { c.driver_class = "Networking"; }, R::Newer},
      {"problem 10", [](auto&, auto& d) { d.problem_code = 10; }, R::UnsupportedProblem},
      {"problem 28 driverless",
       [](auto&, auto& d) {
         // Without a version or a provider the later rules would answer UnknownVersion or
         // UnknownComparison, so Missing has to be decided ahead of both.
         d.problem_code = 28;
         d.driver_version.reset();
         d.provider.reset();
       },
       R::Missing},
      {"other provider", [](auto& c, auto&) { c.provider = "Microsoft"; }, R::ProviderReplacement},
      {"no provider", [](auto&, auto& d) { d.provider.reset(); }, R::UnknownComparison},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case keep one change from leaking into the next.
    auto metadata = candidate();
    auto d = applicability_device();
    c.change(metadata, d);
    EXPECT_EQ(relation(metadata, d), c.status) << c.name;
  }
}

// An Intel NPU model decides before the general rules: each case also breaks a
// later rule whose status would show if the gate were skipped or misordered.
TEST(DeviceApplicability, IntelNpuGate) {
  struct Case {
    const char* name;
    void (*change)(model::Machine&, model::CandidateMetadata&, model::Device&);
    VersionRelation status;
  };
  using R = VersionRelation;
  // The baseline is build 22631, which is Windows 11 23H2. It meets the 22H2 and later of the
  // products text, but not the 24H2 and later used in one of the cases below.
  const std::vector<Case> cases{
      {"applies", [](auto&, auto&, auto&) {}, R::Newer},
      {"provider in other case", [](auto&, auto& c, auto&) { c.provider = "INTEL CORPORATION"; }, R::Newer},
      {"absent with other provider",
       [](auto&, auto& c, auto& d) {
         // The foreign provider alone would give UnknownComparison, so presence is checked first.
         d.present = false;
         c.provider = "Contoso";
       },
       R::NotPresent},
      {"other provider though versions compare",
       [](auto&, auto& c, auto& d) {
         // Candidate and device agree on Contoso and the version is newer, so the general rules
         // would answer Newer. The gate still refuses because the provider is not Intel.
         c.provider = "Contoso";
         d.provider = "Contoso";
       },
       R::UnknownComparison},
      {"system candidate for arm64",
       [](auto&, auto& c, auto&) {
         // The arm64 package would fail on architecture under the general rules; the class check
         // of the gate comes first.
         c.driver_class = "System";
         c.architecture = "arm64";
       },
       R::ClassMismatch},
      {"system device under other hardware",
       [](auto&, auto& c, auto& d) {
         c.driver_class = "OtherHardware";
         d.device_class = "System";
       },
       R::ClassMismatch},
      {"unknown device without driver",
       [](auto&, auto&, auto& d) {
         // Class Other is accepted for a device that has no driver and reports problem 28, so the
         // result is Missing and not a class mismatch.
         d.device_class = "Other";
         d.problem_code = 28;
         d.driver_version.reset();
       },
       R::Missing},
      {"release not reached with a problem",
       [](auto&, auto& c, auto& d) {
         // Problem 10 would give UnsupportedProblem, so the Windows release has to be checked
         // before the problem code.
         c.products = "Windows 11 Client, version 24H2 and later, Servicing Drivers";
         d.problem_code = 10;
       },
       R::TargetMismatch},
      {"Windows 10",
       [](auto& m, auto&, auto&) {
         m.os = "Microsoft Windows 10 Pro";
         m.build = 19045;
       },
       R::TargetMismatch},
      {"neighbouring model is no NPU",
       [](auto& m, auto& c, auto& d) {
         // Device 7D1E differs from 7D1D by one digit and lies outside the gate, so the Windows 10
         // name that would otherwise give TargetMismatch has no effect.
         m.os = "Microsoft Windows 10 Pro";
         c.hardware_ids = {"PCI\\VEN_8086&DEV_7D1E&SUBSYS_0CE21028"};
         d.hardware_ids = {"PCI\\VEN_8086&DEV_7D1E&SUBSYS_0CE21028&REV_04", "PCI\\VEN_8086&DEV_7D1E&SUBSYS_0CE21028"};
       },
       R::Newer},
  };
  for (const Case& c : cases) {
    model::Inventory inventory;
    inventory.machine.os = "Microsoft Windows 11 Pro";
    inventory.machine.build = 22631;
    inventory.machine.architecture = "AMD64";
    model::CandidateMetadata npu = candidate();
    npu.hardware_ids = {"PCI\\VEN_8086&DEV_7D1D&SUBSYS_0CE21028"};
    npu.driver_class = "ComputeAccelerator";
    npu.provider = "Intel Corporation";
    npu.version = "32.0.100.3714";
    npu.products = "Windows 11 Client, version 22H2 and later, Servicing Drivers";
    model::Device d = applicability_device();
    // The candidate lists the ID without a revision, so the exact match comes from the second
    // entry here. The versions differ in the last part alone, 3714 against 3104.
    d.hardware_ids = {"PCI\\VEN_8086&DEV_7D1D&SUBSYS_0CE21028&REV_04", "PCI\\VEN_8086&DEV_7D1D&SUBSYS_0CE21028"};
    d.device_class = "ComputeAccelerator";
    d.provider = "Intel Corporation";
    d.driver_version = "32.0.100.3104";
    // The device is copied into the inventory on the next line, so the change has to be made
    // before that. The machine is altered in place.
    c.change(inventory.machine, npu, d);
    inventory.devices = {d};
    EXPECT_EQ(evaluate_catalog_device_applicability(inventory, npu, applicability_services()).rows.at(0).status,
              c.status)
        << c.name;
  }
}

TEST(DeviceApplicability, CompatibleModelIds) {
  auto d = applicability_device();
  // The longer hardware ID does not equal the candidate's, which leaves the compatible ID as the
  // one link between them. Such a link is weaker than an exact match: the status asks for a review
  // although the version is newer.
  d.hardware_ids = {"PCI\\VEN_10EC&DEV_8125&SUBSYS_81251043&REV_05"};
  d.compatible_ids = {"PCI\\VEN_10EC&DEV_8125", "PCI\\CC_0200"};
  model::Inventory inventory;
  inventory.machine.architecture = "AMD64";
  inventory.devices = {d};
  const auto row = evaluate_catalog_device_applicability(inventory, candidate(), applicability_services()).rows.at(0);
  EXPECT_EQ(row.status, VersionRelation::NativeReviewRequired);
  EXPECT_EQ(row.compatible_model_ids, (std::vector<std::string>{"PCI\\VEN_10EC&DEV_8125"}));
  // A compatible ID counts only while the architectures overlap. For x86 it is dropped, so the
  // result is NotMatched and not ArchitectureMismatch.
  EXPECT_EQ(relation(candidate(), d, "x86"), VersionRelation::NotMatched);
  // A device Windows found no driver for lists no class of its own.
  d.device_class = "Other";
  d.problem_code = 28;
  d.driver_version.reset();
  EXPECT_EQ(relation(candidate(), d), VersionRelation::Missing);
}

TEST(DeviceApplicability, MapsListedPositionsAndRefusesOthers) {
  model::Inventory inventory;
  inventory.machine.architecture = "x64";
  inventory.devices = {applicability_device(), applicability_device(), applicability_device()};
  inventory.devices[2].present = false;
  const auto metadata = candidate();
  const CandidateFacts facts = derive_candidate_facts(metadata, inventory.machine, applicability_services());
  // Positions are given as 2, 0 but rows come back in inventory order: the absent device at
  // position 2 ends up second. Callers must not pair rows with their own list by index.
  const auto rows = map_device_applicability(facts, inventory, {2, 0});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).status, VersionRelation::Newer);
  EXPECT_EQ(rows->at(1).status, VersionRelation::NotPresent);
  // Three devices make 2 the last valid position. One bad position fails the whole call, even
  // though 0 is valid.
  EXPECT_EQ(map_device_applicability(facts, inventory, {0, 3}).error().text, kDevicePositionOutOfRangeText);
}

TEST(DeviceApplicability, ArchitectureNames) {
  // Spaces and case are ignored and AMD64 becomes x64. An empty or unknown name gives no value,
  // not a default architecture.
  EXPECT_EQ(normalize_architecture(" AMD64 "), "x64");
  EXPECT_EQ(normalize_architecture("ARM64"), "arm64");
  EXPECT_EQ(normalize_architecture("X86"), "x86");
  EXPECT_FALSE(normalize_architecture(""));
  EXPECT_FALSE(normalize_architecture("ia64"));
}

}  // namespace
}  // namespace quillet::candidates
