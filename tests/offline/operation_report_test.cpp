/*
 * Checks the JSON report made from a lifecycle response: which values are kept, in what order, and
 * which are withheld. Two helpers render a whole report or a single device state into a string,
 * and the tests compare that text. The first test pins a complete report; the others take the
 * filters for driver names, versions and statuses one at a time.
 */
#include "offline/operation_report.h"

#include <gtest/gtest.h>

#include <string>

#include "json/record.h"
#include "json/writer.h"

namespace quillet::offline::reports {
namespace {

// Passed in by the caller, so the report text is the same on each run.
constexpr std::uint64_t kExportedAt = 1'700'000'000;

std::string report_of(const model::LifecycleResponse& response) {
  std::string text;
  json::Writer writer(text);
  write_operation_report(writer, response, kExportedAt);
  return text;
}

std::string state_of(const model::DriverState& state) {
  std::string text;
  json::Writer writer(text);
  device_state(writer, state, 1);
  return text;
}

// Device ids are replaced by numbers. The update's ids are ordered without regard to case and
// counted from 1, so the one ending in "a" is 1 and the one ending in "B" is 2, although B is
// listed first. States find their number in the same way, so "pci\ven_8086\b" is 2. The states
// themselves keep the order they were given in, which is why "after" starts with 2.
TEST(OperationReport, KeepsWhatHappenedInKeyOrderAndLeavesOutWhatIdentifiesThePc) {
  const model::LifecycleResponse response{
      .operation_id = "op-1",
      .action = model::LifecycleAction::Install,
      .status = "pendingRestart",
      .message = "C:\\Users\\ann failed",
      .updates = {model::LifecycleUpdate{
          .id = "u-1",
          .title = "Intel Net",
          .provider = "Intel",
          .hardware_id = "PCI\\VEN_8086",
          .device_ids = {"PCI\\VEN_8086\\B", "pci\\ven_8086\\a"},
          .status = "cancelled",
          .result_code = std::nullopt,
          .h_result = -2145124329,
          .reboot_required = true,
          .before_state = {{.device_id = "PCI\\VEN_8086\\B",
                            .inf = "oem12.inf",
                            .version = "31.0.15.3623",
                            .provider = "Intel",
                            .problem_code = 28}},
          .after_state = {{.device_id = "pci\\ven_8086\\b", .inf = "e1d.inf", .version = "1.2a"},
                          {.device_id = "PCI\\VEN_8086\\A", .inf = "OEM7.INF", .version = "10"}}}},
      .reboot_required = true};

  // Keys are in alphabetical order at each level. The message, title, provider, hardware id and
  // device ids do not appear at all. Values that fail a filter stay as null, such as "e1d.inf" and
  // "1.2a", and the update's "cancelled" becomes "unknown", while the response's "pendingRestart"
  // passes.
  EXPECT_EQ(
      report_of(response),
      R"({"action":"install","applicationVersion":"2.0.4","curatedCatalogUsed":false,"exportedAt":1700000000,)"
      R"("operationId":"op-1","rebootRequired":true,"redaction":")" +
          std::string(kRedactionText) +
          R"(","schemaVersion":1,"source":"windows-update","status":"pendingRestart","updates":[)"
          R"({"after":[{"deviceIndex":2,"problemCode":0,"publishedOemInf":null,"version":null},)"
          R"({"deviceIndex":1,"problemCode":0,"publishedOemInf":"OEM7.INF","version":"10"}],)"
          R"("before":[{"deviceIndex":2,"problemCode":28,"publishedOemInf":"oem12.inf","version":"31.0.15.3623"}],)"
          R"("downloaded":false,"hresult":-2145124329,"rebootRequired":true,"resultCode":null,"status":"unknown",)"
          R"("updateId":"u-1"}]})");
}

TEST(OperationReport, AResponseWithoutUpdatesStillNamesItsStatusAndAction) {
  const model::LifecycleResponse response{
      .operation_id = "op-2", .action = model::LifecycleAction::ReadResult, .status = "restored"};
  const std::string report = report_of(response);
  EXPECT_NE(report.find(R"("action":"readResult")"), std::string::npos) << report;
  // "restored" is not among the statuses a report passes on, and the updates key stays as an empty
  // array when there are none.
  EXPECT_NE(report.find(R"("status":"unknown","updates":[]})"), std::string::npos) << report;
}

// A driver name is kept when it is "oem", at least one digit and ".inf", in any case and up to 32
// characters: 3 + 25 + 4 = 32 passes, 26 digits make 33 and do not. A version is kept when it is
// groups of digits joined by single dots, up to 64 characters.
TEST(OperationReport, OnlyDriverStoreNamesAndNumericVersionsAreKept) {
  const struct {
    std::optional<std::string> value;
    bool kept;
  } infs[] = {{"oem12.inf", true},
              {"OEM7.INF", true},
              {"oem.inf", false},
              {"oemA.inf", false},
              {"oem12.inf.bak", false},
              {"netwtw.inf", false},
              {"oem" + std::string(26, '1') + ".inf", false},
              {"oem" + std::string(25, '1') + ".inf", true},
              {std::nullopt, false}},
    versions[] = {{"31.0.15.3623", true},
                  {"10", true},
                  {"1..2", false},
                  {"1.2.", false},
                  {".1", false},
                  {"1.2a", false},
                  {"", false},
                  {std::string(64, '1'), true},
                  {std::string(65, '1'), false},
                  {std::nullopt, false}};
  for (const auto& each : infs) {
    const std::string state = state_of({.device_id = "x", .inf = each.value});
    // A kept value is written exactly as given, so OEM7.INF stays in capitals; a refused or absent
    // one leaves its key in place with null.
    const std::string expected =
        each.kept ? R"("publishedOemInf":")" + *each.value + "\"" : std::string(R"("publishedOemInf":null)");
    EXPECT_NE(state.find(expected), std::string::npos) << each.value.value_or("none") << ": " << state;
  }
  for (const auto& each : versions) {
    const std::string state = state_of({.device_id = "x", .version = each.value});
    const std::string expected = each.kept ? R"("version":")" + *each.value + "\"" : std::string(R"("version":null)");
    EXPECT_NE(state.find(expected), std::string::npos) << each.value.value_or("none") << ": " << state;
  }
}

TEST(OperationReport, KnownStatusesPassAndOthersAreUnknown) {
  for (std::string_view status :
       {"failed", "success", "partial", "pending", "skipped", "prepared", "completed", "uncertain", "installed",
        "available", "downloaded", "notStarted", "notAttempted", "pendingRestart", "verificationRequired"}) {
    EXPECT_EQ(report_status(status), status);
  }
  // Matching is exact and regards case, so "Success" is not taken for "success", and an empty
  // status also becomes "unknown".
  for (std::string_view status : {"cancelled", "restored", "Success", ""}) {
    EXPECT_EQ(report_status(status), "unknown") << status;
  }
}

}  // namespace
}  // namespace quillet::offline::reports
