/*
 * Runs the NVIDIA preflight query against a machine staged by the shared fixture and checks both
 * ends of the contract. The first test takes the answer as JSON text, reads it into
 * `NativeEvidence` and passes it through the same validator the review uses. The second makes the
 * query fail and expects an error instead of partial evidence. In both, `write_machine` has to run
 * before the call, because it lays down the state that the query reads.
 */
#include "vendors/nvidia/nvidia_preflight.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "json/record.h"
#include "support/temp_folder.h"
#include "vendors/nvidia/install_evidence.h"
#include "vendors/preflight_machine.h"
#include "windows_services/windows_query.h"

namespace quillet::vendors::nvidia {
namespace {

using test::kPreflightDisplayClass;
using test::kPreflightGpuId;
using test::kPreflightIgpuId;
using windows_services::kQueryFailedPrefix;

using NvidiaPreflightScriptTest = test::PreflightMachine;

TEST_F(NvidiaPreflightScriptTest, TheNvidiaAnswerIsEvidenceTheReviewAccepts) {
  write_machine();
  const std::string request = nlohmann::json{{"schema", 1}, {"deviceId", kPreflightGpuId}}.dump();
  auto answer = run_nvidia_preflight(NvidiaPreflightCall{.request_json = request});
  ASSERT_TRUE(answer) << answer.error().text;
  auto evidence = json::read<NativeEvidence>(*answer);
  ASSERT_TRUE(evidence) << evidence.error().text << "\n" << *answer;
  EXPECT_TRUE(validate_nvidia_native_evidence(*evidence));
  EXPECT_FALSE(evidence->mutation_authorized);
  // The count spans the whole staged machine, while `related` is a filtered list: 5 devices are
  // counted and 2 are kept.
  EXPECT_EQ(evidence->census.total_device_count, 5U);
  ASSERT_EQ(evidence->census.related.size(), 2U) << "the target and every display device, sorted by device ID";
  EXPECT_EQ(evidence->census.related[0].device_id, kPreflightGpuId);
  EXPECT_EQ(evidence->census.related[1].device_id, kPreflightIgpuId);
  EXPECT_EQ(evidence->census.related[1].service, "");
  EXPECT_EQ(evidence->driver.driver_key, std::string(kPreflightDisplayClass) + "\\0001");
  EXPECT_EQ(evidence->driver.inf, "oem7.inf");
  EXPECT_EQ(evidence->driver.hardware_ids.size(), 2U);
  // The pending-rename list holds only empty entries, which rename nothing.
  EXPECT_EQ(evidence->restart_markers,
            (RestartMarkers{.component_servicing = false, .windows_update = true, .file_rename = false}));
  EXPECT_EQ(evidence->restore.state, RestorePolicyState::NotBlockedByObservedPolicy);
}

TEST_F(NvidiaPreflightScriptTest, TheNvidiaPreflightFailsWholeThroughTheQueryWrapper) {
  struct Case {
    std::string label;
    std::string device_id;
    bool gpu_vanishes = false;
  };
  // The device number 268a in the first case contains a lower-case hex digit, and that alone has
  // to fail the query. The vanishing case stays last because this loop does not remove the file it
  // writes.
  const std::vector<Case> cases{
      {"lower-case device number", "PCI\\VEN_10DE&DEV_268a&SUBSYS_16F310DE&REV_A1\\4&1A2B3C4D&0&0008"},
      {"device gone in the second census", std::string(kPreflightGpuId), true},
  };
  for (const Case& each : cases) {
    if (each.gpu_vanishes) {
      test::write_file(root_.file("pnp-census.json"),
                       nlohmann::json{{"removedAfterFirstCensus", {std::string(kPreflightGpuId)}}}.dump());
    }
    write_machine();
    const std::string request = nlohmann::json{{"schema", 1}, {"deviceId", each.device_id}}.dump();
    auto answer = run_nvidia_preflight(NvidiaPreflightCall{.request_json = request});
    ASSERT_FALSE(answer) << each.label << ": " << *answer;
    // Only the text up to "0x" is compared, so the digits of the HRESULT may differ between the
    // cases.
    EXPECT_TRUE(answer.error().text.starts_with(std::string(kQueryFailedPrefix) +
                                                "Windows could not complete this query (HRESULT 0x"))
        << each.label << ": " << answer.error().text;
  }
}

}  // namespace
}  // namespace quillet::vendors::nvidia
