#include <gtest/gtest.h>

#include <string>

#include "app/scan_sources.h"
#include "app/scheduled_scan_mode.h"
#include "app/source_registrations.h"
#include "engine/engine_harness.h"
#include "json/record.h"
#include "windows_services/machine_fixture.h"

namespace quillet::app {
namespace {

// A due check of this build over a machine root: the conditions, and the engine's
// scan with its inventory and Windows Update search, run through the embedded scripts.
class ScheduledCheckTest : public test::MachineFixture {};

TEST_F(ScheduledCheckTest, ADueCheckSearchesOnceAndRecordsItsReceipt) {
  platform::NetworkState network;
  network.has_profile = true;
  network.notification_state = 5;
  ASSERT_TRUE(root_.write_network(network));

  engine::test_support::EngineHarness harness;
  model::Schedule schedule;
  ASSERT_TRUE(model::apply_preferences(schedule, {.enabled = true, .idle_minutes = 0}, 0, false));
  schedule.next_due = engine::test_support::kStartTime;
  harness.write(model::kScheduleFile, json::write(schedule));
  auto engine = harness.open_ok();

  AppScanServices scan_services;
  const auto context = engine_scan_run_context(scan_services);
  base::Gate guard;
  auto ran = engine::run_scheduled_scan(*engine, *context, guard);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_TRUE(*ran);
  const model::Schedule after = *model::read_schedule_file(harness.read(model::kScheduleFile));
  EXPECT_EQ(after.status, "completed") << after.message;
  // The engine's scan: Windows Update, the signed catalog and each registered source's check, of which
  // only Windows Update is wired in.
  const std::size_t checks = 2 + product_source_registrations().size();
  EXPECT_EQ(after.message, "Scan complete: 0 offers from 1/" + std::to_string(checks) +
                               " checked sources. Open Scan to review your choices.");

  // Nothing is due again until the interval has passed: no second search.
  const std::size_t calls = logged_calls().size();
  ASSERT_EQ(engine::run_scheduled_scan(*engine, *context, guard), false);
  EXPECT_EQ(logged_calls().size(), calls);
}

}  // namespace
}  // namespace quillet::app
