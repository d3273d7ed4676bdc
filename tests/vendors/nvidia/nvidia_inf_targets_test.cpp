/*
 * Checks how an INF is bound to one installed GPU: the client, the device evidence, the INF's
 * identity and version, the Models row and the install section must all agree before a record is
 * made. TargetInput holds a working INF, PC, target and expected release; a test alters one of
 * them and calls check(), which splits the text and runs the binding under one budget. The first
 * tests pin the successful record and the selection rules, and a long table pins the refusals. The
 * last two cover the time budget and the review entry, which takes raw INF text and a full
 * version.
 */
#include "vendors/nvidia/nvidia_inf_targets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "json/record.h"
#include "support/result_text.h"
#include "vendors/nvidia/install_evidence.h"
#include "vendors/nvidia/nvidia_inf_fixture.h"

namespace quillet::vendors::nvidia {
namespace {

using testing_support::kGpuInstanceId;
using testing_support::kGpuRelease;
using testing_support::sample_nvidia_inf;
using testing_support::sample_nvidia_pc;

// Replaces the first occurrence only, so the text before a match decides what a case changes:
// "NTamd64.10.0...26100" is met first on the Manufacturer line, and the section heading of that
// name stays as it was. A missing piece is a test failure, so an edit to the sample cannot quietly
// turn a case into a no-op. The assertion leaves this function but not its caller.
void replace_text(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// One check of an altered copy of the sample INF, PC and target.
struct TargetInput {
  std::string inf = sample_nvidia_inf();
  model::Inventory pc = sample_nvidia_pc();
  std::string target{kGpuInstanceId};
  // The INF's DriverVer 32.0.15.8157 reads as release 581.57, which is what this expects. Ending
  // it in 8158 gives 581.58 and a refusal.
  ExpectedNvidiaVersion expected{ExpectedNvidiaVersion::Kind::Release, kGpuRelease};

  // Index 1 is the GPU in the sample PC. The reference points into the devices vector, so it must
  // not be kept across a push_back.
  model::Device& gpu() { return pc.devices[1]; }

  Result<BackupInf> check() const {
    base::ManualClock clock;
    // The same budget serves the split and the check, and the clock does not move, so time plays
    // no part in the cases that use this helper.
    const InfInspectionBudget budget = InfInspectionBudget::start(clock, nullptr);
    auto sections = split_nvidia_inf_sections(inf, budget);
    // Sectioning errors are passed on unchanged, so a case sees one stream of refusals whichever
    // step made them.
    if (!sections) return fail(sections.error());
    // The digest is handed in, not computed from the text: the 64 letters come back as infSha256
    // in the record.
    return check_nvidia_inf_targets(*sections, std::string(64, 'a'), pc, target, expected, budget);
  }
};

TEST(NvidiaInfTargetsTest, TheSampleBindsItsGpuWithEveryFieldOfTheRecord) {
  const TargetInput input;
  const auto backup = input.check();
  ASSERT_TRUE(backup) << backup.error().text;
  const model::Inventory pc = sample_nvidia_pc();
  // The expected prestate is computed from the same machine and device, so a change to the fixture
  // does not call for a new literal digest.
  const std::string prestate = device_prestate_sha256(pc.machine, pc.devices[1]).value_or("");
  // The whole JSON text is compared, which pins key names, their order and the lower-cased section
  // names along with the values. The last three flags stay false even for a full match: binding a
  // device proves neither catalog membership nor a complete install closure, and does not permit
  // an install.
  EXPECT_EQ(json::write(*backup),
            "{\"infSha256\":\"" + std::string(64, 'a') + "\",\"deviceId\":\"" +
                "PCI\\\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1\\\\4&1A2B3C&0&0008\",\"devicePrestateSha256\":\"" +
                prestate +
                "\",\"provider\":\"NVIDIA\",\"class\":\"Display\",\"catalog\":\"nv_dispi.cat\","
                "\"catalogDirective\":\"catalogfile\",\"modelsSection\":\"nvidia_devices.ntamd64.10.0...22000\","
                "\"installSection\":\"section001\",\"deviceDescription\":\"NVIDIA GeForce RTX 4090\","
                "\"primaryId\":\"PCI\\\\VEN_10DE&DEV_2684&SUBSYS_16F110DE\",\"matchKind\":\"hardwareId\","
                "\"subsystemSpecific\":true,\"driverVersion\":\"32.0.15.8157\",\"driverDate\":\"2025-10-03\","
                "\"versionDirectiveSection\":\"version\",\"installedVersion\":\"32.0.15.7000\","
                "\"versionRelation\":\"newer\",\"catalogMembershipVerified\":false,"
                "\"installClosureVerified\":false,\"canInstall\":false}");
}

TEST(NvidiaInfTargetsTest, SelectionFollowsTheClientBuildTheRowRankAndTheInstallSection) {
  TargetInput newer_client;
  // At build 26100 both x64 decorations apply, and the higher minimum wins over 22000. Its row
  // leads to Section003.
  newer_client.pc.machine.build = 26100;
  const auto on_26100 = newer_client.check();
  ASSERT_TRUE(on_26100) << on_26100.error().text;
  EXPECT_EQ(on_26100->models_section, "nvidia_devices.ntamd64.10.0...26100");
  EXPECT_EQ(on_26100->install_section, "section003");
  // Section003 has its own DriverVer, which takes the place of the one in Version: the date
  // becomes 10/20 while the version stays 32.0.15.8157, so the expected release still matches.
  EXPECT_EQ(on_26100->version_directive_section, "section003");
  EXPECT_EQ(on_26100->driver_date, "2025-10-20");

  // A row naming the device's first hardware ID wins over one naming its second.
  TargetInput first_id;
  // The new row below refers to Section004, so the heading has to exist; without it the install
  // section could not be resolved.
  replace_text(first_id.inf, "[Section001]", "[Section004]\r\n[Section001]");
  // The Section001 row stays in place and still matches the second hardware ID. The new row comes
  // after it, so the win comes from the device's ID order and not from the row order.
  replace_text(first_id.inf, "%NVIDIA_DEV.2704% = Section002, PCI\\VEN_10DE&DEV_2704",
               "%NVIDIA_DEV.2684.16F1% = Section004, PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1");
  const auto by_first = first_id.check();
  ASSERT_TRUE(by_first) << by_first.error().text;
  EXPECT_EQ(by_first->install_section, "section004");
  EXPECT_EQ(by_first->primary_id, "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1");

  TargetInput compatible;
  // With no row naming a hardware ID of this GPU, the match falls to its compatible IDs. The row
  // is in lower case, yet the record gives the ID in upper case, as the device lists it.
  replace_text(compatible.inf, "Section001, PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE",
               "Section001, pci\\ven_10de&dev_2684");
  const auto by_compatible = compatible.check();
  ASSERT_TRUE(by_compatible) << by_compatible.error().text;
  EXPECT_EQ(by_compatible->match_kind, candidates::MatchKind::CompatibleId);
  EXPECT_EQ(by_compatible->primary_id, "PCI\\VEN_10DE&DEV_2684");
  EXPECT_FALSE(by_compatible->subsystem_specific);
}

// Each case alters a fresh working input and names the exact refusal; an empty error marks an
// alteration that must still pass.
TEST(NvidiaInfTargetsTest, TheFirstRuleBrokenNamesTheRefusal) {
  using Alter = std::function<void(TargetInput&)>;
  struct Case {
    std::string name;
    Alter alter;
    std::string error;
  };
  // The sample already has one Manufacturer line, so adding 31 gives the accepted 32 and adding 32
  // gives the refused 33. The added lines list just NTx86, so they offer no Models section to an
  // x64 client and leave the count as the one thing under test.
  const auto add_manufacturer_lines = [](TargetInput& in, int count) {
    std::string lines;
    for (int line = 0; line < count; ++line) lines += "%NVIDIA% = Other" + std::to_string(line) + ", NTx86\r\n";
    replace_text(in.inf, "[Manufacturer]\r\n", "[Manufacturer]\r\n" + lines);
  };
  // The cases run from the client and the target device, through the Version directives and the
  // Manufacturer and Models choice, to the install section and the device prestate. Several come
  // in pairs that mark a boundary, such as an ExcludeID that names this device and one that names
  // another.
  const std::vector<Case> cases{
      {"unreleased Windows 11 build", [](TargetInput& in) { in.pc.machine.build = 26150; },
       "NVIDIA INF target requires a recognized Windows x64 client"},
      {"server", [](TargetInput& in) { in.pc.machine.os = "Microsoft Windows Server 2022 Datacenter"; },
       "NVIDIA INF target requires a recognized Windows x64 client"},
      {"Windows 10 caption, 11 build", [](TargetInput& in) { in.pc.machine.os = "Microsoft Windows 10 Pro"; },
       "NVIDIA INF target requires a recognized Windows x64 client"},
      {"arm", [](TargetInput& in) { in.pc.machine.architecture = "ARM64"; },
       "NVIDIA INF target requires a recognized Windows x64 client"},
      {"two devices differing in case",
       [](TargetInput& in) {
         // push_back may take an element of the same vector. The copy's ID is then lower-cased and
         // still counts as the target, because instance IDs are compared without regard to case,
         // so two devices match.
         in.pc.devices.push_back(in.gpu());
         in.pc.devices.back().id = base::ascii_lower(in.pc.devices.back().id);
       },
       "NVIDIA INF target instance is missing or ambiguous"},
      {"absent target", [](TargetInput& in) { in.target = "PCI\\VEN_10DE&DEV_2684\\5"; },
       "NVIDIA INF target instance is missing or ambiguous"},
      {"inbox INF", [](TargetInput& in) { in.gpu().inf = "nvlddmkm.inf"; },
       "NVIDIA INF target lacks recognized installed NVIDIA device evidence"},
      {"provider case", [](TargetInput& in) { in.gpu().provider = "Nvidia"; },
       "NVIDIA INF target lacks recognized installed NVIDIA device evidence"},
      {"problem", [](TargetInput& in) { in.gpu().problem_code = 43; },
       "NVIDIA INF target lacks recognized installed NVIDIA device evidence"},
      {"unsigned", [](TargetInput& in) { in.gpu().is_signed.reset(); },
       "NVIDIA INF target lacks recognized installed NVIDIA device evidence"},
      {"non-NVIDIA installed version", [](TargetInput& in) { in.gpu().driver_version = "31.0.101.4502"; },
       "NVIDIA INF target lacks recognized installed NVIDIA device evidence"},
      {"no subsystem ID", [](TargetInput& in) { in.gpu().hardware_ids = {"PCI\\VEN_10DE&DEV_2684&CC_030000"}; },
       "NVIDIA INF target lacks recognized installed NVIDIA device evidence"},
      {"control byte in an ID", [](TargetInput& in) { in.gpu().compatible_ids.push_back("PCI\\X\t"); },
       "NVIDIA INF target lacks recognized installed NVIDIA device evidence"},
      {"four-part instance",
       [](TargetInput& in) {
         // Target and device ID change together here and in the next cases. With just one changed,
         // the lookup would find no such instance and stop before the rule under test.
         in.target = "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1\\4\\0";
         in.gpu().id = in.target;
       },
       "Invalid NVIDIA target instance syntax"},
      {"class-code instance",
       [](TargetInput& in) {
         // A class-code part is not accepted as the identity of an instance, even though the
         // device lists such IDs among its hardware IDs.
         in.target = "PCI\\VEN_10DE&DEV_2684&CC_030000\\4&1";
         in.gpu().id = in.target;
       },
       "Unsupported NVIDIA target PCI identity"},
      {"instance without subsystem, not listed",
       [](TargetInput& in) {
         // The shortened ID appears among the compatible IDs but not among the hardware IDs, and
         // that is not enough to confirm the instance.
         in.target = "pci\\ven_10de&dev_2684\\4&1A2B3C&0&0008";
         in.gpu().id = in.target;
       },
       "NVIDIA instance and hardware IDs disagree"},
      {"instance without subsystem, listed",
       [](TargetInput& in) {
         // Listing the short ID as a hardware ID gets past the disagreement of the previous case,
         // and the check then stops at the missing subsystem.
         in.target = "PCI\\VEN_10DE&DEV_2684\\4&1A2B3C&0&0008";
         in.gpu().id = in.target;
         in.gpu().hardware_ids.push_back("PCI\\VEN_10DE&DEV_2684");
       },
       "NVIDIA target subsystem is missing"},
      {"bare device hardware ID", [](TargetInput& in) { in.gpu().hardware_ids.push_back("PCI\\VEN_10DE&DEV_2684"); },
       "NVIDIA hardware IDs disagree on device or subsystem"},
      {"second subsystem",
       [](TargetInput& in) { in.gpu().hardware_ids.push_back("PCI\\VEN_10DE&DEV_2684&SUBSYS_00000000"); },
       "NVIDIA hardware IDs disagree on device or subsystem"},
      {"other device compatible ID",
       [](TargetInput& in) { in.gpu().compatible_ids.push_back("PCI\\VEN_10DE&DEV_2685"); },
       "NVIDIA compatible IDs disagree with the target device"},
      {"no provider", [](TargetInput& in) { replace_text(in.inf, "Provider    = %NVIDIA%\r\n", ""); },
       "NVIDIA INF is missing version/provider"},
      {"other provider",
       [](TargetInput& in) { replace_text(in.inf, "Provider    = %NVIDIA%", "Provider = \"NVIDIA Corporation\""); },
       "NVIDIA INF provider or Display class does not match"},
      {"other class", [](TargetInput& in) { replace_text(in.inf, "Class       = Display", "Class = Net"); },
       "NVIDIA INF provider or Display class does not match"},
      {"other signature", [](TargetInput& in) { replace_text(in.inf, "$Windows NT$", "$Chicago$"); },
       "NVIDIA INF provider or Display class does not match"},
      {"no catalog", [](TargetInput& in) { replace_text(in.inf, "CatalogFile", "CatalogFile.NTx86"); },
       "NVIDIA INF has no catalog for this architecture"},
      {"newer branch",
       [](TargetInput& in) { replace_text(in.inf, "32.0.15.8157\r\nPnpLockdown", "32.0.15.8158\r\nPnpLockdown"); },
       "NVIDIA selected INF DriverVer differs from the reviewed release branch"},
      {"foreign branch",
       [](TargetInput& in) { replace_text(in.inf, "32.0.15.8157\r\nPnpLockdown", "30.0.15.8157\r\nPnpLockdown"); },
       "Unrecognized NVIDIA selected INF version branch"},
      {"no Manufacturer", [](TargetInput& in) { replace_text(in.inf, "[Manufacturer]", "[Makers]"); },
       "NVIDIA INF Manufacturer is missing"},
      {"33 Manufacturer lines", [&](TargetInput& in) { add_manufacturer_lines(in, 32); },
       "NVIDIA INF Manufacturer count is unsupported"},
      {"32 Manufacturer lines", [&](TargetInput& in) { add_manufacturer_lines(in, 31); }, ""},
      {"other manufacturer",
       [](TargetInput& in) { replace_text(in.inf, "%NVIDIA% = NVIDIA_Devices", "Contoso = NVIDIA_Devices"); },
       "Unexpected NVIDIA INF manufacturer identity"},
      {"undecorated",
       [](TargetInput& in) {
         // The whole decoration list goes, leaving a bare section name that says nothing about the
         // architecture.
         replace_text(in.inf, "NVIDIA_Devices, NTamd64.10.0...22000, NTamd64.10.0...26100, NTx86", "NVIDIA_Devices");
       },
       "Undecorated NVIDIA Models are unsupported"},
      {"equally specific",
       [](TargetInput& in) { replace_text(in.inf, "NTamd64.10.0...26100", "ntamd64.10.0...22000"); },
       "Equally specific NVIDIA Models are ambiguous"},
      {"chosen section absent",
       [](TargetInput& in) { replace_text(in.inf, "NTamd64.10.0...22000,", "NTamd64.10.0...21000,"); },
       "Selected NVIDIA Models are missing or repeated"},
      {"chosen twice",
       [](TargetInput& in) {
         // Ambiguity is judged within one Manufacturer line, repetition across lines. Here each
         // line has one best decoration, but both lead to the same Models section.
         replace_text(in.inf, "[Manufacturer]\r\n",
                      "[Manufacturer]\r\n%NVIDIA% = NVIDIA_Devices, NTamd64.10.0...22000\r\n");
       },
       "Selected NVIDIA Models are missing or repeated"},
      {"foreign row ID",
       [](TargetInput& in) { replace_text(in.inf, "PCI\\VEN_10DE&DEV_2704", "PCI\\VEN_1002&DEV_744C"); },
       "Unsupported NVIDIA Models primary hardware ID"},
      {"row without ID",
       [](TargetInput& in) { replace_text(in.inf, "Section002, PCI\\VEN_10DE&DEV_2704", "Section002"); },
       "Unsupported NVIDIA Models primary hardware ID"},
      {"no matching row",
       [](TargetInput& in) {
         // The chosen section is left with rows for DEV_2685 and DEV_2704, and neither fits the
         // GPU. The fitting row under 26100 does not help, since that section is not the one
         // chosen for build 22631.
         replace_text(in.inf, "DEV_2684&SUBSYS_16F110DE\r\n%NVIDIA_DEV.2704%",
                      "DEV_2685&SUBSYS_16F110DE\r\n%NVIDIA_DEV.2704%");
       },
       "The selected NVIDIA Models do not match this device instance"},
      {"matching row without string",
       [](TargetInput& in) { replace_text(in.inf, "NVIDIA_DEV.2684.16F1 = \"NVIDIA GeForce RTX 4090\"\r\n", ""); },
       "NVIDIA INF is missing strings/nvidia_dev.2684.16f1"},
      {"same ID twice",
       [](TargetInput& in) {
         // Both rows now name the same ID and so rank equally, but lead to different install
         // sections. The check refuses instead of taking the first.
         replace_text(in.inf, "%NVIDIA_DEV.2704% = Section002, PCI\\VEN_10DE&DEV_2704",
                      "%NVIDIA_DEV.2684.16F1% = Section002, PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE");
       },
       "NVIDIA primary model selection is ambiguous"},
      {"OS-decorated install section",
       [](TargetInput& in) { replace_text(in.inf, "[Section001.HW]", "[Section001.NTamd64.10.0]"); },
       "OS-decorated NVIDIA DDInstall is unsupported"},
      {"excluded compatible ID",
       [](TargetInput& in) {
         // The excluded ID is the GPU's first compatible ID in lower case and second in its list,
         // so exclusion covers compatible IDs, ignores case and reads past the first field.
         replace_text(in.inf, "CopyFiles = nv_files", "ExcludeID = x, pci\\ven_10de&dev_2684&rev_a1");
       },
       "NVIDIA DDInstall excludes this device or uses unsupported exclusion tokens"},
      {"exclusion token",
       [](TargetInput& in) { replace_text(in.inf, "CopyFiles = nv_files", "excludeid = %Excluded%"); },
       "NVIDIA DDInstall excludes this device or uses unsupported exclusion tokens"},
      {"other exclusion",
       [](TargetInput& in) { replace_text(in.inf, "CopyFiles = nv_files", "ExcludeID = PCI\\VEN_10DE&DEV_2704"); }, ""},
      {"bad install DriverVer",
       [](TargetInput& in) { replace_text(in.inf, "CopyFiles = nv_files", "DriverVer = 10/03/2025"); },
       "Invalid NVIDIA INF DriverVer"},
      {"prestate not UTF-8", [](TargetInput& in) { in.gpu().name = "\xFF"; }, "Cannot bind NVIDIA device prestate"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    TargetInput input;
    each.alter(input);
    // error_of gives an empty text for a success, which lets the passing cases share this
    // comparison.
    EXPECT_EQ(test::error_of(input.check()), each.error);
  }
}

// The budget is checked before the inputs are judged, so an expired one is what gets reported.
TEST(NvidiaInfTargetsTest, TheBudgetIsAskedFirst) {
  const TargetInput input;
  base::ManualClock clock;
  const InfInspectionBudget budget = InfInspectionBudget::start(clock, nullptr);
  // The split has to come before the clock moves, as it asks the same budget and would be refused
  // itself.
  const auto sections = split_nvidia_inf_sections(input.inf, budget);
  ASSERT_TRUE(sections);
  // Moving by exactly the limit is enough: reaching the deadline already counts as too late.
  clock.advance(kNvidiaInfInspectionLimit);
  EXPECT_EQ(test::error_of(check_nvidia_inf_targets(*sections, "", input.pc, input.target, input.expected, budget)),
            "NVIDIA INF inspection exceeded its time budget");
}

// This entry takes the raw text and a four-part version, and does the sectioning and hashing
// itself.
TEST(NvidiaInfTargetsTest, TheReviewEntryComparesTheWholeReviewedVersion) {
  const std::string inf = sample_nvidia_inf();
  model::Inventory pc = sample_nvidia_pc();
  base::ManualClock clock;
  const auto reviewed = parse_nvidia_inf_for_review(inf, pc, kGpuInstanceId, "32.0.15.8157", clock);
  ASSERT_TRUE(reviewed) << reviewed.error().text;
  // The digest covers the INF bytes as given, not the sections made from them.
  EXPECT_EQ(reviewed->inf_sha256, base::sha256_hex(inf));
  EXPECT_EQ(test::error_of(parse_nvidia_inf_for_review(inf, pc, kGpuInstanceId, "32.0.15.8158", clock)),
            "NVIDIA selected INF DriverVer differs from the reviewed release branch");
  // The release text 581.57 belongs to this very driver, yet it is refused: the entry compares
  // four-part versions and does not translate a release.
  EXPECT_EQ(test::error_of(parse_nvidia_inf_for_review(inf, pc, kGpuInstanceId, "581.57", clock)),
            "NVIDIA selected INF DriverVer differs from the reviewed release branch");
  EXPECT_EQ(test::error_of(parse_nvidia_inf_for_review("[Version", pc, kGpuInstanceId, "32.0.15.8157", clock)),
            "Invalid NVIDIA INF section");

  // The relation describes the INF as seen from the installed driver: the same version gives
  // Equal.
  pc.devices[1].driver_version = "32.0.15.8157";
  EXPECT_EQ(parse_nvidia_inf_for_review(inf, pc, kGpuInstanceId, "32.0.15.8157", clock)->version_relation,
            InfVersionRelation::Equal);
  // The third component outranks the fourth, so an installed 32.0.16.0001 is above 32.0.15.8157
  // and makes the INF the older one.
  pc.devices[1].driver_version = "32.0.16.0001";
  EXPECT_EQ(parse_nvidia_inf_for_review(inf, pc, kGpuInstanceId, "32.0.15.8157", clock)->version_relation,
            InfVersionRelation::Older);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
