/*
 * Drives the restore-point worker through its two phases, setup and then create, against a
 * simulated machine whose registry and existing restore points come from files the tests write.
 * Each phase is a separate worker run, and what links the two is the request's operation id, which
 * also names the record folder. The tests read the outcome from the create phase's answer and then
 * look at the restore points and records left on disk. A create that has already run leaves its
 * record consumed, so every scenario needs an id of its own.
 */
#include "windows_services/manual_restore_point.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "counting_coordination.h"
#include "json/record.h"
#include "model/operations/restore_point_records.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

// A replayed create and a badly timed review both end in this same sentence after the service
// prefix. The text cannot tell them apart, so the tests also check what was or was not written.
constexpr std::string_view kManualPointFailure =
    "The protected restore-point worker could not complete its request. Preserve its record and inspect System "
    "Protection before retrying.";
constexpr std::string_view kManualPolicyKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows NT\\SystemRestore";
constexpr std::string_view kManualFrequencyKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SystemRestore";

class ManualRestorePointTest : public test::MachineFixture {
 protected:
  // Starts each test with neither setting present; a test that needs one calls write_settings
  // again.
  ManualRestorePointTest() { write_settings(std::nullopt, std::nullopt); }

  // The policy's "DisableSR" and the configured creation frequency, each absent when not given.
  void write_settings(std::optional<std::uint64_t> disable_sr, std::optional<std::uint64_t> frequency) {
    // Built anew on each call, so a setting given to an earlier call is not carried over.
    platform::RegistryStore registry;
    registry.keys["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"]
                 ["Common AppData"] = platform::RegistryValue{"String", "C:\\ProgramData", std::nullopt, std::nullopt};
    if (disable_sr) {
      registry.keys[std::string(kManualPolicyKey)]["DisableSR"] =
          platform::RegistryValue{"DWord", std::nullopt, disable_sr};
    }
    if (frequency) {
      registry.keys[std::string(kManualFrequencyKey)]["SystemRestorePointCreationFrequency"] =
          platform::RegistryValue{"DWord", std::nullopt, frequency};
    }
    // ASSERT needs a void function and leaves only that function: after a failure here the calling
    // test still carries on.
    ASSERT_TRUE(root_.write_registry(registry));
  }

  void write_restore_points(const nlohmann::json& state) {
    test::write_file(root_.file("restore-points.json"), state.dump());
  }

  static model::RestorePointRequest reviewed_now(std::string id) {
    // One clock reading serves both ends. Two readings could fall on either side of a second and
    // make the window one second longer, a length the last test shows is refused.
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    return {std::move(id), now, now + model::kRestorePointReviewSeconds, true};
  }

  Result<std::string> run_phase(model::RestorePointPhase phase, const model::RestorePointRequest& request) {
    return run_manual_restore_point_worker(model::build_restore_point_worker_input(phase, request), coordination_);
  }

  // Setup, then create; the outcome read as the application reads it.
  model::RestorePointOutcome prepare_and_create(const model::RestorePointRequest& request) {
    auto prepared = run_phase(model::RestorePointPhase::Setup, request);
    // On failure the error text takes the place of the answer in the comparison, so the test
    // output shows why setup failed.
    EXPECT_EQ(prepared ? *prepared : prepared.error().text, R"({"prepared":true})");
    auto created = run_phase(model::RestorePointPhase::Create, request);
    EXPECT_TRUE(created) << created.error().text;
    // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so
    // this return keeps a failed result from being dereferenced below.
    if (!created) return {};
    auto outcome = model::read_restore_point_receipt(*created, request.operation_id);
    EXPECT_TRUE(outcome) << outcome.error().text;
    return outcome ? *outcome : model::RestorePointOutcome{};
  }

  std::filesystem::path point_folder(std::string_view id) const {
    return protected_store() / "manual-restore-points" / std::string(id);
  }

  test::CountingCoordination coordination_;
};

TEST_F(ManualRestorePointTest, CreatesOneVerifiedPointOnceEvenInsideTheDailyGuardWhenTheFrequencyIsOff) {
  // A frequency of 0 turns the creation-interval test off, whatever the age of the newest point.
  write_settings(std::nullopt, 0);
  // The newest point is 600 seconds old, well within a day. The extra level of braces makes
  // "points" an array holding one object; without it the four pairs would become the object
  // itself.
  write_restore_points({{"points",
                         {{{"sequenceNumber", 7},
                           {"description", "Windows Update"},
                           {"creationTime", test::dmtf_time(std::time(nullptr) - 600)},
                           {"restorePointType", 0}}}}});
  const auto request = reviewed_now("6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  const model::RestorePointOutcome outcome = prepare_and_create(request);
  EXPECT_EQ(outcome.status, model::RestorePointStatus::Created);
  // The existing point has number 7, so the new one is 8.
  EXPECT_EQ(outcome.restore_point_id, 8u);
  EXPECT_TRUE(outcome.may_have_created);
  EXPECT_EQ(outcome.message,
            "Windows created a new system restore point and its description and sequence number were verified. No "
            "driver change or restart was requested.");
  const auto points = nlohmann::json::parse(test::read_file(root_.file("restore-points.json")))["points"];
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1]["description"], "Quillet Driver manual restore point " + request.operation_id);
  EXPECT_EQ(points[1]["restorePointType"], 12);

  const auto folder = point_folder(request.operation_id);
  EXPECT_EQ(test::read_file(folder / "attempt.json"), "1");
  // The journal still says "prepared" after the point was made; the outcome is kept in
  // result.json, which must read back equal to the one returned.
  const auto journal = nlohmann::json::parse(test::read_file(folder / "journal.json"));
  EXPECT_EQ(journal["state"], "prepared");
  // Both sides are parsed and dumped again, so spacing and key order cannot make equal requests
  // differ.
  EXPECT_EQ(journal["request"].dump(), nlohmann::json::parse(json::write(request)).dump());
  EXPECT_EQ(*model::read_restore_point_receipt(test::read_file(folder / "result.json"), request.operation_id), outcome);
  // Two phases ran, and coordination was acquired twice. This is checked before the replay below,
  // which could change the count.
  EXPECT_EQ(coordination_.acquired, 2);

  // The record is consumed: a second create never reaches Windows.
  auto replay = run_phase(model::RestorePointPhase::Create, request);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().text, std::string(kDriverServiceFailedPrefix) + std::string(kManualPointFailure));
  EXPECT_EQ(nlohmann::json::parse(test::read_file(root_.file("restore-points.json")))["points"].size(), 2u);
}

TEST_F(ManualRestorePointTest, AnOutcomeSaysWhetherAPointMayExist) {
  // Both Disabled cases must report that no point can exist, each with its own message. In the
  // "silent" case Windows answered success, so may_have_created stays true although no point could
  // be confirmed.
  const struct {
    const char* name;
    std::string id;
    std::optional<std::uint64_t> disable_sr;
    nlohmann::json restore_points;
    model::RestorePointStatus status;
    std::string message;
    bool may_have_created;
  } cases[] = {
      {"the policy disables System Restore", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", 1, nlohmann::json::object(),
       model::RestorePointStatus::Disabled,
       "System Restore is disabled by Windows policy. No setting was changed and no point was requested.", false},
      {"the service is disabled",
       "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e",
       std::nullopt,
       {{"createReturnValue", 1058}},
       model::RestorePointStatus::Disabled,
       "Windows reports that System Restore is disabled. No protection setting was changed.",
       false},
      {"success answered but no point made",
       "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f",
       std::nullopt,
       {{"refuseCreation", "silent"}},
       model::RestorePointStatus::Unavailable,
       "Windows accepted the request, but one new restore point with this exact identity could not be confirmed. "
       "Creation is not reported as successful. Inspect System Protection before another request.",
       true},
  };
  for (const auto& each : cases) {
    write_settings(each.disable_sr, std::nullopt);
    write_restore_points(each.restore_points);
    // Each case has its own id and a review window taken just before it runs, so no case meets the
    // record of another.
    const model::RestorePointOutcome outcome = prepare_and_create(reviewed_now(each.id));
    EXPECT_EQ(outcome.status, each.status) << each.name;
    EXPECT_EQ(outcome.message, each.message) << each.name;
    EXPECT_EQ(outcome.may_have_created, each.may_have_created) << each.name;
    EXPECT_EQ(outcome.restore_point_id, std::nullopt) << each.name;
  }
}

TEST_F(ManualRestorePointTest, AReviewThatIsNotExactlyFiveMinutesLongIsRefusedBeforeAnyRecord) {
  auto request = reviewed_now("4d5e6f7a-8b9c-4d0e-9f1a-2b3c4d5e6f7a");
  // One second too many is enough for a refusal, so the length must match exactly rather than stay
  // under a limit.
  request.expires_at += 1;
  auto refused = run_phase(model::RestorePointPhase::Setup, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, std::string(kDriverServiceFailedPrefix) + std::string(kManualPointFailure));
  // The parent is the folder that holds all the manual records. Its absence shows that the refusal
  // came before even that was created.
  EXPECT_FALSE(std::filesystem::exists(point_folder(request.operation_id).parent_path()));
}

}  // namespace
}  // namespace quillet::windows_services
