/*
 * Checks that a download monitor passes its byte count to the operation running on the engine, and
 * sees a cancel request made through that engine.
 */
#include "engine/engine_download_monitor.h"

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"

namespace quillet::engine {
namespace {

TEST(EngineDownloadMonitorTest, ReportsIntoTheRunningOperationAndReadsItsCancelFlag) {
  test_support::EngineHarness harness;
  const std::shared_ptr<Engine> engine = harness.open_ok();
  ASSERT_TRUE(engine);
  auto operation = RunningOperation::begin(*engine, "download", "Downloading a package");
  ASSERT_TRUE(operation);
  std::uint64_t revision_before = 0;
  // Read after the operation has begun, so its start is not counted; the progress report and the
  // cancel request together may raise the revision by exactly one.
  test_support::with_state(*engine, [&](EngineState& state) { revision_before = state.live_status.status_revision; });
  EngineDownloadMonitor monitor(*engine);

  monitor.report_progress(65'536);
  EXPECT_FALSE(monitor.cancel_requested());
  engine->request_cancel();
  EXPECT_TRUE(monitor.cancel_requested());

  test_support::with_state(*engine, [&](EngineState& state) {
    EXPECT_EQ(state.live_status.status_revision, revision_before + 1);
    ASSERT_TRUE(state.live_status.operation);
    EXPECT_EQ(state.live_status.operation->completed_bytes, 65'536u);
  });
  (void)operation->finish(Result<void>{});
}

}  // namespace
}  // namespace quillet::engine
