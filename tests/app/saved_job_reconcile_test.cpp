// A saved job left unresolved by a run is settled from the result that the
// protected store keeps, read by the real lifecycle script.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/broker_roles.h"
#include "base/ascii.h"
#include "engine/engine_harness.h"
#include "engine/operation_queue.h"
#include "engine/saved_jobs.h"
#include "platform/linux/standin/object_security_store.h"
#include "windows_services/machine_fixture.h"

namespace quillet::app {
namespace {

// This id names the attempt, the store folder and the operationId inside the stored result; all
// three must match for the result to be found and accepted as this run's.
constexpr std::string_view kRunOperationId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kRunUpdateId = "wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:200";
constexpr std::string_view kJobId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// What the worker kept after installing the one update of the run.
std::string stored_install_result() {
  // The raw literals keep both backslashes of the hardware id, which JSON then reads as one. The
  // update's id is spliced in from the same constant as the job's item, so that the result speaks
  // of the update the job asked for.
  return R"({"operationId":")" + std::string(kRunOperationId) +
         R"(","action":"install","status":"completed","message":"The selected driver was installed.","updates":[{"id":")" +
         std::string(kRunUpdateId) +
         R"(","title":"Network driver","provider":"Velmora","hardwareId":"PCI\\VEN_8086&DEV_15F3","deviceIds":[],"sizeBytes":1,"downloaded":true,"eulaAccepted":true,"eulaText":null,"backupInfs":[],"status":"installed","resultCode":2,"hResult":0,"rebootRequired":false,"beforeState":[],"afterState":[]}],"recovery":[],"rebootRequired":false})";
}

class SavedJobReconcileTest : public test::MachineFixture {
 protected:
  // Only the user's SID is changed; the other facts of the machine are read and written back as
  // they were.
  SavedJobReconcileTest() {
    register_program_data();
    auto facts = root_.read_machine();
    EXPECT_TRUE(facts);
    facts->user_sid = "S-1-5-21-1000-1000-1000-1001";
    EXPECT_TRUE(root_.write_machine(*facts));
  }

  // A store folder under C:\ProgramData with the access list the scripts give it.
  std::filesystem::path make_store_folder(const std::vector<std::string>& parts) {
    // The native path and the Windows path grow side by side, one part at a time. For Velmora,
    // Harnel and an operation id, three entries are added, from c:\programdata\velmora down to the
    // operation's folder, so each parent is protected as well as the last folder. The keys are
    // lower case, while the folders on disk keep their case.
    std::filesystem::path native = root_.folder() / "drive_c" / "ProgramData";
    std::string windows = "c:\\programdata";
    for (const std::string& part : parts) {
      native /= part;
      windows += "\\" + base::ascii_lower(part);
      security_.objects[windows] = test::protected_store_security();
    }
    std::filesystem::create_directories(native);
    EXPECT_TRUE(root_.write_object_security(security_));
    return native;
  }

  engine::test_support::EngineHarness harness_;
  LifecycleWiring wiring_;
  // Starts from the default entries and gathers those of each folder made, because the whole set
  // is written out every time.
  platform::ObjectSecurityStore security_ = platform::default_object_security();
};

TEST_F(SavedJobReconcileTest, AnUnconfirmedInstallSettlesFromItsProtectedResult) {
  auto engine = harness_.open_ok();
  ASSERT_TRUE(engine);
  model::Queue queue{.schema_version = engine::kQueueSchemaVersion,
                     .jobs = {model::Job{.id = std::string(kJobId),
                                         .action = model::PlanAction::Install,
                                         .items = {{.id = std::string(kRunUpdateId), .title = "Network driver"}},
                                         .created_at = engine::test_support::kStartTime,
                                         .updated_at = engine::test_support::kStartTime}}};
  // The attempt has to be opened before a failure can be recorded, since it is what carries the
  // operation id that later leads to the stored result.
  ASSERT_TRUE(engine::begin_job_attempt(queue, kJobId, {std::string(kRunUpdateId)}, kRunOperationId,
                                        engine::test_support::kStartTime));
  ASSERT_TRUE(engine::record_launch_failure(queue, kJobId, "The worker stopped answering.", true,
                                            engine::test_support::kStartTime));
  // Until here the queue is a local value; the engine sees the job only once both steps have been
  // applied to it.
  engine::test_support::with_state(*engine, [&](engine::EngineState& state) { state.queue = queue; });

  // Before the worker's final record exists, nothing is concluded.
  const auto folder = make_store_folder({"Velmora", "Harnel", std::string(kRunOperationId)});
  // The protected folder already exists but holds no result.json, so what is missing is the record
  // and not the store. The refusal must also leave the job open to be settled by the second call.
  auto unconfirmed = engine::reconcile_saved_job(*engine, wiring_.runner(), harness_.probe, kJobId);
  ASSERT_FALSE(unconfirmed);
  EXPECT_TRUE(unconfirmed.error().text.starts_with(engine::kNoProtectedResultPrefix)) << unconfirmed.error().text;

  // The only change between the two calls, so the different outcome can come from nothing else.
  test::write_file(folder / "result.json", stored_install_result());
  auto settled = engine::reconcile_saved_job(*engine, wiring_.runner(), harness_.probe, kJobId);
  ASSERT_TRUE(settled) << settled.error().text;
  EXPECT_EQ(settled->phase, model::JobPhase::Completed);
  // The size is asserted first because the next line reads element 0.
  ASSERT_EQ(settled->attempts.back().results.size(), 1u);
  EXPECT_EQ(settled->attempts.back().results[0].status, "installed");
  EXPECT_EQ(settled->attempts.back().message, "The selected driver was installed.");
  // Reads the queue file back to show that the settled job was saved, and not merely returned to
  // the caller.
  auto stored = engine::read_operation_queue(harness_.read("operations.json"));
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_EQ(stored->jobs.front(), *settled);
}

}  // namespace
}  // namespace quillet::app
