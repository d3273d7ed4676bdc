/*
 * Runs the install profile review over a small INF and a made-up package directory, then checks
 * what the builder recorded. A builder is created over a parsed closure and a package, the walk
 * starts at one install section, and files, services, edges, effects and blockers collect in the
 * builder. The tests separate two kinds of trouble: a construct the walk does not model becomes a
 * blocker and the review goes on, while a broken service section, a quota or a cancellation ends
 * it with an error. The last tests cover the summary step that turns recorded files into distinct
 * paths and a byte total.
 */
#include "vendors/nvidia/nvidia_install_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "vendors/nvidia/install_profile_fixture.h"

namespace quillet::vendors::nvidia {
namespace {

using testing_support::kPassingDisplayInf;
using testing_support::package_with_members;
using testing_support::ProfileMember;

// Sizes and order both matter. The INF declares 4096 bytes for nvlddmkm.sys, which has to agree
// with the size here, and that driver is expected at archive entry index 1, its place in this
// list.
const std::vector<ProfileMember> kMembers = {
    {"Display.Driver/nv_dispi.inf", 2'000},
    {"Display.Driver/nvlddmkm.sys", 4'096},
    {"Display.Driver/nvapi64.dll", 100},
    {"Display.Driver/Display/lib/x64/nvcuda.dll", 300},
};

// The closure and package live beside the builder that points at them.
struct Review {
  // These members are declared before the builder, so they are destroyed after it. The atomic flag
  // also makes the struct impossible to copy or move, which keeps the addresses held by the
  // builder valid.
  InfClosure closure;
  formats::sevenzip::ArchiveDirectory package;
  std::atomic<bool> cancel{false};
  base::ManualClock clock{};
  InstallProfileBuilder builder;
  Error error{};
  // True means that the review ran to its end, not that the INF passed: a finished review may
  // still hold blockers.
  bool ok = false;

  // Goes through reading, builder creation and review, and stops at the first failure with its
  // error stored. A test can then check one error field whichever stage failed.
  Review(std::string_view inf, const std::vector<ProfileMember>& members = kMembers) {
    auto read = read_inf_closure(inf);
    if (!read) {
      error = read.error();
      return;
    }
    // The closure has to be in its final place before the builder is created, since the builder
    // keeps pointing at it. Passing the local result instead would leave the builder with a
    // dangling pointer once the constructor returns.
    closure = std::move(*read);
    package = package_with_members(members);
    auto created = create_profile_builder(closure, package, cancel, clock);
    if (!created) {
      error = created.error();
      return;
    }
    builder = std::move(*created);
    auto reviewed = review_inf_install_profile(builder, "section016");
    ok = reviewed.has_value();
    if (!ok) error = reviewed.error();
  }

  // Returns the first blocker with this code, or null when there is none. The pointer refers into
  // the builder and is valid only as long as this object.
  const ProfileBlocker* blocker(std::string_view code) const {
    const auto found = std::find_if(builder.blockers.begin(), builder.blockers.end(),
                                    [&](const ProfileBlocker& item) { return item.code == code; });
    return found == builder.blockers.end() ? nullptr : &*found;
  }
};

// Changes one spot of the passing INF, so a test shows only what differs. An empty search text
// appends the replacement, otherwise the first occurrence is replaced. Search text that is not
// found fails the test, because the unchanged INF would otherwise be reviewed as if it had been
// altered.
std::string altered(std::string_view find, std::string_view replacement) {
  std::string inf(kPassingDisplayInf);
  if (find.empty()) return inf + std::string(replacement);
  const std::size_t at = inf.find(find);
  EXPECT_NE(at, std::string::npos) << find;
  if (at != std::string::npos) inf.replace(at, find.size(), replacement);
  return inf;
}

std::vector<std::string> codes(const InstallProfileBuilder& builder) {
  std::vector<std::string> out;
  for (const ProfileBlocker& blocker : builder.blockers) out.push_back(blocker.code);
  return out;
}

TEST(InstallProfileReviewTest, PassingInfListsFilesServicesAndEffectsWithoutBlockers) {
  const Review review(kPassingDisplayInf);
  ASSERT_TRUE(review.ok) << review.error.text;
  const InstallProfileBuilder& builder = review.builder;
  EXPECT_TRUE(builder.blockers.empty()) << testing::PrintToString(codes(builder));
  EXPECT_TRUE(builder.copy_files_resolved);

  ASSERT_EQ(builder.required_files.size(), 3U);
  const ProfileRequiredFile& driver = builder.required_files[0];
  EXPECT_EQ(driver.archive_path, "Display.Driver/nvlddmkm.sys");
  EXPECT_EQ(driver.destination_dirid, 13U);
  EXPECT_EQ(driver.section, "section016.copy");
  EXPECT_EQ(driver.declared_bytes, 4'096U);
  EXPECT_EQ(driver.archive_entry_index, 1U);
  EXPECT_EQ(driver.raw_copy_fields, (std::vector<std::string>{"nvlddmkm.sys"}));
  // The second role is added when the service binary %13%\nvlddmkm.sys is matched to this copied
  // file by its directory id and name.
  EXPECT_EQ(driver.roles, (std::vector<std::string>{"copyFile", "service:nvlddmkm"}));
  // The disk path and the file's own subdirectory lead to the member, matched ignoring case.
  EXPECT_EQ(builder.required_files[1].archive_path, "Display.Driver/Display/lib/x64/nvcuda.dll");
  EXPECT_EQ(builder.required_files[1].destination_dirid, 11U);
  // The direct form names one file for DefaultDestDir.
  EXPECT_EQ(builder.required_files[2].archive_path, "Display.Driver/nvapi64.dll");
  // A direct reference is recorded as a full copy row: destination, source, the unused third field
  // and flags of 0. Later steps can then treat it like a row from a copy section.
  EXPECT_EQ(builder.required_files[2].raw_copy_fields,
            (std::vector<std::string>{"nvapi64.dll", "nvapi64.dll", "", "0"}));

  ASSERT_EQ(builder.services.size(), 1U);
  const ProfileService& service = builder.services[0];
  EXPECT_EQ(service.install_section, "nvlddmkm_service_inst");
  // The directory id token stays unexpanded in the recorded path; the archive path below is the
  // resolved form.
  EXPECT_EQ(service.service_binary, "%13%\\nvlddmkm.sys");
  EXPECT_EQ(service.service_type, 1U);
  EXPECT_EQ(service.start_type, 3U);
  EXPECT_EQ(service.binary_archive_path, "Display.Driver/nvlddmkm.sys");
  EXPECT_FALSE(service.starts_during_install);

  std::vector<std::string> edges;
  for (const ProfileEdge& edge : builder.edges) edges.push_back(edge.directive + ">" + edge.to + "@" + edge.context);
  // Edges appear in the order the walk meets them, with the device section before the services
  // section. CopyFiles and AddReg targets keep the spelling of the INF, while the service edges
  // carry the lowered section name. The directly named file leaves no edge, as it refers to no
  // section.
  EXPECT_EQ(edges, (std::vector<std::string>{
                       "copyfiles>Section016.Copy@deviceSoftware", "copyfiles>Section016.Lib@deviceSoftware",
                       "addreg>Section016.Reg@deviceSoftware", "AssociatedSection>section016.services@servicesRoot",
                       "AddService>nvlddmkm_service_inst@service:nvlddmkm"}));
  std::vector<std::string> effects;
  for (const ProfileEffect& effect : builder.effects) effects.push_back(effect.operation + "@" + effect.section);
  EXPECT_EQ(effects,
            (std::vector<std::string>{"featurescore@section016", "addreg@section016.reg",
                                      "servicetype@nvlddmkm_service_inst", "starttype@nvlddmkm_service_inst",
                                      "servicebinary@nvlddmkm_service_inst", "errorcontrol@nvlddmkm_service_inst"}));
  // The empty subkey is kept as an empty field. Dropping it would shift the value name, flags and
  // data one place to the left.
  EXPECT_EQ(builder.effects[1].fields, (std::vector<std::string>{"HKR", "", "EnableMsHybrid", "0x10001", "1"}));
}

TEST(InstallProfileReviewTest, EachUnmodelledConstructBecomesItsBlocker) {
  struct Case {
    std::string_view find;
    std::string_view replacement;
    std::string_view code;
    std::string_view reason;
  };
  // Each row alters one construct and names the blocker it must cause. Search text such as
  // "\nnvlddmkm.sys\r" is anchored at both line ends to hit the bare copy row, since the same name
  // also occurs inside other lines. Some effects show up elsewhere: moving Section016.Copy to
  // directory 10 still copies the driver, but the service that asks for directory 13 no longer
  // finds it. The HKCU row is listed twice because that one line causes two blockers.
  const std::vector<Case> cases = {
      {"CopyFiles = Section016.Lib", "CopyFiles = Section016.Absent", "missingSection",
       "Referenced section [section016.absent] is missing"},
      {"FeatureScore = F8", "FeatureScore = F8\nBareWord", "opaqueDirective", "Expected a directive assignment"},
      {"FeatureScore = F8", "FeatureScore = F8\nFoo = 1", "unreviewedDirective",
       "Directive foo is retained but its effect is not resolved"},
      {"FeatureScore = F8", "FeatureScore = %nope%", "opaqueDirective", "Unresolved INF string token %nope%"},
      {"CopyFiles = Section016.Lib", "CopyFiles = \"Section016.Lib", "invalidReference",
       "Unterminated quoted INF field"},
      {"CopyFiles = Section016.Lib", "CopyFiles = ,Section016.Lib", "emptyReference", "Empty dependency reference"},
      {"FeatureScore = F8", "Include = machine.inf", "externalDependencyUnresolved",
       "include=machine.inf requires independently resolved/authenticated systemInbox metadata; no cross-folder or "
       "inbox fallback"},
      {"FeatureScore = F8", "CopyInf = nvaudio.inf", "externalDependencyUnresolved",
       "copyinf=nvaudio.inf requires independently resolved/authenticated additionalDriverPackage metadata; no "
       "cross-folder or inbox fallback"},
      {"", "[Section016.NT]\nFoo = 1\n", "unsupportedAssociatedSection",
       "Associated DDInstall semantics are not resolved by this profile"},
      {"nvlddmkm.sys = 1,,4096", "nvlddmkm.sys = 1,,4095", "copyFileUnresolved",
       "SourceDisksFiles size disagrees with archive"},
      {"\nnvlddmkm.sys\r", "\nnvlddmkm.sys,,,0x14\r", "copyFileUnresolved",
       "CopyFiles flags are unsupported or contradictory"},
      {"\nnvlddmkm.sys\r", "\nnvlddmkm.sys,,,0x80\r", "copyFileUnresolved",
       "CopyFiles flags are unsupported or contradictory"},
      {"\nnvlddmkm.sys\r", "\nnvlddmkm.sys,,,,\r", "copyFileUnresolved", "CopyFiles row has an unsupported field"},
      {"\nnvlddmkm.sys\r", "\nnvlddmkm.INF,nvlddmkm.sys\r", "copyFileUnresolved",
       "CopyFiles filename tokens or INF copies are not allowed"},
      {"\nnvlddmkm.sys\r", "\nnvlddmkm.sys,,x\r", "copyFlagsUnreviewed",
       "CopyFiles has data in its unsupported third field; only source/destination are resolved, and the field is not "
       "reinterpreted as flags"},
      {"Section016.Copy = 13", "Section016.Copy = 13,x64", "copyFileUnresolved",
       "DIRID 13 source/destination name or subdirectory does not match"},
      {"Section016.Copy = 13", "Section016.Copy = 10", "serviceBinaryUnresolved",
       "Service binary has no unambiguous CopyFiles destination: %13%\\nvlddmkm.sys"},
      {"DefaultDestDir = 11", "DefaultDestDir = 24", "copyFileUnresolved",
       "DestinationDirs dirid is not supported by this profile"},
      {"1 = %DiskName%,,,", "1 = %DiskName%,,,,0x10", "copyFileUnresolved",
       "SourceDisksNames external cabinet/tag/flag semantics are unsupported"},
      {"1 = %DiskName%,,,", "1 = %DiskName%,,,,,tag.txt", "copyFileUnresolved",
       "SourceDisksNames external cabinet/tag/flag semantics are unsupported"},
      {"nvcuda.dll = 2,lib\\x64", "nvcuda.dll = 2,lib\\x86", "copyFileUnresolved",
       "Exact archive source is absent: Display.Driver/Display/lib/x86/nvcuda.dll"},
      {"", "[Section016.Lib.Security]\n\"D:P(A;;GA;;;SY)\"\n", "fileSecurityUnreviewed",
       "CopyFiles ACL changes are not validated"},
      {"0x00000002, nvlddmkm_Service_Inst", "0x00000002", "invalidService", "AddService form is unsupported"},
      {"0x00000002, nvlddmkm_Service_Inst", "-1, nvlddmkm_Service_Inst", "invalidService",
       "Unresolved numeric INF value"},
      {"0x00000002, nvlddmkm_Service_Inst", "0x802, nvlddmkm_Service_Inst", "serviceStartsDuringInstall",
       "AddService explicitly requests service start during installation"},
      {"0x00000002, nvlddmkm_Service_Inst", "0x4, nvlddmkm_Service_Inst", "serviceFlagsUnreviewed",
       "AddService flags are outside the reviewed profile"},
      {"ServiceBinary = %13%\\nvlddmkm.sys", "ServiceBinary = %13%\\other.sys", "serviceBinaryUnresolved",
       "Service binary has no unambiguous CopyFiles destination: %13%\\other.sys"},
      {"ServiceBinary = %13%\\nvlddmkm.sys", "DisplayName = nv", "serviceBinaryUnresolved", "ServiceBinary is missing"},
      {"ErrorControl = 0", "ErrorControl = 0\nFailureActions = a, b", "invalidFailureActions",
       "FailureActions section is ambiguous"},
      {"ErrorControl = 0", "ErrorControl = 0\nFailureActions = nv_fa\n[nv_fa]\nAction = 1", "serviceRecoveryUnreviewed",
       "Service recovery behavior requires runtime and command review"},
      {"FeatureScore = F8", "AddSoftware = NvApp, 1", "invalidSoftware",
       "AddSoftware requires a name, flags and section"},
      {"AddReg = Section016.Reg", "AddSoftware = NvApp,, NvApp_Sw\n[NvApp_Sw]\nSoftwareBinary = %11%\\missing.exe",
       "softwareBinaryUnresolved", "SoftwareBinary has no unambiguous CopyFiles destination"},
      {"HKR,, EnableMsHybrid", "HKEY_LOCAL_MACHINE,, EnableMsHybrid", "opaqueRegistryEffect",
       "Registry root/fields are unsupported"},
      {"0x10001, 1", "0x40, 1", "registryFlagsUnreviewed", "Registry flag semantics are outside the supported profile"},
      {"HKR,, EnableMsHybrid", "HKCU, Sub, UpperFilters", "userHiveEffect",
       "User hive selection and preservation are not validated"},
      {"HKR,, EnableMsHybrid", "HKCU, Sub, UpperFilters", "activeRegistryEffect",
       "Registry value UpperFilters declares executable/filter/security behavior requiring review"},
      {"", "[Section016.Reg.Security]\n\"D:P(A;;GA;;;SY)\"\n", "registrySecurityUnreviewed",
       "Registry ACL changes are not validated"},
  };
  for (const Case& item : cases) {
    const Review review(altered(item.find, item.replacement));
    // The review has to finish in all these cases; a blocker is a finding and not a failure.
    ASSERT_TRUE(review.ok) << item.replacement << ": " << review.error.text;
    const ProfileBlocker* blocker = review.blocker(item.code);
    ASSERT_NE(blocker, nullptr) << item.replacement << " gave " << testing::PrintToString(codes(review.builder));
    EXPECT_EQ(blocker->reason, item.reason) << item.replacement;
    // Copying counts as unresolved when a copy row is refused or a CopyFiles reference cannot be
    // followed. The empty reference is the exception, since an empty list item names no file that
    // could be lost. Data in the unused third field is also reported without clearing the flag,
    // because source and destination are still known.
    const bool copy_refused = item.code == "copyFileUnresolved" || item.find.starts_with("CopyFiles");
    EXPECT_EQ(review.builder.copy_files_resolved, !copy_refused || item.code == "emptyReference") << item.replacement;
  }
}

TEST(InstallProfileReviewTest, BrokenServiceSectionsEndTheReview) {
  struct Case {
    std::string_view find;
    std::string_view replacement;
    std::string_view error;
  };
  // The first row puts a second ServiceBinary in place of ErrorControl, which makes the key
  // ambiguous. The last row shows the stricter treatment of service sections: a line without an
  // assignment is only a blocker in the install section, but here it ends the review.
  const std::vector<Case> cases = {
      {"ErrorControl = 0", "ServiceBinary = %13%\\nvapi64.dll",
       "Ambiguous duplicate servicebinary in [nvlddmkm_service_inst]"},
      {"StartType = 3", "StartType = demand", "Unresolved numeric INF value"},
      {"ErrorControl = 0", "plain line", "Expected a directive assignment"},
  };
  for (const Case& item : cases) {
    const Review review(altered(item.find, item.replacement));
    EXPECT_FALSE(review.ok) << item.replacement;
    EXPECT_EQ(review.error.text, item.error);
  }
}

TEST(InstallProfileReviewTest, SectionsAreReviewedOncePerModeAndContext) {
  // The same copy section twice from one context copies once; from the hardware section it is reviewed again.
  const Review review(
      altered("CopyFiles = Section016.Lib",
              "CopyFiles = Section016.Lib, Section016.Lib\n[Section016.HW]\nCopyFiles = Section016.Lib"));
  ASSERT_TRUE(review.ok) << review.error.text;
  const auto lib_copies =
      std::count_if(review.builder.required_files.begin(), review.builder.required_files.end(),
                    [](const ProfileRequiredFile& file) { return file.section == "section016.lib"; });
  // Section016 names the section twice but copies it once, and the hardware section adds its own
  // pass, which gives 1 + 1 = 2. Without the check for repeated visits the count would be 3.
  EXPECT_EQ(lib_copies, 2);
  // The .HW sibling is modelled by the walk, so it does not raise the blocker that the .NT sibling
  // gets.
  EXPECT_EQ(review.blocker("unsupportedAssociatedSection"), nullptr);

  // A sibling the walk does not model records one unresolved effect per line.
  const Review nt(altered("", "[Section016.NT]\nA = 1\nB = 2\n"));
  ASSERT_TRUE(nt.ok);
  const auto unresolved =
      std::count_if(nt.builder.effects.begin(), nt.builder.effects.end(), [](const ProfileEffect& e) {
        return e.operation == "associatedSection" && e.context == "unresolved" && !e.syntax_resolved;
      });
  // The two lines A and B give two effects, each marked as unresolved, so nothing in the section
  // goes unrecorded.
  EXPECT_EQ(unresolved, 2);
}

TEST(InstallProfileReviewTest, SoftwareSectionIsFlaggedOnceAndItsDirectivesReviewed) {
  // The inserted header also takes over whatever followed the replaced line, up to the next
  // section. The flags field between the two commas is empty and accepted, while a missing section
  // name is refused in the blocker table.
  const Review review(altered("AddReg = Section016.Reg",
                              "AddReg = Section016.Reg\nAddSoftware = NvApp,, NvApp_Sw\n[NvApp_Sw]\n"
                              "SoftwareBinary = %13%\\nvlddmkm.sys\nSoftwareArguments = /s"));
  ASSERT_TRUE(review.ok) << review.error.text;
  // Both SoftwareBinary and SoftwareArguments are present, yet the section gives a single blocker.
  // The binary itself resolves, because the driver is already copied to directory 13.
  EXPECT_EQ(codes(review.builder), (std::vector<std::string>{"softwareExecutionUnreviewed"}));
  // Roles are listed in the order they were found, so the software installer comes before the
  // service: the install section is walked before the services section.
  EXPECT_EQ(review.builder.required_files[0].roles,
            (std::vector<std::string>{"copyFile", "softwareInstaller", "service:nvlddmkm"}));
}

TEST(InstallProfileReviewTest, DeepServiceChainsAndCancellationEndTheReview) {
  std::string chain = "[Section016]\nAddService = s0,, s0_inst\n";
  // Each service section adds the next service, so s0_inst leads to s1_inst and so on for 40
  // sections. No section repeats, which means that remembering visited sections cannot stop the
  // walk and only the depth limit can.
  for (int index = 0; index < 40; ++index) {
    chain += "[s" + std::to_string(index) + "_inst]\nAddService = s" + std::to_string(index + 1) + ",, s" +
             std::to_string(index + 1) + "_inst\n";
  }
  const Review deep(chain);
  EXPECT_EQ(deep.error.text, "NVIDIA closure graph depth exceeded");

  auto closure = read_inf_closure(kPassingDisplayInf);
  ASSERT_TRUE(closure);
  const formats::sevenzip::ArchiveDirectory package = package_with_members(kMembers);
  // The flag is set before the builder exists, yet creation succeeds; it is the review that checks
  // it.
  std::atomic<bool> cancel{true};
  base::ManualClock clock;
  auto builder = create_profile_builder(*closure, package, cancel, clock);
  ASSERT_TRUE(builder);
  EXPECT_EQ(review_inf_install_profile(*builder, "section016").error().text, "NVIDIA closure inspection cancelled");
  // The builder watches the caller's flag and clock instead of copying their state, so clearing
  // the flag takes effect on the same builder. The time limit does not start again with a second
  // review call: advancing by exactly kProfileReviewTime is already too late. The error is the
  // same quota text used for too many recorded items.
  cancel = false;
  clock.advance(kProfileReviewTime);
  EXPECT_EQ(review_inf_install_profile(*builder, "section016").error().text,
            "NVIDIA closure inspection quota exceeded");
}

TEST(InstallProfileReviewTest, PackageDirectoryMustBindEachMemberOnce) {
  auto closure = read_inf_closure(kPassingDisplayInf);
  ASSERT_TRUE(closure);
  std::atomic<bool> cancel{false};
  base::ManualClock clock;
  // The two names differ only in case and fold to one lookup key, so a reference from the INF
  // could not tell which member is meant.
  formats::sevenzip::ArchiveDirectory aliased =
      package_with_members({{"Display.Driver/a.sys", 1}, {"display.driver/A.SYS", 1}});
  EXPECT_EQ(create_profile_builder(*closure, aliased, cancel, clock).error().text,
            "NVIDIA closure archive aliases are ambiguous");
  // Repeating the stream entry binds the same archive member twice, which is refused even though
  // there is only one path.
  formats::sevenzip::ArchiveDirectory twice = package_with_members({{"Display.Driver/a.sys", 1}});
  twice.entry_streams.push_back(twice.entry_streams.front());
  EXPECT_EQ(create_profile_builder(*closure, twice, cancel, clock).error().text,
            "NVIDIA closure archive member binding is ambiguous");
  // Member paths are checked when the builder is created, so a bad one is refused even though the
  // INF never refers to it.
  formats::sevenzip::ArchiveDirectory unsafe = package_with_members({{"Display.Driver/../a.sys", 1}});
  EXPECT_EQ(create_profile_builder(*closure, unsafe, cancel, clock).error().text,
            "INF archive/source path contains a forbidden component");
}

TEST(InstallProfileReviewTest, BinaryResolvesToExactlyOneMember) {
  std::vector<ProfileRequiredFile> files(3);
  // The subdirectory is left empty, so this file sits directly in directory 13. The other two
  // share directory, subdirectory and name and differ only in their archive path.
  files[0] = {.archive_path = "A/nvlddmkm.sys",
              .destination_dirid = 13,
              .destination_name = "nvlddmkm.sys",
              .roles = {"copyFile"}};
  files[1] = {
      .archive_path = "A/x.exe", .destination_dirid = 11, .destination_subdir = "Sub", .destination_name = "x.exe"};
  files[2] = {
      .archive_path = "B/x.exe", .destination_dirid = 11, .destination_subdir = "Sub", .destination_name = "x.exe"};
  // Matching ignores surrounding quotes, letter case and slash style, and the next call shows that
  // arguments after the path are cut off.
  EXPECT_EQ(resolve_binary_copy(files, "\"%13%\\NVLDDMKM.sys\"", "service:a"), "A/nvlddmkm.sys");
  EXPECT_EQ(resolve_binary_copy(files, "%13%/nvlddmkm.sys -arg", "service:a"), "A/nvlddmkm.sys");
  // A match also writes the role into the file it found, so the list is changed by the lookup. Two
  // matches with the same role add it only once.
  EXPECT_EQ(files[0].roles, (std::vector<std::string>{"copyFile", "service:a"}));
  // The whole file name has to match; sharing the beginning nvlddmkm.sys is not enough.
  EXPECT_EQ(resolve_binary_copy(files, "%13%\\nvlddmkm.sys2", "r"), std::nullopt);
  // Two members installed at one destination resolve nothing.
  EXPECT_EQ(resolve_binary_copy(files, "%11%\\sub\\x.exe", "r"), std::nullopt);
}

// Thousands of copy rows over many sections: the review must finish and bind every row.
TEST(InstallProfileReviewTest, LargeGeneratedInfIsReviewedWhole) {
  constexpr std::size_t kRows = 16'000;
  // This local constant hides the member list of the same name at the top of the file, so the
  // generated members are passed to Review explicitly.
  constexpr std::size_t kMembers = 4'000;
  const std::string inf = testing_support::generated_profile_inf(kRows, kMembers, 3'000'000);
  const Review review(inf, testing_support::generated_profile_members(kMembers));
  ASSERT_TRUE(review.ok) << review.error.text;
  EXPECT_TRUE(review.builder.blockers.empty());
  EXPECT_TRUE(review.builder.copy_files_resolved);
  // There is one entry for each copy row, although four rows share each member on average: 16,000
  // rows over 4,000 members.
  ASSERT_EQ(review.builder.required_files.size(), kRows);
  // Rows reuse the members in turn, so the last row, 15,999, lands on member 15,999 mod 4,000 =
  // 3,999 while keeping its own destination name.
  EXPECT_EQ(review.builder.required_files.back().archive_path, "Display.Driver/Display/lib/x64/f3999.sys");
  EXPECT_EQ(review.builder.required_files.back().destination_name, "d15999.sys");

  // Past the recorded-item budget the review ends with its quota text instead of growing.
  const Review over(testing_support::generated_profile_inf(kMaxProfileItems + 1, 16, 0),
                    testing_support::generated_profile_members(16));
  EXPECT_EQ(over.error.text, "NVIDIA closure inspection quota exceeded");
}

TEST(InstallProfileClosure, RequiredPathsAreDistinctSortedAndSizedByTheLaterFile) {
  InfInstallProfile profile;
  const auto file = [](std::string path, std::uint64_t bytes) {
    return ProfileRequiredFile{.archive_path = std::move(path), .declared_bytes = bytes};
  };
  // The driver is listed twice with different sizes, and the later 250 replaces the earlier 100.
  // The total is therefore 250 + 7 = 257 and not 357.
  profile.required_files = {file("Display.Driver/nvlddmkm.sys", 100), file("Display.Driver/NvTelemetry.dll", 7),
                            file("Display.Driver/nvlddmkm.sys", 250)};
  ASSERT_TRUE(summarize_required_files(profile));
  EXPECT_EQ(profile.required_files.size(), 3u);
  // The order is by byte value, where a capital N comes before a small n. Ignoring case would put
  // nvlddmkm.sys first.
  EXPECT_EQ(profile.required_archive_paths,
            (std::vector<std::string>{"Display.Driver/NvTelemetry.dll", "Display.Driver/nvlddmkm.sys"}));
  EXPECT_EQ(profile.declared_required_bytes, 257u);
}

TEST(InstallProfileClosure, ClosureSizeLimits) {
  struct Case {
    std::uint64_t first;
    std::uint64_t second;
    std::string_view error;  // empty: accepted
  };
  // Two halves of 2,147,483,648 reach the limit of 4,294,967,296 exactly and pass; one byte more
  // is refused. In the last row the sum would wrap to 0 and slip under the limit, so the overflow
  // has to be caught during the addition. Its first file alone is already over the limit, yet the
  // overflow text is expected, so the limit applies to the finished total.
  const Case cases[] = {
      {2'147'483'648, 2'147'483'648, ""},
      {2'147'483'648, 2'147'483'649, "NVIDIA closure expanded files exceed the byte limit"},
      {18'446'744'073'709'551'615u, 1, "NVIDIA closure total overflow"},
  };
  for (const Case& c : cases) {
    InfInstallProfile profile;
    profile.required_files = {{.archive_path = "a", .declared_bytes = c.first},
                              {.archive_path = "b", .declared_bytes = c.second}};
    auto summarized = summarize_required_files(profile);
    if (c.error.empty()) {
      EXPECT_TRUE(summarized) << c.second;
      EXPECT_EQ(profile.declared_required_bytes, 4'294'967'296u);
    } else {
      ASSERT_FALSE(summarized) << c.second;
      EXPECT_EQ(summarized.error().text, c.error);
    }
  }
}

}  // namespace
}  // namespace quillet::vendors::nvidia
