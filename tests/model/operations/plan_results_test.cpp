/*
 * Pins the exact JSON text that an update plan and an operation result are written as. The tests
 * fill the structs in memory, pass them to json::write and compare whole strings, so key order,
 * key spelling and the treatment of missing values are part of the contract. Absent scalars appear
 * as null, while an absent download detail block or an empty device list in an outcome drops its
 * key.
 */
#include "model/operations/plan_results.h"
#include "json/record.h"

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

TEST(PlanResults, PlanWritesNullsAndNestsDownloadDetailsOnlyWhenPresent) {
  UpdatePlan plan{.id = "p", .created_at = 10, .expires_at = 610, .requires_admin = true, .backup_policy = "b"};
  // No versions, EULA or download details are set here. The first two come out as null, but
  // downloadDetails is left out altogether, so a reader must accept that key as missing.
  plan.updates.push_back(
      PlanUpdate{.id = "wu:x:1", .name = "Net", .device_names = {"NIC"}, .source = "windows-update", .size_bytes = 7});
  plan.updates.push_back(PlanUpdate{.id = "vendor:intel:y",
                                    .name = "Wi-Fi",
                                    .current_version = "1.0",
                                    .target_version = "2.0",
                                    .source = "intel-official",
                                    .can_install = true,
                                    .eula_text = "Terms",
                                    .size_bytes = 8,
                                    .download_details = DownloadDetails{"8 MB", "2024-01-02", "stable"}});
  EXPECT_EQ(json::write(plan),
            R"({"id":"p","createdAt":10,"expiresAt":610,"updates":[)"
            R"({"id":"wu:x:1","name":"Net","deviceNames":["NIC"],"currentVersion":null,"targetVersion":null,)"
            R"("source":"windows-update","canInstall":false,"eulaText":null,"sizeBytes":7},)"
            R"({"id":"vendor:intel:y","name":"Wi-Fi","deviceNames":[],"currentVersion":"1.0","targetVersion":"2.0",)"
            R"("source":"intel-official","canInstall":true,"eulaText":"Terms","sizeBytes":8,)"
            R"("downloadDetails":{"sizeLabel":"8 MB","releaseDate":"2024-01-02","channel":"stable"}}],)"
            R"("requiresAdmin":true,"backupPolicy":"b","warnings":[],"queuedJobId":null})");
}

TEST(PlanResults, ResultWritesNegativeHresultsAndOmitsEmptyDeviceLists) {
  OperationResult result{.operation_id = "o", .outcome = "partial", .message = "m", .reboot_required = true};
  // The HRESULT is held signed: 0x80240022 is 2149842978 unsigned, and less 2^32 it is written as
  // -2145124318.
  result.updates.push_back(
      UpdateOutcome{.id = "a", .title = "A", .result = "failed", .hresult = static_cast<std::int32_t>(0x80240022u)});
  // Zero and nullopt must stay distinct in the device counts: the first device ends with
  // "after":0, the second with "after":null.
  result.updates.push_back(UpdateOutcome{.id = "b",
                                         .title = "B",
                                         .result = "installed",
                                         .reboot_required = true,
                                         .devices = {{"PCI\\VEN_1", 28, 0}, {"PCI\\VEN_2", 0, std::nullopt}}});
  EXPECT_EQ(json::write(result),
            R"({"operationId":"o","outcome":"partial","message":"m","rebootRequired":true,"updates":[)"
            R"({"id":"a","title":"A","result":"failed","hresult":-2145124318,"rebootRequired":false},)"
            R"({"id":"b","title":"B","result":"installed","hresult":null,"rebootRequired":true,"devices":[)"
            R"({"deviceId":"PCI\\VEN_1","before":28,"after":0},{"deviceId":"PCI\\VEN_2","before":0,"after":null}]}],)"
            R"("backupId":null})");
  // An empty updates list is still written as [], unlike the devices list inside an outcome.
  EXPECT_EQ(json::write(OperationResult{}),
            R"({"operationId":"","outcome":"","message":"","rebootRequired":false,"updates":[],"backupId":null})");
}

}  // namespace
}  // namespace quillet::model
