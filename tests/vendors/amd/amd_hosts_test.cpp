#include "vendors/amd/amd_hosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "downloads/official_metadata.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"

namespace quillet::vendors::amd {
namespace {

// AMD's driver downloads answer only a request that names AMD's site as referrer; its web pages
// get no referrer.
TEST(AmdPackageSource, OnlyItsDownloadHostIsAskedWithAmdsSiteAsReferrer) {
  test::HttpsTestServer server;
  test::TestNetworkPolicy network{server};
  server.script("/drivers/a.exe", test::ScriptedResponse{.body = "x"});
  const std::pair<std::string_view, bool> cases[] = {{"https://drivers.amd.com/drivers/a.exe", true},
                                                     {"https://www.amd.com/drivers/a.exe", false}};
  for (const auto& [address, referred] : cases) {
    const auto url = formats::parse_absolute_url(address).value();
    auto addresses = downloads::resolve_official_host(url, network);
    ASSERT_TRUE(addresses) << addresses.error().text;
    auto response = downloads::start_official_exchange(url, std::move(*addresses), downloads::kOfficialUserAgent,
                                                       {std::chrono::seconds(25), std::chrono::seconds(60)}, network);
    ASSERT_TRUE(response) << response.error().text;
    (void)downloads::read_official_body(**response, 16);
    const auto headers = server.requests().back().headers;
    const bool has_referrer = std::ranges::find(headers, std::pair<std::string, std::string>{
                                                             "referer", "https://www.amd.com/"}) != headers.end();
    EXPECT_EQ(has_referrer, referred) << address;
  }
}

}  // namespace
}  // namespace quillet::vendors::amd
