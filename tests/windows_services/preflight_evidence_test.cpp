#include "windows_services/preflight_evidence.h"

#include <string>

#include <gtest/gtest.h>

#include "counting_coordination.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

using PreflightEvidenceTest = test::MachineFixture;

// A request over the bound is refused in the words of the source that made it, by either runner,
// before PowerShell is started or the lease asked for.
TEST_F(PreflightEvidenceTest, AnOversizedRequestIsRefusedInTheSourcesWordsWithoutPowerShell) {
  constexpr std::string_view kTooLong = "The test preflight request is too long.";
  const std::string request = R"({"schema":1,"deviceId":")" + std::string(kMaxPreflightRequestBytes, 'A') + R"("})";
  const PreflightScript preflight{.script = restart_status_script(), .request_too_long_text = kTooLong};
  test::CountingCoordination coordination;
  auto through_service = run_service_preflight(preflight, request, coordination);
  ASSERT_FALSE(through_service);
  EXPECT_EQ(through_service.error().text, kTooLong);
  EXPECT_EQ(through_service.error().kind, ErrorKind::invalid);
  auto through_query = run_query_preflight(preflight, {.request_json = request, .timeout = std::chrono::seconds(60)});
  ASSERT_FALSE(through_query);
  EXPECT_EQ(through_query.error().text, kTooLong);
  EXPECT_EQ(through_query.error().kind, ErrorKind::invalid);
  EXPECT_EQ(coordination.acquired, 0);
  EXPECT_TRUE(logged_calls().empty());
}

}  // namespace
}  // namespace quillet::windows_services
