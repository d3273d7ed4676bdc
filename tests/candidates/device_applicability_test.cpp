#include "candidates/device_applicability.h"

#include <gtest/gtest.h>

#include "candidates/text_rules.h"

namespace quillet::candidates {
namespace {

// Stand-ins for the neighbouring areas' tests, simple enough to read at a glance.
ApplicabilityServices services() {
  ApplicabilityServices s;
  s.catalog_architectures_overlap = [](std::string_view candidate, std::string_view machine) {
    return normalize_architecture(candidate) == normalize_architecture(machine);
  };
  s.intel_npu_applicable = [](const model::Machine&, std::string_view products) { return products == "Windows 11"; };
  s.words_equal_ignore_case = [](const std::optional<std::string>& a, std::string_view b) {
    if (!a) return WordsComparison::Invalid;
    return equal_ignore_ascii_case(*a, b) ? WordsComparison::Equal : WordsComparison::Different;
  };
  return s;
}

model::CandidateMetadata candidate() {
  model::CandidateMetadata c;
  c.architecture = "x64";
  c.hardware_ids = {"PCI\\VEN_10EC&DEV_8125", ""};
  c.provider = "Realtek";
  c.version = "10.70.0.0";
  c.driver_class = " Net ";
  c.products = "Windows 11";
  return c;
}

model::Device device() {
  model::Device d;
  d.id = "PCI\\VEN_10EC&DEV_8125\\1";
  d.name = "Ethernet";
  d.device_class = "Net";
  d.hardware_ids = {"pci\\ven_10ec&dev_8125", "PCI\\VEN_10EC&DEV_8125"};
  d.driver_version = "10.60.0.0";
  d.provider = "Realtek";
  return d;
}

VersionRelation relation(const model::CandidateMetadata& c, const model::Device& d, std::string arch = "AMD64") {
  model::Inventory inventory;
  inventory.machine.architecture = std::move(arch);
  inventory.devices = {d};
  return evaluate_catalog_device_applicability(inventory, c, services()).rows.at(0).status;
}

TEST(DeviceApplicability, RowOfAnExactMatch) {
  model::Inventory inventory;
  inventory.machine.architecture = "x64";
  inventory.devices = {device()};
  const auto result = evaluate_catalog_device_applicability(inventory, candidate(), services());
  const DeviceApplicability& row = result.rows.at(0);
  EXPECT_EQ(row.exact_hardware_ids, (std::vector<std::string>{"PCI\\VEN_10EC&DEV_8125"}));
  EXPECT_TRUE(row.class_matches);
  EXPECT_EQ(row.provider_matches, true);
  EXPECT_EQ(row.status, VersionRelation::Newer);
  EXPECT_EQ(result.candidate_version, (DriverVersion{10, 70, 0, 0}));
  EXPECT_EQ(json::write(row),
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
  const std::vector<Case> cases{
      {"newer", [](auto&, auto&) {}, R::Newer},
      {"swapped versions", [](auto& c, auto& d) { c.version = "10.60.0.0"; d.driver_version = "10.70.0.0"; }, R::CurrentOrOlder},
      {"equal versions", [](auto& c, auto&) { c.version = "10.60.0.0"; }, R::CurrentOrOlder},
      {"five-part installed", [](auto&, auto& d) { d.driver_version = "10.60.0.0.1"; }, R::UnknownVersion},
      {"no installed version", [](auto&, auto& d) { d.driver_version.reset(); }, R::UnknownVersion},
      {"candidate version unparsed", [](auto& c, auto&) { c.version = "10.70"; }, R::UnknownVersion},
      {"absent", [](auto&, auto& d) { d.present = false; d.problem_code = 10; }, R::NotPresent},
      {"no shared id", [](auto& c, auto&) { c.hardware_ids = {"PCI\\VEN_10EC&DEV_8168"}; }, R::NotMatched},
      {"arm64 only", [](auto& c, auto& d) { c.architecture = "arm64"; d.problem_code = 10; }, R::ArchitectureMismatch},
      {"empty class", [](auto& c, auto& d) { c.driver_class = ""; d.problem_code = 10; }, R::UnsupportedClass},
      {"firmware device", [](auto& c, auto& d) { c.driver_class = "OtherHardware"; d.device_class = "Firmware"; }, R::UnsupportedClass},
      {"other class", [](auto& c, auto& d) { c.driver_class = "Display"; d.problem_code = 10; }, R::ClassMismatch},
      {"networking on net", [](auto& c, auto&) { c.driver_class = "Networking"; }, R::Newer},
      {"problem 10", [](auto&, auto& d) { d.problem_code = 10; }, R::UnsupportedProblem},
      {"problem 28 driverless", [](auto&, auto& d) { d.problem_code = 28; d.driver_version.reset(); d.provider.reset(); }, R::Missing},
      {"other provider", [](auto& c, auto&) { c.provider = "Microsoft"; }, R::ProviderReplacement},
      {"no provider", [](auto&, auto& d) { d.provider.reset(); }, R::UnknownComparison},
  };
  for (const Case& c : cases) {
    auto metadata = candidate();
    auto d = device();
    c.change(metadata, d);
    EXPECT_EQ(relation(metadata, d), c.status) << c.name;
  }
}

TEST(DeviceApplicability, IntelNpuGate) {
  auto npu = candidate();
  npu.hardware_ids = {"PCI\\VEN_8086&DEV_643E&SUBSYS_00000000"};
  npu.driver_class = "ComputeAccelerator";
  npu.provider = "Intel Corporation";
  auto d = device();
  d.hardware_ids = {"PCI\\VEN_8086&DEV_643E&SUBSYS_00000000"};
  d.device_class = "ComputeAccelerator";
  d.provider = "intel corporation";
  EXPECT_EQ(relation(npu, d), VersionRelation::Newer);
  auto other_provider = npu;
  other_provider.provider = "Contoso";
  d.provider = "Contoso";
  EXPECT_EQ(relation(other_provider, d), VersionRelation::UnknownComparison);
  d.provider = "Intel Corporation";
  auto other_products = npu;
  other_products.products = "Windows 10";
  EXPECT_EQ(relation(other_products, d), VersionRelation::TargetMismatch);
  d.device_class = "System";
  EXPECT_EQ(relation(npu, d), VersionRelation::ClassMismatch);
}

TEST(DeviceApplicability, CompatibleModelIds) {
  auto d = device();
  d.hardware_ids = {"PCI\\VEN_10EC&DEV_8125&SUBSYS_81251043&REV_05"};
  d.compatible_ids = {"PCI\\VEN_10EC&DEV_8125", "PCI\\CC_0200"};
  model::Inventory inventory;
  inventory.machine.architecture = "AMD64";
  inventory.devices = {d};
  const auto row = evaluate_catalog_device_applicability(inventory, candidate(), services()).rows.at(0);
  EXPECT_EQ(row.status, VersionRelation::NativeReviewRequired);
  EXPECT_EQ(row.compatible_model_ids, (std::vector<std::string>{"PCI\\VEN_10EC&DEV_8125"}));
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
  inventory.devices = {device(), device(), device()};
  inventory.devices[2].present = false;
  const auto metadata = candidate();
  const CandidateFacts facts = derive_candidate_facts(metadata, inventory.machine, services());
  const auto rows = map_device_applicability(facts, inventory, {2, 0}, services());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).status, VersionRelation::Newer);
  EXPECT_EQ(rows->at(1).status, VersionRelation::NotPresent);
  EXPECT_EQ(map_device_applicability(facts, inventory, {0, 3}, services()).error().text, kDevicePositionOutOfRangeText);
}

TEST(DeviceApplicability, ArchitectureNames) {
  EXPECT_EQ(normalize_architecture(" AMD64 "), "x64");
  EXPECT_EQ(normalize_architecture("ARM64"), "arm64");
  EXPECT_EQ(normalize_architecture("X86"), "x86");
  EXPECT_FALSE(normalize_architecture(""));
  EXPECT_FALSE(normalize_architecture("ia64"));
}

}  // namespace
}  // namespace quillet::candidates
