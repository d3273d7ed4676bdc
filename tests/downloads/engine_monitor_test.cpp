#include <gtest/gtest.h>

#include "downloads/verified_download.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"

namespace quillet::downloads {
namespace {

TEST(EngineDownloadMonitorTest, ReportsIntoTheRunningOperationAndReadsItsCancelFlag) {
  engine::test_support::EngineHarness harness;
  const std::shared_ptr<engine::Engine> engine = harness.open_ok();
  ASSERT_TRUE(engine);
  auto operation = engine::RunningOperation::begin(*engine, "download", "Downloading a package");
  ASSERT_TRUE(operation);
  std::uint64_t revision_before = 0;
  engine::test_support::with_state(
      *engine, [&](engine::EngineState& state) { revision_before = state.live_status.status_revision; });
  EngineDownloadMonitor monitor(*engine);

  monitor.report_progress(65'536);
  EXPECT_FALSE(monitor.cancel_requested());
  engine->request_cancel();
  EXPECT_TRUE(monitor.cancel_requested());

  engine::test_support::with_state(*engine, [&](engine::EngineState& state) {
    EXPECT_EQ(state.live_status.status_revision, revision_before + 1);
    ASSERT_TRUE(state.live_status.operation);
    EXPECT_EQ(state.live_status.operation->completed_bytes, 65'536u);
  });
  (void)operation->finish(Result<void>{});
}

}  // namespace
}  // namespace quillet::downloads
