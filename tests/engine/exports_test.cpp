/*
 * Drives the diagnostic summary and operation report exports through an engine opened by the test
 * harness. Each test seeds engine state or scripts the lifecycle and report helpers, calls an
 * export, then reads the written file or a copy of the state. That state is the shared evidence: a
 * finished export raises its revision count, a failed one adds to its history, and a refusal
 * before the start leaves both untouched. One test needs no engine and builds the summary straight
 * from a status value.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/diagnostic_export.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/operation_report.h"
#include "engine/status_snapshot.h"
#include "model/operations/operation_identity.h"

namespace quillet::engine {
namespace {

using test_support::EngineHarness;
using test_support::with_state;

// Lower case matters: the same identity in upper case is refused as not canonical in a test below.
const std::string kOperation = "3b1f9a52-7c4d-4e8a-9f10-2a6b5c7d8e9f";

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = harness_.open_ok();
    ASSERT_TRUE(engine_);
  }
  // Copies just the status and the history, the two parts the tests compare. Other members keep
  // their defaults, so a test that needs one of them must copy it here as well.
  EngineState copy_state() {
    EngineState copy;
    with_state(*engine_, [&](EngineState& state) {
      copy.live_status = state.live_status;
      copy.history = state.history;
    });
    return copy;
  }

  // Uses the harness's scripted helpers, so a test sets harness_.lifecycle.answer or
  // harness_.reports.padding before calling this.
  Result<std::string> export_report(std::string_view operation_id) {
    return export_operation_report_file(*engine_, harness_.lifecycle, harness_.reports, operation_id);
  }

  // Declared before engine_, so it is built first and is destroyed after this fixture's reference
  // to the engine is gone.
  EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(ExportTest, DiagnosticSummaryRightAfterStartKeepsOnlyFixedWords) {
  // The title is a marker word that the test later searches for in the file. The first entry has a
  // kind and an outcome that get replaced, the second has ones that are kept.
  with_state(*engine_, [](EngineState& state) {
    state.history = {{.id = "1", .time = 7, .kind = "cleanup", .title = "secret", .detail = "x", .outcome = "restored"},
                     {.id = "2", .time = 6, .kind = "scan", .title = "secret", .detail = "x", .outcome = "success"}};
  });
  auto path = export_diagnostic_summary(*engine_);
  ASSERT_TRUE(path.has_value()) << path.error().text;
  const std::string bytes = test::read_file(*path);
  const nlohmann::json summary = nlohmann::json::parse(bytes);
  // dump() without arguments gives compact JSON with sorted keys, so the file must hold exactly
  // that, with no indent and no final newline.
  EXPECT_EQ(bytes, summary.dump());
  EXPECT_EQ(summary["activity"], nlohmann::json::parse(R"([{"kind":"other","outcome":"other","time":7},
                                                          {"kind":"scan","outcome":"success","time":6}])"));
  // Nothing has been scanned, so these values are unknown. They must be written as null and not
  // left out, because looking up a missing key in a const json object is undefined.
  for (const char* key : {"deviceCount", "machine", "problemCount", "sources", "rebootRequired"}) {
    EXPECT_TRUE(summary[key].is_null()) << key;
  }
  EXPECT_EQ(summary["restartStatus"]["state"], "unknown");
  EXPECT_EQ(summary["applicationVersion"], "2.0.4");
  EXPECT_EQ(bytes.find("secret"), std::string::npos);
  // A successful export adds four status changes and no activity.
  const EngineState after = copy_state();
  // Seeding the history through with_state() did not raise the revision, so the count comes from
  // the export alone.
  EXPECT_EQ(after.live_status.status_revision, 4u);
  EXPECT_EQ(after.history.size(), 2u);
  EXPECT_FALSE(after.live_status.operation.has_value());
}

TEST(DiagnosticSummary, WordsOutsideTheFixedSetsAreReplaced) {
  model::EngineStatus status;
  // Only the device with problem code 28 counts as a problem, which gives deviceCount 2 and
  // problemCount 1. ARM64 is folded to lower case instead of being replaced.
  status.inventory = model::Inventory{.machine = {.build = 22631, .architecture = "ARM64"},
                                      .devices = {{.id = "a", .problem_code = 0}, {.id = "b", .problem_code = 28}}};
  // The first source has an id and a status that are replaced by other and unknown, the second
  // passes through. The check time survives in both.
  status.search = model::UpdateSearch{.sources = {{.id = "microsoft-catalog", .status = "partial", .checked_at = 3},
                                                  {.id = "hp-deployment", .status = "checked", .checked_at = 4}}};
  status.restart_status.state = model::RestartState::Required;
  const nlohmann::json summary = nlohmann::json::parse(json::write(build_diagnostic_summary(status, {}, 9, 100)));
  EXPECT_EQ(summary["machine"], nlohmann::json::parse(R"({"architecture":"arm64","build":22631})"));
  EXPECT_EQ(summary["deviceCount"], 2);
  EXPECT_EQ(summary["problemCount"], 1);
  EXPECT_EQ(summary["rebootRequired"], true);
  EXPECT_EQ(summary["catalogSequenceFloor"], 9);
  EXPECT_EQ(summary["sources"], nlohmann::json::parse(R"([{"checkedAt":3,"id":"other","status":"unknown"},
                                                          {"checkedAt":4,"id":"hp-deployment","status":"checked"}])"));
  status.inventory->machine.architecture = "amd64";
  EXPECT_EQ(build_diagnostic_summary(status, {}, 0, 0).machine->architecture, "unknown");
}

TEST_F(ExportTest, TwoExportsWriteTwoFiles) {
  harness_.lifecycle.answer =
      model::LifecycleResponse{.action = model::LifecycleAction::Install, .status = "completed"};
  auto first = export_report(kOperation);
  // The same operation id again must not overwrite the first file, so the file name cannot depend
  // on the id alone.
  auto second = export_report(kOperation);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(test::read_file(*first), R"({"padding":"","status":"completed"})");
  EXPECT_NE(export_diagnostic_summary(*engine_), export_diagnostic_summary(*engine_));
}

TEST_F(ExportTest, RefusedReportIsRecordedAsAFailedExport) {
  const struct {
    const char* name;
    std::string operation;
    std::string status;
    // Padding equal to the limit leaves no room for the JSON around it, so the report goes over.
    std::size_t padding;
    std::string_view text;
  } cases[] = {
      {"upper case", "3B1F9A52-7C4D-4E8A-9F10-2A6B5C7D8E9F", "completed", 0, model::kNonCanonicalOperationIdentity},
      {"too large", kOperation, "completed", kMaxOperationReportBytes, kReportTooLargeText},
      // A text that is not UTF-8 is refused in a sentence, not in the library's words.
      {"not UTF-8", kOperation, "\xFF", 0, json::kInvalidUtf8Text},
  };
  for (const auto& each : cases) {
    harness_.lifecycle.answer =
        model::LifecycleResponse{.action = model::LifecycleAction::Install, .status = each.status};
    harness_.reports.padding = each.padding;
    auto refused = export_report(each.operation);
    ASSERT_FALSE(refused.has_value()) << each.name;
    EXPECT_EQ(refused.error().text, each.text) << each.name;
    const EngineState after = copy_state();
    EXPECT_EQ(after.live_status.last_error, std::string(each.text)) << each.name;
    ASSERT_FALSE(after.history.empty());
    // The new entry is at the front of the history, so front() is the one from this round even
    // though earlier rounds left theirs.
    EXPECT_EQ(after.history.front().kind, "export");
    EXPECT_EQ(after.history.front().title, "Exporting the protected operation result");
    EXPECT_EQ(after.history.front().detail, each.text);
    EXPECT_EQ(after.history.front().outcome, "failed");
    EXPECT_FALSE(after.live_status.operation.has_value()) << each.name;
  }
  // Three exports but two calls: the upper-case identity is refused before the lifecycle is asked,
  // while the other two fail on the answer they got.
  EXPECT_EQ(harness_.lifecycle.calls, 2);
  // A refused report must leave no file behind, not even a partial one.
  for (const auto& entry : std::filesystem::directory_iterator(harness_.app_dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(kOperationReportFilePrefix)) << entry.path();
  }
}

TEST_F(ExportTest, RefusalsBeforeTheOperationStartsChangeNothing) {
  with_state(*engine_, [](EngineState& state) { state.live_status.restart_requested = true; });
  auto restart = export_report(kOperation);
  ASSERT_FALSE(restart.has_value());
  EXPECT_EQ(restart.error().text, kRestartRequestedText);
  // Cleared again so that the next refusal can come from the gate alone.
  with_state(*engine_, [](EngineState& state) { state.live_status.restart_requested = false; });
  // Must stay alive until the end of the test, since it stands for a running operation. Reading
  // the state through with_state() still works while it is held.
  auto hold = engine_->try_take_operation_gate();
  auto busy = export_diagnostic_summary(*engine_);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().text, kOperationRunningText);
  EXPECT_EQ(busy.error().kind, ErrorKind::busy);
  const EngineState after = copy_state();
  EXPECT_EQ(after.live_status.status_revision, 0u);
  EXPECT_TRUE(after.history.empty());
  EXPECT_EQ(harness_.lifecycle.calls, 0);
}

TEST_F(ExportTest, AnOperationStartsWithTheCancelRequestOfTheLastOneCleared) {
  // Nothing is running here, so the request simply stays set until the next operation starts and
  // clears it.
  engine_->request_cancel();
  ASSERT_TRUE(engine_->cancel_requested());
  ASSERT_TRUE(export_diagnostic_summary(*engine_).has_value());
  EXPECT_FALSE(engine_->cancel_requested());
}

}  // namespace
}  // namespace quillet::engine
