#include "app/broker_roles.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::app {
namespace {

// A native installation's worker switch reaches its own source's step: each is given a value that
// is not base64, which only that source's reader refuses in its own words.
TEST(WorkerRoles, EachInstallationSwitchReachesItsOwnSourcesStep) {
  const struct {
    std::string_view role;
    std::string_view refusal;
  } cases[] = {{"--msi-install-broker", "Invalid MSI LAN broker request encoding"},
               {"--amd-install-broker", "Invalid AMD broker request encoding"}};
  for (const auto& each : cases) {
    const Result<void> outcome = run_worker_role(each.role, "not base64!");
    ASSERT_FALSE(outcome) << each.role;
    EXPECT_EQ(outcome.error().text, each.refusal) << each.role;
  }
  const Result<void> unknown = run_worker_role("--unknown-install-broker", "e30=");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ErrorKind::unavailable);
}

}  // namespace
}  // namespace quillet::app
