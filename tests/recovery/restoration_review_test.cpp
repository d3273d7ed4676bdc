/*
 * Exercises the checks that surround a driver restoration: reviewing INF effects, digesting the
 * plan's evidence, deriving targets from a recorded journal, classifying the observed device
 * state, ageing the source restore point, and refusing a review. Most tests call plain functions
 * on data built in memory. The last two go through a harness engine, because a refusal there must
 * also show in the activity log or the live status. Table cases alter a fresh baseline, so a
 * changed result can be traced to that alteration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "recovery/inf_effects_review.h"
#include "recovery/recorded_backup.h"
#include "recovery/recovery_identity.h"
#include "recovery/restoration_plan.h"
#include "recovery/restoration_review.h"

namespace quillet::recovery {
namespace {

using engine::test_support::EngineHarness;

constexpr std::string_view kMonitorGuid = "{4d36e96e-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kInstall = "vel2701.install.ntamd64";

// Baseline that reviews without findings. Cases reach into "version" by position, entry 0 being
// Class and entry 1 ClassGuid, so reordering these entries would make them alter the wrong
// directive. Section keys are lower case, while directive names keep mixed spelling.
InfSectionMap monitor_sections() {
  return {{"version",
           {{"Class", {"Monitor"}}, {"ClassGuid", {std::string(kMonitorGuid)}}, {"Signature", {"$WINDOWS NT$"}}}},
          {std::string(kInstall), {{"DriverVer", {"03/01/2024", "2.0.0.0"}}, {"FeatureScore", {"FE"}}}},
          {"strings", {{"Vendor", {"Velmora"}}}}};
}

// Joins each finding as section|directive|reason and keeps the review's order, so one vector
// comparison checks content, count and sequence together.
std::vector<std::string> finding_texts(const catalog_readers::InfReview& review) {
  std::vector<std::string> texts;
  for (const catalog_readers::InfFinding& finding : review.findings) {
    texts.push_back(finding.section + "|" + finding.directive + "|" + finding.reason);
  }
  return texts;
}

TEST(InfEffectsReview, AMetadataOnlyInstallSectionIsWithinTheSubset) {
  // The section is requested in mixed case but found under its lower-case key, which is also what
  // selected_section reports. A review with no findings still asks for a review of live effects.
  const catalog_readers::InfReview review = review_recovery_device_class(monitor_sections(), "VEL2701.Install.NTamd64");
  EXPECT_TRUE(review.findings.empty()) << testing::PrintToString(finding_texts(review));
  EXPECT_TRUE(review.within_minimal_inf_subset);
  EXPECT_TRUE(review.live_effects_review_required);
  EXPECT_EQ(review.selected_section, kInstall);
  EXPECT_EQ(review.class_name, "Monitor");
  EXPECT_EQ(review.class_guid, kMonitorGuid);
  EXPECT_FALSE(review.analysis_error);
}

struct ReviewCase {
  const char* name;
  // A plain function pointer, so the case lambdas cannot capture. They can still use kInstall
  // because it lives at namespace scope.
  void (*change)(InfSectionMap&);
  std::vector<std::string> findings;
};

// Expected findings are listed in the exact order the review must give them. An identity that is
// ambiguous, missing or malformed, such as a GUID ending in the non-hex digit "g", is reported
// once under "class", even when only the GUID is wrong.
const ReviewCase kReviewCases[] = {
    {"CopyFilesKeepsItsSpelling",
     [](InfSectionMap& s) {
       s[std::string(kInstall)].push_back({"CopyFiles", {"Vel.Files"}});
     },
     {std::string(kInstall) + "|CopyFiles|File destinations, shared binaries and file replacement effects require "
                              "explicit scoped review."}},
    {"ServicesSectionThenItsService",
     [](InfSectionMap& s) {
       // One added section gives two findings: first the section itself, because its name extends
       // the install section with ".services", then the directive inside it.
       s[std::string(kInstall) + ".services"] = {{"AddService", {"velmon", "2", "Svc"}}};
     },
     {std::string(kInstall) + ".services|section|" + std::string(kRelatedSectionText),
      std::string(kInstall) +
          ".services|AddService|Service creation, replacement or deletion is not yet eligible for recovery."}},
    {"TwoClassLinesAreAmbiguous",
     [](InfSectionMap& s) {
       // "CLASS" and the baseline's "Class" count as the same directive, and repeating it is
       // ambiguous even though both lines say Monitor.
       s["version"].push_back({"CLASS", {"Monitor"}});
     },
     {"version|class|Missing or ambiguous device-class identity."}},
    {"CriticalClassAndUpperCaseGuid",
     [](InfSectionMap& s) {
       // Both values are written in unusual case and must still match. The GUID differs from the
       // monitor one only in its first group, 4d36e97d against 4d36e96e, and the class name and
       // the GUID are each reported in their own right.
       s["version"][0].fields = {"SyStEm"};
       s["version"][1].fields = {"{4D36E97D-E325-11CE-BFC1-08002BE10318}"};
     },
     {"version|class|" + std::string(kCriticalClassText), "version|classguid|" + std::string(kCriticalClassGuidText)}},
    {"MalformedGuid",
     [](InfSectionMap& s) { s["version"][1].fields = {"{4d36e96e-e325-11ce-bfc1-08002be1031g}"}; },
     {"version|class|Missing or ambiguous device-class identity."}},
    {"DependenciesInOrder",
     [](InfSectionMap& s) {
       // ClassInstall32 is added first but reported second, so the order comes from the review and
       // not from the INF. It also counts with no fields at all.
       s["version"].push_back({"ClassInstall32", {}});
       s["version"].push_back({"LayoutFile", {"layout.inf"}});
     },
     {"version|layoutfile|" + std::string(kUnmodeledDependencyText),
      "version|classinstall32|" + std::string(kUnmodeledDependencyText)}},
    {"InstallerSectionAndUnknownDirective",
     [](InfSectionMap& s) {
       // This section is reported although it was not the one requested, and its entry with an
       // empty directive name yields a finding with an empty middle part.
       s["defaultinstall"] = {{"", {"stray"}}};
       // Produces no finding, although AddReg in the install section would. Merely starting with
       // the install section's name, here followed by "x", does not make a section related.
       s["vel2701.install.ntamd64x"] = {{"AddReg", {"Elsewhere"}}};
     },
     {"defaultinstall|section|" + std::string(kRelatedSectionText),
      "defaultinstall||This active directive is outside the reviewed minimal INF subset."}},
    {"MissingInstallSection",
     [](InfSectionMap& s) { s.erase(std::string(kInstall)); },
     {std::string(kInstall) + "|section|The resolved install section is missing."}},
};

TEST(InfEffectsReview, EachEffectOutsideTheSubsetIsAFindingInOrder) {
  for (const ReviewCase& test : kReviewCases) {
    SCOPED_TRACE(test.name);
    // Rebuilt for each case, because the change edits the map in place and would otherwise leak
    // into the next case.
    InfSectionMap sections = monitor_sections();
    test.change(sections);
    const catalog_readers::InfReview review = review_recovery_device_class(sections, "VEL2701.Install.NTamd64");
    EXPECT_EQ(finding_texts(review), test.findings);
    EXPECT_FALSE(review.within_minimal_inf_subset);
  }
}

TEST(InfEffectsReview, AmbiguousIdentityLeavesTheClassAbsentAndFindingsStopAtTheirLimit) {
  InfSectionMap sections = monitor_sections();
  sections["version"].push_back({"Class", {"Monitor"}});
  // Together with the ambiguous class this offers 201 possible findings. The loop must stay large
  // enough to pass kMaxReviewFindings, or the size check below would no longer show a cap.
  for (int line = 0; line < 200; ++line) sections[std::string(kInstall)].push_back({"AddReg", {"Reg"}});
  const catalog_readers::InfReview review = review_recovery_device_class(sections, "VEL2701.Install.NTamd64");
  EXPECT_FALSE(review.class_name);
  ASSERT_EQ(review.findings.size(), kMaxReviewFindings);
  // The identity finding comes first, so a flood of install directives cannot push it out of the
  // capped list. The last slot kept is one of the AddReg lines.
  EXPECT_EQ(review.findings.front().reason, kAmbiguousClassIdentityText);
  EXPECT_EQ(review.findings.back().directive, "AddReg");
  EXPECT_FALSE(review.within_minimal_inf_subset);
}

// Evidence the digest binds, each part owned here so a case can change one.
struct DigestInputs {
  // Rank is left at its default, which lets a case below set it to 1 and expect another digest.
  model::NativeCandidate candidate{.description = "Velmora 27 Monitor",
                                   .hardware_id = "MONITOR\\VEL2701",
                                   .matches_exact_hardware_id = true,
                                   .matches_recorded_target = true,
                                   .provider = "Velmora",
                                   .published_inf = "oem12.inf",
                                   .section = "VEL2701.Install",
                                   .version = "2.0.0.0"};
  model::DriverState current{"DISPLAY\\VEL2701\\1", "oem20.inf", "2.1.0.0", "Velmora", 0};
  model::DriverState target{"DISPLAY\\VEL2701\\1", "oem12.inf", "2.0.0.0", "Velmora", 0};
  catalog_readers::CatalogSignature current_package{
      .catalog_name = "vel2701.cat",
      .catalog_signer = "Velmora Test Publisher",
      .authenticated = true,
      .files = {{"vel2701.cat", 12, std::string(64, 'a'), false}, {"vel2701.inf", 900, std::string(64, 'b'), true}}};
  // Copies the member above. Default initializers run in declaration order, so current_package has
  // to stay declared first.
  catalog_readers::CatalogSignature target_package = current_package;
  std::vector<std::string> hardware_ids{"monitor\\vel2701", "pnp09ff"};

  // The default source is a temporary string that lives until the end of the calling expression,
  // long enough for the view. A failed digest returns an empty string, but the EXPECT has already
  // failed the test, so an empty value cannot pass as merely different from the baseline.
  std::string digest(std::string_view source = std::string(64, 'c')) const {
    auto made = plan_digest(source, {.candidate = candidate,
                                     .current = current,
                                     .current_package = current_package,
                                     .hardware_ids = hardware_ids,
                                     .target = target,
                                     .target_package = target_package});
    EXPECT_TRUE(made) << made.error().text;
    return made ? *made : std::string();
  }
};

TEST(RestorationPlanDigest, BindsEveryPieceOfEvidenceAndNothingElse) {
  const DigestInputs base;
  const std::string digest = base.digest();
  EXPECT_TRUE(base::is_lower_hex(digest, base::kSha256HexLength));
  // A second, separately built set of equal evidence must give the same digest, so the result
  // depends on values and not on a particular object.
  EXPECT_EQ(DigestInputs{}.digest(), digest);

  // Each entry makes one small edit at a different depth: the last hex digit of a file hash goes
  // from b to c, a size from 12 to 13, and two hardware IDs swap places without changing the set.
  // Every edit has to change the digest.
  const std::vector<std::pair<const char*, void (*)(DigestInputs&)>> changes = {
      {"a target file byte", [](DigestInputs& d) { d.target_package.files[1].sha256[63] = 'c'; }},
      {"a current file size", [](DigestInputs& d) { d.current_package.files[0].bytes = 13; }},
      {"hardware-ID order", [](DigestInputs& d) { std::swap(d.hardware_ids[0], d.hardware_ids[1]); }},
      {"the candidate's rank", [](DigestInputs& d) { d.candidate.rank = 1; }},
      {"the live problem code", [](DigestInputs& d) { d.current.problem_code = 28; }},
      {"the target provider", [](DigestInputs& d) { d.target.provider = "Other"; }},
      {"an INF finding",
       [](DigestInputs& d) {
         // INF findings are nested inside the target package, so evidence that the review adds to
         // a package is bound as well.
         d.target_package.effects.findings.push_back({"a", "b", "c"});
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Fresh inputs per case keep edits from adding up, so a field the digest ignored could not
    // hide behind an earlier change.
    DigestInputs changed;
    change(changed);
    EXPECT_NE(changed.digest(), digest);
  }
  // The source is an argument rather than a member, so it is varied separately from the table.
  EXPECT_NE(base.digest(std::string(64, 'd')), digest);
}

// A journal in which the monitor was updated and the USB device recorded twice.
model::SourceJournal recorded_journal() {
  model::SourceJournal journal;
  journal.operation_id = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  model::LifecycleUpdate monitor;
  monitor.title = "Velmora 27 Monitor driver";
  monitor.before_state = {{"DISPLAY\\VEL2701\\1", "oem12.inf", "2.0.0.0", "Velmora", 0}};
  monitor.after_state = {{"DISPLAY\\VEL2701\\1", "oem20.inf", "2.1.0.0", "Velmora", 0}};
  model::LifecycleUpdate first_usb;
  first_usb.title = "Velmora dock driver";
  first_usb.before_state = {{"USB\\VID_1234&PID_5678\\9", "oem3.inf", "1.0.0.0", "Velmora", 0}};
  first_usb.after_state = {{"USB\\VID_1234&PID_5678\\9", "oem21.inf", "1.1.0.0", "Velmora", 0}};
  model::LifecycleUpdate second_usb = first_usb;
  second_usb.title = "Velmora dock firmware helper";
  second_usb.before_state[0].version = "1.0.5.0";
  journal.updates = {monitor, first_usb, second_usb};
  return journal;
}

TEST(RecordedTargets, ListsEachDeviceOnceByKeyWithWhyARepeatCannotBeReviewed) {
  const model::SourceJournal journal = recorded_journal();
  const std::vector<model::RecoveryTarget> targets = recorded_targets(journal);
  ASSERT_EQ(targets.size(), 2u);
  // Targets are ordered by key, not by journal position. The loop below therefore picks its
  // expectation by key instead of assuming which device comes first.
  EXPECT_LT(targets[0].key, targets[1].key);
  const std::string monitor_key = model::recovery_target_key("DISPLAY\\VEL2701\\1");
  // The journal records this path in upper case. The lower-case spelling must give the same key,
  // so letter case cannot split one device into two targets.
  const std::string usb_key = model::recovery_target_key("usb\\vid_1234&pid_5678\\9");
  for (const model::RecoveryTarget& target : targets) {
    if (target.key == monitor_key) {
      EXPECT_EQ(target, (model::RecoveryTarget{.key = monitor_key,
                                               .device_name = "Velmora 27 Monitor driver",
                                               .current_version = "2.1.0.0",
                                               .previous_version = "2.0.0.0",
                                               .provider = "Velmora",
                                               .can_review = true,
                                               .message = std::string(model::kReviewableTargetMessage)}));
    } else {
      // For a device recorded twice, the name and previous version come from the last record: the
      // firmware helper and 1.0.5.0. The current version is left empty and review is barred, with
      // a message giving the reason.
      EXPECT_EQ(target, (model::RecoveryTarget{.key = usb_key,
                                               .device_name = "Velmora dock firmware helper",
                                               .current_version = std::nullopt,
                                               .previous_version = "1.0.5.0",
                                               .provider = "Velmora",
                                               .can_review = false,
                                               .message = std::string(kRepeatedTargetText)}));
    }
  }

  auto described = describe_recorded_device(journal, monitor_key);
  ASSERT_TRUE(described) << described.error().text;
  EXPECT_EQ(described->device_name, "Velmora 27 Monitor driver");
  // A well-formed key that matches no recorded device gives an error, whereas an empty journal
  // below simply gives no targets.
  EXPECT_EQ(describe_recorded_device(journal, std::string(64, 'f')).error().text, kTargetNotRecordedText);
  EXPECT_TRUE(recorded_targets(model::SourceJournal{}).empty());
}

TEST(RecordedTargets, AnUnnamedDeviceIsARecordedDevice) {
  model::SourceJournal journal = recorded_journal();
  // The lookup ignores the case of the device path. A path the journal does not hold gets a
  // generic name instead of an error.
  EXPECT_EQ(recorded_device_name(journal, "display\\vel2701\\1"), "Velmora 27 Monitor driver");
  EXPECT_EQ(recorded_device_name(journal, "PCI\\OTHER\\1"), "Recorded device");
}

TEST(RestorationHealth, TheObservationNamesWhichRecordedStateTheDeviceShows) {
  model::RecoveryResult receipt;
  receipt.before_state = {"DISPLAY\\VEL2701\\1", "oem20.inf", "2.1.0.0", "Velmora", 0};
  receipt.target_state = {"DISPLAY\\VEL2701\\1", "oem12.inf", "2.0.0.0", "Velmora", 0};
  using enum model::RestorationObservation;
  // Identity and INF name match in any letter case, as the first entry shows. The problem code
  // matters too: the target's exact driver with code 10, or the prior driver with code 28 where
  // code 0 was recorded, counts as a different state.
  const std::vector<std::pair<model::DriverState, model::RestorationObservation>> cases = {
      {{"display\\vel2701\\1", "OEM12.INF", "2.0.0.0", "Velmora", 0}, TargetObserved},
      {{"DISPLAY\\VEL2701\\1", "oem12.inf", "2.0.0.0", "Velmora", 10}, DifferentStateObserved},
      {{"DISPLAY\\VEL2701\\1", "oem20.inf", "2.1.0.0", "Velmora", 0}, PriorStateObserved},
      {{"DISPLAY\\VEL2701\\1", "oem20.inf", "2.1.0.0", "Velmora", 28}, DifferentStateObserved},
      {{"DISPLAY\\VEL2701\\1", "oem30.inf", "3.0.0.0", "Velmora", 0}, DifferentStateObserved},
  };
  for (const auto& [observed, expected] : cases) {
    EXPECT_EQ(classify_restoration_health(receipt, observed), expected) << testing::PrintToString(observed.inf);
  }
}

TEST(RestorationPlanWindow, TheSourceRestorePointProtectsForLessThanADay) {
  model::SourceJournal journal;
  journal.created_at = 1'000'000;
  journal.restore_point_id = 7;
  // 23 hours is 82,800 seconds and still recent. Exactly 86,400 seconds is already too old, so the
  // upper bound is exclusive, and a clock one second before the journal's creation is refused too.
  EXPECT_TRUE(is_recent_source_point(journal, 1'000'000 + 23 * 3'600));
  EXPECT_FALSE(is_recent_source_point(journal, 1'000'000 + 86'400));
  EXPECT_FALSE(is_recent_source_point(journal, 999'999));
  // Age alone is not enough: one second after creation, a journal without a restore point identity
  // is still refused.
  journal.restore_point_id.reset();
  EXPECT_FALSE(is_recent_source_point(journal, 1'000'001));
}

class RestorationReviewFrame : public ::testing::Test {
 protected:
  RestorationReviewFrame() : engine_(harness_.open_ok()) {}

  std::string newest_activity() { return engine::test_support::newest_activity(*engine_); }

  EngineHarness harness_;
  // Must stay below harness_, since the constructor opens the engine through a harness that has to
  // be built already.
  std::shared_ptr<engine::Engine> engine_;
  native_devices::RestorationServices native_{};
  // Initialized from harness_ and native_, so it has to be declared after both. The wait callback
  // returns an empty optional whatever time it is given.
  PlanEvidence evidence_{
      .clock = harness_.clock, .uuids = harness_.uuids, .native = native_, .restore_point_wait = [](std::uint64_t) {
        return std::optional<std::uint64_t>();
      }};
};

TEST_F(RestorationReviewFrame, AnUnsettledRestorationRefusesAReviewAndKeepsThePendingOne) {
  // Stands for a review that is already pending, planted in state so the test can tell whether a
  // refused request replaces or drops it.
  model::ReviewedRestoration earlier{.plan = {.id = "earlier"}, .reviewed_digest = std::string(64, 'a')};
  engine::test_support::with_state(
      *engine_, [&](engine::EngineState& state) { state.restoration_reviews.emplace("earlier", earlier); });
  // The settlement check fails although the identities passed below are well formed, so the
  // refusal has to come from this callback and carry its text unchanged.
  const ReviewServices services{.evidence = evidence_, .check_settlement = [](engine::Engine&) -> Result<void> {
                                  return fail("Restoration x has an unresolved outcome.");
                                }};
  auto plan =
      prepare_restoration_review(*engine_, services, "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", std::string(64, 'd'));
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text, "Restoration x has an unresolved outcome.");
  EXPECT_EQ(newest_activity(),
            "recovery-review|Verifying the recorded driver|Restoration x has an unresolved outcome.|failed");
  // The refusal becomes the last error and no operation is left marked as running, while the
  // planted review is still the only one and unaltered.
  engine::test_support::with_state(*engine_, [&](engine::EngineState& state) {
    ASSERT_EQ(state.restoration_reviews.size(), 1u);
    EXPECT_EQ(state.restoration_reviews.begin()->second, earlier);
    EXPECT_EQ(state.live_status.last_error, "Restoration x has an unresolved outcome.");
    EXPECT_FALSE(state.live_status.operation);
  });
}

TEST_F(RestorationReviewFrame, IdentitiesAreCheckedBeforeAnythingIsRead) {
  // Settlement succeeds here, so the refusals below can only come from checking the identities.
  const ReviewServices services{.evidence = evidence_,
                                .check_settlement = [](engine::Engine&) -> Result<void> { return {}; }};
  // The first two cases break the source and pair it with a good key. The last two keep a good
  // source and break the key, once with upper-case digits and once with 63 characters instead of
  // 64.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"abc", std::string(64, 'd'), "Invalid recovery operation identity."},
      {"7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", std::string(64, 'd'),
       "Recovery identities must be canonical random UUIDs."},
      {"7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", std::string(64, 'D'), "Invalid recovery evidence identity."},
      {"7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", std::string(63, 'd'), "Invalid recovery evidence identity."},
  };
  for (const auto& [source, key, text] : cases) {
    SCOPED_TRACE(source + " " + key);
    auto plan = prepare_restoration_review(*engine_, services, source, key);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().text, text);
  }
  // Listing targets applies the same identity check as preparing a review, but logs the refusal
  // under its own activity title.
  auto targets = list_restoration_targets(*engine_, "abc");
  ASSERT_FALSE(targets);
  EXPECT_EQ(targets.error().text, "Invalid recovery operation identity.");
  EXPECT_EQ(newest_activity(),
            "recovery-review|Reading recorded restoration targets|Invalid recovery operation identity.|failed");
}

}  // namespace
}  // namespace quillet::recovery
