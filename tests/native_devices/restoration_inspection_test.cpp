/*
 * Drives the inspection that decides whether a monitor can go back to its recorded previous
 * driver, using a simulated Windows machine. The fixture gives the machine one monitor running
 * oem20.inf, with the earlier oem12.inf still staged, and answers package authentication and file
 * holds from lambdas under its own control. A test changes the device tree, the driver store or
 * the INF text, calls save() after tree or store edits, and then compares the result or the exact
 * refusal text. DeviceCallHook is the other lever: it sees calls by name and can fail one or alter
 * the machine while it runs.
 */
#include "native_devices/restoration_inspection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native_devices/native_machine.h"
#include "native_devices/recorded_device.h"
#include "native_devices/restoration_support.h"
#include "platform/linux/test_seams.h"

namespace quillet::native_devices {
namespace {

using model::RecoveryBlocker;
using testing_support::kMonitorClassGuid;

// The device tree and both recorded states use this instance ID, so the record and the machine
// describe one device until a test changes either.
constexpr const char* kInspectedMonitor = "DISPLAY\\VEL2701\\5&2a1b3c4d&0&UID4352";

std::string monitor_inf(const std::string& version,
                        const std::string& models = "%Desc% = VEL2701.Install, MONITOR\\VEL2701\n") {
  return "[Version]\nSignature = \"$WINDOWS NT$\"\nClass = Monitor\nClassGuid = "
         "{4d36e96e-e325-11ce-bfc1-08002be10318}\n"
         "Provider = %Vendor%\nDriverVer = 03/01/2024," +
         version + "\nCatalogFile = vel2701.cat\n\n[Manufacturer]\n%Vendor% = Vendor, NTamd64\n\n[Vendor.NTamd64]\n" +
         models + "\n[Strings]\nVendor = \"Velmora\"\nDesc = \"Velmora 27 Monitor\"\n";
}

class RestorationInspectionTest : public testing_support::NativeMachine {
 protected:
  // Builds the state in which a restoration is allowed. Tests then break one condition at a time,
  // so a new rule in the inspection needs its passing value added here, or unrelated tests start
  // to fail.
  RestorationInspectionTest() {
    platform::DeviceNode monitor;
    monitor.id = kInspectedMonitor;
    monitor.device_class = "Monitor";
    monitor.class_guid = std::string(kMonitorClassGuid);
    monitor.hardware_ids = {"MONITOR\\VEL2701"};
    // The default INF does not list this ID. The test about a growing detail adds it to the models
    // line later.
    monitor.compatible_ids = {"*PNP09FF"};
    monitor.present = true;
    // These values agree with post_. A different version alone is enough for the inspection to
    // refuse with kCurrentDriverMismatchText.
    monitor.driver = platform::DriverNode{.version = "2.1.0.0",
                                          .provider = "Velmora",
                                          .inf = "oem20.inf",
                                          .section = "VEL2701.Install",
                                          .driver_key = std::string(kMonitorClassGuid) + "\\0003"};
    tree_.devices.push_back(monitor);
    // The previous package is staged first and the current one second. Tests depend on that order:
    // erasing packages.begin() purges oem12.inf, while pop_back() removes oem20.inf.
    previous_inf_ = stage_package("vel2701.inf_amd64_0a1b2c3d4e5f6a7b", "vel2701.inf", "oem12.inf",
                                  monitor_inf("2.0.0.0"), {"vel2701.cat"});
    stage_package("vel2701.inf_amd64_9f8e7d6c5b4a3f2e", "vel2701.inf", "oem20.inf", monitor_inf("2.1.0.0"),
                  {"vel2701.cat"});
    save();

    // The lambda below copies signature_ when it is called, so a test can still change these
    // fields after construction and have the next inspection see them.
    signature_.authenticated = true;
    signature_.effects.class_guid = std::string(kMonitorClassGuid);
    signature_.effects.within_minimal_inf_subset = true;
    signature_.files = {{"vel2701.inf"}, {"vel2701.cat"}};
    // Logs the package folder and section of each request, for example
    // "vel2701.inf_amd64_0a1b2c3d4e5f6a7b:VEL2701.Install", so that tests can tell which packages
    // were resolved and in what order. The entry is written before the error check, so a failed
    // assessment is logged too.
    services_.resolve_driver_store_inf = [this](const std::filesystem::path& inf,
                                                std::string_view section) -> Result<StagedPackageInspection> {
      resolved_.push_back(inf.parent_path().filename().string() + ":" + std::string(section));
      if (assessment_error_) return fail(*assessment_error_);
      // The answer shares ownership of package_handles_, which stands for open file handles. Its
      // reference count shows how long the inspection keeps them.
      return StagedPackageInspection{signature_, package_handles_};
    };
    services_.check_trusted_boundary = [this](const std::filesystem::path& object,
                                              const std::filesystem::path& boundary) -> Result<InfHold> {
      // The boundary must be the direct parent folder of the object. A wider one, such as a
      // grandparent, fails the test even though the hold is still granted.
      EXPECT_EQ(object.parent_path(), boundary);
      return InfHold{hold_handles_};
    };
    // Accepts the published copy by default. A test that needs a difference replaces this lambda
    // before it inspects.
    services_.verify_published_inf_copy = [](const StagedPackageInspection&, const InfHold&,
                                             const std::filesystem::path&) -> Result<void> { return {}; };
  }

  // The Driver Store copy and its published copy in the INF folder, which driver lists are built from.
  void write_previous_inf(const std::string& text) const {
    test::write_file(previous_inf_, text);
    test::write_file(published_path("oem12.inf"), text);
  }

  Result<RecordedDeviceInspection> inspect() { return inspect_recorded_device(post_, previous_, services_); }

  // ASSERT_FALSE returns from this helper and not from the calling test, so a loop over cases goes
  // on after a failure. The whole sentence is compared, which pins the wording as well as the
  // reason.
  void expect_refusal(const std::string& text) {
    auto result = inspect();
    ASSERT_FALSE(result) << "an inspection was answered for " << text;
    EXPECT_EQ(result.error().text, text);
  }

  std::filesystem::path previous_inf_;
  // The recorded state after the update, which is also what the simulated device runs at first.
  // The final 0 is the problem code of a healthy device.
  model::DriverState post_{kInspectedMonitor, "oem20.inf", "2.1.0.0", "Velmora", 0};
  // The recorded state to go back to. It differs from post_ in INF and version but shares the
  // device, provider and problem code.
  model::DriverState previous_{kInspectedMonitor, "oem12.inf", "2.0.0.0", "Velmora", 0};
  catalog_readers::CatalogSignature signature_;
  // When set, resolving a package fails with this text instead of returning signature_.
  std::optional<std::string> assessment_error_;
  std::vector<std::string> resolved_;
  // The numbers behind these two pointers are not read. The pointers exist for their reference
  // counts, and two separate objects let the file hold and the package be tracked independently.
  std::shared_ptr<const int> package_handles_ = std::make_shared<const int>(1);
  std::shared_ptr<const int> hold_handles_ = std::make_shared<const int>(2);
  RestorationServices services_;
};

TEST_F(RestorationInspectionTest, ProvesARestorableMonitorAndReleasesEverythingWhenDropped) {
  // Weak pointers watch the handles without keeping them alive, so they expire once the last owner
  // lets go.
  std::weak_ptr<const int> hold = hold_handles_;
  std::weak_ptr<const int> package = package_handles_;
  {
    auto inspection = inspect();
    ASSERT_TRUE(inspection) << inspection.error().text;
    // After these resets the inspection is the remaining owner. Without them the fixture's own
    // references would keep both objects alive and the final expiry checks would fail.
    hold_handles_.reset();
    package_handles_.reset();
    EXPECT_EQ(inspection->exact.published_inf, "oem12.inf");
    EXPECT_EQ(inspection->exact.version, "2.0.0.0");
    EXPECT_EQ(inspection->exact.provider, "Velmora");
    EXPECT_EQ(inspection->exact.section, "VEL2701.Install");
    EXPECT_EQ(inspection->exact.hardware_id, "MONITOR\\VEL2701");
    EXPECT_EQ(inspection->exact.description, "Velmora 27 Monitor");
    // The ID list is kept in lower case, while the chosen node above keeps the spelling of the
    // INF. Later rechecks can therefore ignore letter case.
    EXPECT_EQ(inspection->hardware_ids, std::vector<std::string>{"monitor\\vel2701"});
    // The previous package is resolved first and the current one second, once each, both with the
    // same install section.
    EXPECT_EQ(resolved_, (std::vector<std::string>{"vel2701.inf_amd64_0a1b2c3d4e5f6a7b:VEL2701.Install",
                                                   "vel2701.inf_amd64_9f8e7d6c5b4a3f2e:VEL2701.Install"}));
    auto again = check_recorded_device_state(*inspection);
    EXPECT_TRUE(again) << again.error().text;
    // The recheck must not give up the handles. They have to last as long as the inspection object
    // itself.
    EXPECT_FALSE(hold.expired());
    EXPECT_FALSE(package.expired());
  }
  EXPECT_TRUE(hold.expired());
  EXPECT_TRUE(package.expired());
}

TEST_F(RestorationInspectionTest, RefusesRestorationsThatAreNoLongerTheRecordedOne) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string text;
  };
  const std::vector<Case> cases{
      {"already at the previous driver",
       [this] {
         // The device and post_ move to the previous driver together, so the record still matches
         // the machine and the refusal is about having nothing to restore.
         device(kInspectedMonitor).driver->inf = "oem12.inf";
         device(kInspectedMonitor).driver->version = "2.0.0.0";
         post_ = previous_;
       },
       std::string(kAlreadyRestoredText)},
      {"current driver changed", [this] { device(kInspectedMonitor).driver->version = "2.1.0.1"; },
       std::string(kCurrentDriverMismatchText)},
      {"package purged", [this] { store_.packages.erase(store_.packages.begin()); }, std::string(kNoLongerStagedText)},
      {"node marked bad",
       [this] {
         // The INF offers a single matching node, so marking it bad leaves no exact candidate. The
         // exclude flag does not have this effect, as the next test shows.
         store_.node_flags = {{"oem12.inf", "MONITOR\\VEL2701", platform::kDnfBadDriver}};
       },
       std::string(kNoExactCandidateText)},
      {"two exact nodes",
       [this] {
         // The device gains a second hardware ID and the INF gains a model line for it. Both nodes
         // then match exactly, one through VEL2701 and one through VEL2701&REV_02, and the
         // inspection refuses to choose.
         device(kInspectedMonitor).hardware_ids.push_back("MONITOR\\VEL2701&REV_02");
         write_previous_inf(monitor_inf("2.0.0.0",
                                        "%Desc% = VEL2701.Install, MONITOR\\VEL2701\n"
                                        "%Desc% = VEL2701.Install, MONITOR\\VEL2701&REV_02\n"));
       },
       std::string(kMoreThanOneExactText)},
      {"inconsistent Driver Store mapping",
       [this] {
         // The copy differs from the original in its published name alone, so one staged package
         // now appears as both oem13.inf and oem12.inf.
         auto copy = store_.packages.front();
         copy.published_name = "oem13.inf";
         store_.packages.insert(store_.packages.begin(), copy);
       },
       std::string(kInconsistentMappingText)},
      {"current package not staged", [this] { store_.packages.pop_back(); }, std::string(kCurrentNotExportableText)},
      {"device gone", [this] { device(kInspectedMonitor).present = false; }, std::string(kNotInDeviceTreeText)},
      {"disabled device",
       [this] {
         // The record gets the same problem code as the device. Otherwise the two would disagree,
         // and the case would not isolate the rule about unsupported problem states.
         device(kInspectedMonitor).problem_code = 22;
         post_.problem_code = 22;
       },
       std::string(kUnsupportedProblemStateText)},
      {"monitor with a service", [this] { device(kInspectedMonitor).service = "velmon"; },
       device_property_refusal("an associated service")},
  };
  // The INF is saved as text because one case rewrites it on disk, where restoring the tree and
  // the store would not bring it back.
  const platform::DeviceTree tree = tree_;
  const platform::DriverStoreState store = store_;
  const std::string inf = test::read_file(previous_inf_);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    tree_ = tree;
    store_ = store;
    // Two cases change post_, so it is rebuilt for every round. No case changes previous_, which
    // is why it is not reset here.
    post_ = {kInspectedMonitor, "oem20.inf", "2.1.0.0", "Velmora", 0};
    write_previous_inf(inf);
    // The change has to come after the reset and before save(); otherwise it would be overwritten
    // or would not reach the simulated machine.
    each.change();
    save();
    expect_refusal(each.text);
  }
}

TEST_F(RestorationInspectionTest, ExcludedNodesAreStillCandidates) {
  store_.node_flags = {{"oem12.inf", "MONITOR\\VEL2701", platform::kDnfExcludeFromList}};
  save();
  auto inspection = inspect();
  ASSERT_TRUE(inspection) << inspection.error().text;
  // The flag is reported with the chosen node instead of being dropped, so a caller can still see
  // that the node was excluded from lists.
  EXPECT_EQ(inspection->exact.install_flags, platform::kDnfExcludeFromList);
}

TEST_F(RestorationInspectionTest, RefusesPackagesThatCannotBeAuthenticated) {
  signature_.authenticated = false;
  expect_refusal(std::string(kUnsupportedPackageEffectsText));
  // signature_.authenticated is still false here, yet the answer changes to the text of this
  // lambda. That shows the published copy is compared before the signature result is judged.
  services_.verify_published_inf_copy = [](const StagedPackageInspection&, const InfHold&,
                                           const std::filesystem::path&) -> Result<void> {
    return fail("The published INF differs from its authenticated Driver Store copy. Restoration is blocked.");
  };
  expect_refusal("The published INF differs from its authenticated Driver Store copy. Restoration is blocked.");
}

TEST_F(RestorationInspectionTest, EachFailedCallAnswersItsText) {
  // All but the first text carry the error number returned by the hook. A device that cannot be
  // located is reported as missing from the device tree, without a number.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"CM_Locate_DevNodeW", std::string(kNotInDeviceTreeText)},
      {"SetupDiCreateDeviceInfoList", "Windows could not create a read-only device information set (Windows error 5)."},
      {"SetupDiOpenDeviceInfoW", "Windows could not open the recorded device (Windows error 5)."},
      {"SetupDiGetDeviceInstallParamsW", "Windows could not prepare candidate inspection (Windows error 5)."},
      {"SetupDiSetDeviceInstallParamsW",
       "Windows could not restrict inspection to the recorded INF (Windows error 5)."},
      {"SetupDiBuildDriverInfoList", "Windows could not inspect compatible candidates (Windows error 5)."},
      {"SetupDiEnumDriverInfoW", "Windows could not enumerate driver candidates (Windows error 5)."},
      {"SetupDiGetDriverInfoDetailW", "Windows could not size the compatible driver details (Windows error 5)."},
      {"SetupDiGetDriverInstallParamsW", "Windows could not read candidate ranking (Windows error 5)."},
      {"SetupGetInfDriverStoreLocationW",
       "Windows could not resolve the prior Driver Store package (Windows error 5)."},
  };
  for (const auto& [failing, text] : cases) {
    SCOPED_TRACE(failing);
    // A result of 0 lets the call run, and any other value makes it fail with that error. The hook
    // lives for one iteration, so a failure does not leak into the next case.
    platform::test_seam::DeviceCallHook hook([&](std::string_view call) { return call == failing ? 5u : 0u; });
    expect_refusal(text);
  }
}

TEST_F(RestorationInspectionTest, RefusesADetailThatGrowsBetweenTheTwoCalls) {
  int detail_calls = 0;
  platform::test_seam::DeviceCallHook hook([&](std::string_view call) {
    // The first detail call asks for the size and the second fills a buffer of that size. Adding
    // *PNP09FF to the INF just before the second call makes the detail larger than the buffer,
    // which surfaces as error 122. The counter moves for this call name alone, because && stops
    // early for others.
    if (call == "SetupDiGetDriverInfoDetailW" && ++detail_calls == 2) {
      write_previous_inf(monitor_inf("2.0.0.0", "%Desc% = VEL2701.Install, MONITOR\\VEL2701, *PNP09FF\n"));
    }
    return 0u;
  });
  expect_refusal("Windows could not read the compatible driver details (Windows error 122).");
}

TEST_F(RestorationInspectionTest, RechecksTheDeviceBeforeEachLaterStep) {
  struct Case {
    const char* name;
    std::function<void(platform::DeviceNode&)> change;
    std::string text;
  };
  const std::vector<Case> cases{
      {"restart pending", [](auto& node) { node.problem_code = 14; }, std::string(kCurrentDriverChangedText)},
      {"gained a hardware ID", [](auto& node) { node.hardware_ids.push_back("MONITOR\\VEL27"); },
       std::string(kHardwareIdentityChangedText)},
      {"removed", [](auto& node) { node.present = false; }, std::string(kRemovedDuringReviewText)},
      {"other provider", [](auto& node) { node.driver->provider = "Contoso"; }, std::string(kCurrentDriverChangedText)},
      {"gained a filter", [](auto& node) { node.lower_filters = {"velfilt"}; },
       device_property_refusal("lower filters")},
  };
  // One inspection serves all the cases. It was taken while the device was healthy, so each
  // refusal below comes from comparing that older result with the changed machine.
  auto inspection = inspect();
  ASSERT_TRUE(inspection) << inspection.error().text;
  const platform::DeviceNode original = device(kInspectedMonitor);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    device(kInspectedMonitor) = original;
    each.change(device(kInspectedMonitor));
    save();
    auto checked = check_recorded_device_state(*inspection);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, each.text);
  }
  device(kInspectedMonitor) = original;
  // Changing letter case alone is not a change of identity: "MONITOR\VEL2701" and
  // "monitor\vel2701" are the same ID to the recheck.
  device(kInspectedMonitor).hardware_ids = {"monitor\\vel2701"};
  save();
  auto letter_case = check_recorded_device_state(*inspection);
  EXPECT_TRUE(letter_case) << letter_case.error().text;
}

// The chosen node is what DiInstallDevice puts on the device, and a refused
// install leaves the device as it was.
TEST_F(RestorationInspectionTest, InstallingTheChosenNodePutsThePreviousDriverBack) {
  auto inspection = inspect();
  ASSERT_TRUE(inspection) << inspection.error().text;
  // Starts as true so that the later EXPECT_FALSE proves the successful install wrote to it.
  bool need_reboot = true;
  {
    // The block ends the hook before the second install. Inside it the error must come back
    // unchanged, so callers can report the Windows number.
    platform::test_seam::DeviceCallHook hook(
        [](std::string_view call) { return call == "DiInstallDevice" ? 1'460u : 0u; });
    EXPECT_EQ(inspection->set->install_device(inspection->device, inspection->node, need_reboot), 1'460u);
  }
  auto unchanged = observe_recorded_device(kInspectedMonitor);
  ASSERT_TRUE(unchanged) << unchanged.error().text;
  EXPECT_EQ(*unchanged, post_);

  EXPECT_EQ(inspection->set->install_device(inspection->device, inspection->node, need_reboot), 0u);
  EXPECT_FALSE(need_reboot);
  auto restored = observe_recorded_device(kInspectedMonitor);
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(*restored, previous_);
}

// A restorable device still gets blockers here, because this report describes candidates and does
// not approve a restoration.
TEST_F(RestorationInspectionTest, ReadOnlyInspectionListsCandidatesAndBlockers) {
  auto report = inspect_candidates_for_recorded_inf(post_, previous_, services_);
  ASSERT_TRUE(report) << report.error().text;
  ASSERT_EQ(report->candidates.size(), 1u);
  EXPECT_TRUE(report->candidates[0].matches_recorded_target);
  EXPECT_TRUE(report->candidates[0].matches_exact_hardware_id);
  EXPECT_TRUE(report->device.current_matches_recorded);
  EXPECT_EQ(report->device.candidate_count, 1u);
  EXPECT_EQ(report->device.current_version, "2.1.0.0");
  EXPECT_EQ(report->device.previous_version, "2.0.0.0");
  // The whole vector is compared, so both the order and the absence of further blockers matter.
  EXPECT_EQ(report->device.blockers,
            (std::vector<RecoveryBlocker>{
                RecoveryBlocker::PackageEffectsReviewRequired, RecoveryBlocker::RecordedBackupIdentityRequired,
                RecoveryBlocker::CurrentWindowsPolicyReviewRequired, RecoveryBlocker::ProtectedRecoveryPlanRequired,
                RecoveryBlocker::RecoveryExecutionNotEnabled}));
  ASSERT_TRUE(report->package_assessment);
  EXPECT_TRUE(report->device.package_assessment.has_value());

  // A failed package assessment does not fail the report. Its text is carried along and a blocker
  // for it is put first.
  assessment_error_ = "The exact authenticated Driver Store INF is missing";
  report = inspect_candidates_for_recorded_inf(post_, previous_, services_);
  ASSERT_TRUE(report) << report.error().text;
  EXPECT_EQ(report->device.package_assessment_error, "The exact authenticated Driver Store INF is missing");
  EXPECT_EQ(report->device.blockers.front(), RecoveryBlocker::PackageAuthenticationRequired);
}

TEST_F(RestorationInspectionTest, ReadOnlyInspectionReportsAPurgedPackageAsABlocker) {
  store_.packages.erase(store_.packages.begin());
  store_.node_flags = {};
  save();
  auto report = inspect_candidates_for_recorded_inf(post_, previous_, services_);
  ASSERT_TRUE(report) << report.error().text;
  EXPECT_TRUE(report->candidates.empty());
  EXPECT_EQ(report->device.blockers[0], RecoveryBlocker::TargetPackageNotStaged);
  EXPECT_EQ(report->device.blockers[1], RecoveryBlocker::NoExactRecordedCandidate);
  // With the target package purged there is nothing to authenticate, so the resolver must not be
  // called at all.
  EXPECT_TRUE(resolved_.empty());
}

TEST_F(RestorationInspectionTest, ReadOnlyInspectionRefusesADriverThatChangesMeanwhile) {
  platform::test_seam::DeviceCallHook hook([&](std::string_view call) {
    // Enumeration happens after the driver was first read, so a change made here is caught only if
    // the driver is read again afterwards. Repeated calls set the same version, which makes the
    // edit harmless to repeat.
    if (call == "SetupDiEnumDriverInfoW") {
      device(kInspectedMonitor).driver->version = "2.1.0.1";
      save();
    }
    return 0u;
  });
  auto report = inspect_candidates_for_recorded_inf(post_, previous_, services_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text, kDriverChangedDuringInspectionText);
}

TEST(RecoveryRecordPairTest, RequiresTwoCompleteStatesOfOneHealthyDevice) {
  const model::DriverState post{kInspectedMonitor, "oem20.inf", "2.1.0.0", "Velmora", 0};
  const model::DriverState previous{kInspectedMonitor, "oem12.inf", "2.0.0.0", "Velmora", 0};
  EXPECT_TRUE(check_recovery_record_pair(post, previous));
  struct Case {
    const char* name;
    std::function<void(model::DriverState&, model::DriverState&)> change;
    std::string_view text;
  };
  // The star case changes both identities, so they still agree and the refusal must come from the
  // character itself. The two control-character cases differ in encoding: \x85 alone is not valid
  // UTF-8, while \xC2\x85 is the valid encoding of the control U+0085.
  const std::vector<Case> cases{
      {"other device", [](auto&, auto& before) { before.device_id = "DISPLAY\\VEL2701\\other"; },
       kDifferentInstanceRecordText},
      {"identity with a star", [](auto& after, auto& before) { after.device_id = before.device_id = "DISPLAY\\*"; },
       kDifferentInstanceRecordText},
      {"not an OEM INF", [](auto&, auto& before) { before.inf = "monitor.inf"; }, kIncompleteRecordText},
      {"three-part version", [](auto& after, auto&) { after.version = "2.1.0"; }, kIncompleteRecordText},
      {"provider with a control character", [](auto&, auto& before) { before.provider = "Vel\x85mora"; },
       kIncompleteRecordText},
      {"provider with a C1 control", [](auto&, auto& before) { before.provider = "Vel\xC2\x85mora"; },
       kIncompleteRecordText},
      {"no provider", [](auto& after, auto&) { after.provider.reset(); }, kIncompleteRecordText},
      {"unhealthy previous driver", [](auto&, auto& before) { before.problem_code = 28; }, kUnhealthyPreviousText},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    model::DriverState after = post;
    model::DriverState before = previous;
    each.change(after, before);
    auto checked = check_recovery_record_pair(after, before);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, each.text);
  }
}

}  // namespace
}  // namespace quillet::native_devices
