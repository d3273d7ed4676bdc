/*
 * Checks the rules that judge recorded driver states without touching a machine: when two states
 * name the same driver, which version texts and file names are acceptable, and what an assessment
 * reports. Inputs are built in memory and the functions are called directly. The assessment test
 * compares installed, previous and live states and expects a fixed tail of blockers in every
 * report, so restoration stays disallowed even in the best case.
 */
#include "native_devices/recorded_states.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native_devices/restoration_inspection.h"

namespace quillet::native_devices {
namespace {

// The problem code defaults to 0, a healthy device, so a case names it just when it matters.
model::DriverState state(std::string device, std::optional<std::string> inf, std::optional<std::string> version,
                         std::optional<std::string> provider, std::uint32_t problem = 0) {
  return {.device_id = std::move(device),
          .inf = std::move(inf),
          .version = std::move(version),
          .provider = std::move(provider),
          .problem_code = problem};
}

TEST(RecordedStates, TheSameDriverIgnoresLetterCaseOfDeviceAndInfButNotOfProvider) {
  const auto recorded = state("PCI\\VEN_10EC&DEV_8125\\01", "oem12.inf", "10.79.50.1003", "Realtek");
  struct Case {
    std::string label;
    model::DriverState other;
    bool same;
  };
  // Versions are compared as numbers, so "10.079.50.01003" equals "10.79.50.1003". The problem
  // code plays no part in this comparison.
  const Case cases[] = {
      {"letter case of device and INF", state("pci\\ven_10ec&dev_8125\\01", "OEM12.INF", "10.79.50.1003", "Realtek"),
       true},
      {"leading zeros", state("PCI\\VEN_10EC&DEV_8125\\01", "oem12.inf", "10.079.50.01003", "Realtek"), true},
      {"problem code", state("PCI\\VEN_10EC&DEV_8125\\01", "oem12.inf", "10.79.50.1003", "Realtek", 28), true},
      {"letter case of provider", state("PCI\\VEN_10EC&DEV_8125\\01", "oem12.inf", "10.79.50.1003", "realtek"), false},
      {"another version", state("PCI\\VEN_10EC&DEV_8125\\01", "oem12.inf", "10.79.50.1004", "Realtek"), false},
      {"no provider", state("PCI\\VEN_10EC&DEV_8125\\01", "oem12.inf", "10.79.50.1003", std::nullopt), false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(same_recorded_driver_state(recorded, each.other), each.same) << each.label;
  }
  // A state without a version matches nothing, not even itself, because there is no proof that the
  // driver is the same. A missing provider is accepted when both sides lack it.
  const auto unversioned = state("PCI\\X\\1", "oem1.inf", std::nullopt, std::nullopt);
  EXPECT_FALSE(same_recorded_driver_state(unversioned, unversioned));
  const auto providerless = state("PCI\\X\\1", "oem1.inf", "1.2.3.4", std::nullopt);
  EXPECT_TRUE(same_recorded_driver_state(providerless, providerless));
}

TEST(RecordedStates, ARecordedVersionIsFourPartsOfAtMostSixteenBitsInTwentyThreeBytes) {
  EXPECT_EQ(parse_recorded_version("01.2.3.4"), parse_recorded_version("1.2.3.4"));
  EXPECT_EQ(parse_recorded_version("65535.0.0.1"), (candidates::DriverVersion{65535, 0, 0, 1}));
  // This text is exactly 23 bytes long: 11 for the first part, 5 for ".2.3." and 7 for the last.
  // The last refused text below has one more leading zero, so it fails for its 24 bytes although
  // its numbers are fine.
  EXPECT_TRUE(parse_recorded_version("00000000001.2.3.0000004"));
  for (std::string_view refused :
       {"1.2.3", "1.2.3.4.5", "1.2.3.65536", "1..3.4", "1.2.3.x", "", "000000000001.2.3.0000004"}) {
    EXPECT_FALSE(parse_recorded_version(refused)) << refused;
  }
}

TEST(RecordedStates, PortableFileNamesAvoidDeviceNamesAndTrailingDotsOrSpaces) {
  // COM10 passes because a reserved port name has a single digit, and CONFIG because it merely
  // begins with CON.
  for (std::string_view name : {"COM10", "CONFIG", "nvlddmkm.sys", "a b-c_d.txt", "x"}) {
    EXPECT_TRUE(is_portable_file_name(name)) << name;
  }
  // Reserved names are refused in any letter case and also with an extension, as in "con.txt". The
  // accented name shows that non-ASCII bytes are refused too.
  for (std::string_view name :
       {"con.txt", "LPT1", "COM0", "nul", "Aux.inf", "name.", "name ", ".", "..", "", "a/b", "caf\xc3\xa9", "a:b"}) {
    EXPECT_FALSE(is_portable_file_name(name)) << name;
  }
  EXPECT_TRUE(is_portable_file_name(std::string(255, 'a')));
  EXPECT_FALSE(is_portable_file_name(std::string(256, 'a')));
}

TEST(RecordedStates, AnAssessmentNeverAllowsAnAutomaticRestoration) {
  using model::RecoveryBlocker;
  const auto installed = state("PCI\\VEN_1\\1", "oem12.inf", "2.0.0.0", "Maker");
  const auto previous = state("PCI\\VEN_1\\1", "oem7.inf", "1.0.0.0", "Maker");
  const model::NativeCandidate exact{.matches_exact_hardware_id = true, .matches_recorded_target = true};
  // These six blockers end every expected list, which is why can_restore is false in each case.
  const std::vector<RecoveryBlocker> always = {
      RecoveryBlocker::PackageAuthenticationRequired,  RecoveryBlocker::PackageEffectsReviewRequired,
      RecoveryBlocker::RecordedBackupIdentityRequired, RecoveryBlocker::CurrentWindowsPolicyReviewRequired,
      RecoveryBlocker::ProtectedRecoveryPlanRequired,  RecoveryBlocker::RecoveryExecutionNotEnabled};
  // Puts the blockers of a case ahead of the fixed ones. The lists are compared as vectors, so
  // their order is part of the contract.
  const auto with = [&](std::vector<RecoveryBlocker> first) {
    first.insert(first.end(), always.begin(), always.end());
    return first;
  };
  struct Case {
    std::string label;
    model::DriverState live;
    bool staged;
    std::vector<model::NativeCandidate> candidates;
    std::vector<RecoveryBlocker> blockers;
    bool matches;
  };
  // The unhealthy case has the installed driver but problem code 10. That counts as a changed
  // driver here, although same_recorded_driver_state ignores the code. A purged package or a
  // second exact candidate adds blockers but leaves the match with the recorded state true, since
  // that depends on the live driver.
  const Case cases[] = {
      {"ready but for the reviews", installed, true, {exact}, with({}), true},
      {"already at the previous driver",
       previous,
       true,
       {exact},
       with({RecoveryBlocker::CurrentDriverChanged, RecoveryBlocker::AlreadyAtRecordedTarget}),
       false},
      {"unhealthy now",
       state("PCI\\VEN_1\\1", "oem12.inf", "2.0.0.0", "Maker", 10),
       true,
       {exact},
       with({RecoveryBlocker::CurrentDriverChanged}),
       false},
      {"purged, no candidate",
       installed,
       false,
       {},
       with({RecoveryBlocker::TargetPackageNotStaged, RecoveryBlocker::NoExactRecordedCandidate}),
       true},
      {"two exact candidates",
       installed,
       true,
       {exact, exact},
       with({RecoveryBlocker::AmbiguousRecordedCandidate}),
       true},
  };
  for (const Case& each : cases) {
    const auto report = assess_recovery_device(installed, previous, each.live, each.staged, each.candidates);
    EXPECT_EQ(report.device.blockers, each.blockers) << each.label;
    EXPECT_EQ(report.device.current_matches_recorded, each.matches) << each.label;
    EXPECT_FALSE(report.device.can_restore) << each.label;
    // Candidates are reported even when they are ambiguous: two go in and two must come out.
    EXPECT_EQ(report.candidates.size(), each.candidates.size()) << each.label;
  }
}

}  // namespace
}  // namespace quillet::native_devices
