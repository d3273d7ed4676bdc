/*
 * Runs the MSI LAN preflight against a simulated machine and compares its whole JSON answer. A
 * test sets up the registry and the device census, run_msi() writes the machine out and then runs
 * the preflight on a request. Two kinds of failure are kept apart: a request or machine the
 * preflight cannot rely on still yields a successful result holding a fixed failure answer,
 * whereas an oversized request yields an error before anything is started.
 */
#include "vendors/msi/lan_preflight.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "support/temp_folder.h"
#include "vendors/preflight_machine.h"
#include "windows_services/counting_coordination.h"

namespace quillet::vendors::msi {
namespace {

using test::kPreflightLanId;
using test::kPreflightOldLanId;

class LanPreflightScriptTest : public test::PreflightMachine {
 protected:
  // Can only build requests of the accepted shape. A JSON object made this way holds each key
  // once, so the malformed requests below are written out as text.
  static std::string msi_request(std::string_view device_id) {
    return nlohmann::json{{"schema", 1}, {"deviceId", device_id}}.dump();
  }

  // Writes the machine out before each run, so a test has to make its registry changes before
  // calling this.
  Result<std::string> run_msi(const std::string& request) {
    write_machine();
    return run_msi_install_preflight(request, coordination_);
  }

  test::CountingCoordination coordination_;
};

// The whole answer, key order included: the review reads it by position as well as by name.
constexpr std::string_view kPreflightMsiAnswer =
    R"({"schema":1,"observed":true,"selected":{"deviceId":"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\4&2B2E1A8&0&00E4","present":true,"service":"rt640x64","problemCode":0,"classGuid":"{4d36e972-e325-11ce-bfc1-08002be10318}","driverKey":"{4d36e972-e325-11ce-bfc1-08002be10318}\\0007","inf":"oem42.inf","version":"10.68.815.2023","provider":"Realtek","hardwareIds":["PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05","PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462"]},"consumers":[{"deviceId":"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\01","present":false,"service":"rt640x64","class":"Net","problemCode":0},{"deviceId":"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\4&2B2E1A8&0&00E4","present":true,"service":"rt640x64","class":"Net","problemCode":0}],"includesNonPresent":true,"totalDeviceCount":5,"extensions":{"device":{"upperFilters":{"present":false,"kind":null,"value":null},"lowerFilters":{"present":true,"kind":"MultiString","value":["ndiscap"]},"coInstallers32":{"present":false,"kind":null,"value":null},"installer32":{"present":false,"kind":null,"value":null}},"driver":{"upperFilters":{"present":false,"kind":null,"value":null},"lowerFilters":{"present":false,"kind":null,"value":null},"coInstallers32":{"present":false,"kind":null,"value":null},"installer32":{"present":false,"kind":null,"value":null}},"class":{"upperFilters":{"present":false,"kind":null,"value":null},"lowerFilters":{"present":false,"kind":null,"value":null},"coInstallers32":{"present":false,"kind":null,"value":null},"installer32":{"present":true,"kind":"String","value":"NetCfgx.dll,NetClassInstaller"}},"globalCoInstallers":{"present":false,"kind":null,"value":null}},"service":{"imagePath":{"present":true,"kind":"ExpandString","value":"\\SystemRoot\\System32\\drivers\\rt640x64.sys"},"start":{"present":true,"kind":"DWord","value":3},"type":{"present":true,"kind":"DWord","value":1},"group":{"present":true,"kind":"String","value":"NDIS"},"parameters":{"drvOption":{"present":false,"kind":null,"value":null},"drvMode":{"present":false,"kind":null,"value":null},"dmaRemappingCompatible":{"present":true,"kind":"DWord","value":4294967295}},"eventLog":{"eventMessageFile":{"present":true,"kind":"ExpandString","value":"%SystemRoot%\\System32\\netevent.dll"},"typesSupported":{"present":true,"kind":"DWord","value":7}}},"hardwareParameters":{"dmaRemappingSupported":{"present":true,"kind":"DWord","value":1},"dmaRemappingFlags":{"present":false,"kind":null,"value":null}},"restore":{"state":"notBlockedByObservedPolicy","frequencyMinutes":1440,"latestCreatedAt":null,"creationTested":false},"mutationAuthorized":false})";

// Carries the same outer keys as the full answer but nothing observed: null for whatever could not
// be read, an empty consumer list, and false for both observed and mutationAuthorized. A reader
// has to look at observed, since the call itself succeeds.
constexpr std::string_view kPreflightMsiFailure =
    R"({"schema":1,"observed":false,"selected":null,"consumers":[],"includesNonPresent":false,"totalDeviceCount":null,)"
    R"("extensions":null,"service":null,"hardwareParameters":null,"restore":{"state":"unavailable","frequencyMinutes":null,)"
    R"("latestCreatedAt":null,"creationTested":false},"mutationAuthorized":false})";

TEST_F(LanPreflightScriptTest, TheMsiAnswerListsTheAdapterItsServiceConsumersAndItsExtensionPoints) {
  auto answer = run_msi(msi_request(kPreflightLanId));
  ASSERT_TRUE(answer) << answer.error().text;
  // The text fixes details that a looser comparison would miss. The consumers include an adapter
  // that is not present, values that do not exist are written out with present false and nulls,
  // and a DWord with all bits set appears as 4294967295 and not as -1.
  EXPECT_EQ(*answer, kPreflightMsiAnswer);
  EXPECT_EQ(coordination_.acquired, 0) << "the preflight only reads, so it takes no lease";
}

TEST_F(LanPreflightScriptTest, AnythingTheMsiPreflightCannotRelyOnGivesTheFailureAnswer) {
  // Differs from the accepted adapter in the subsystem, 7E291462 in place of 7E281462.
  const std::string other_subsystem = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E291462&REV_05\\4&2B2E1A8&0&00E4";
  struct Case {
    std::string label;
    std::string request;
    bool lan_vanishes = false;
    bool without_service = false;
  };
  // The case without the service must stay last, because the keys it erases are not put back for a
  // later case.
  const std::vector<Case> cases{
      {"extra key", R"({"schema":1,"deviceId":)" + nlohmann::json(kPreflightLanId).dump() + R"(,"x":1})"},
      {"schema twice", R"({"schema":1,"schema":1,"deviceId":"x"})"},
      {"other subsystem", msi_request(other_subsystem)},
      {"device gone in the second census", msi_request(kPreflightLanId), true},
      {"driver service missing", msi_request(kPreflightLanId), false, true},
  };
  for (const Case& each : cases) {
    if (each.without_service) {
      // The service and its Parameters are separate entries, so both have to be erased.
      registry_.keys.erase(key("SYSTEM\\CurrentControlSet\\Services\\rt640x64"));
      registry_.keys.erase(key("SYSTEM\\CurrentControlSet\\Services\\rt640x64\\Parameters"));
    }
    // Written on every pass, even with an empty list. Otherwise the adapter removed for one case
    // would still be missing in the next, which would then fail for the wrong reason.
    test::write_file(root_.file("pnp-census.json"),
                     nlohmann::json{{"removedAfterFirstCensus",
                                     each.lan_vanishes ? std::vector<std::string>{std::string(kPreflightLanId)}
                                                       : std::vector<std::string>{}}}
                         .dump());
    auto answer = run_msi(each.request);
    // The result must be a success here; the failure is told only by the answer's content.
    ASSERT_TRUE(answer) << each.label << ": " << answer.error().text;
    EXPECT_EQ(*answer, kPreflightMsiFailure) << each.label;
  }
}

TEST_F(LanPreflightScriptTest, AnOversizedMsiRequestNeverStartsPowerShell) {
  // The id alone has 4,096 characters, and the JSON around it adds 26, which makes 4,122.
  const std::string request = R"({"schema":1,"deviceId":")" + std::string(4'096, 'A') + R"("})";
  // Called directly and not through run_msi(), as the request must be refused before any machine
  // is needed.
  auto answer = run_msi_install_preflight(request, coordination_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, kMsiPreflightRequestTooLongText);
  EXPECT_TRUE(logged_calls().empty());
}

}  // namespace
}  // namespace quillet::vendors::msi
