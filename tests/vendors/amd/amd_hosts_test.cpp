#include "vendors/amd/amd_hosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "app/source_registrations.h"
#include "formats/url.h"
#include "package_library/vendor_response.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"

namespace quillet::vendors::amd {
namespace {

class NeverCancelled final : public downloads::DownloadMonitor {
 public:
  bool cancel_requested() const override { return false; }
  void report_progress(std::uint64_t) override {}
};

// AMD's driver downloads answer only a request that names AMD's site as referrer; its web pages
// get no referrer. The referrer is the header AMD's source registers for its download host, sent by
// the package request of a transfer.
TEST(AmdPackageSource, OnlyItsDownloadHostIsAskedWithAmdsSiteAsReferrer) {
  test::HttpsTestServer server;
  test::TestNetworkPolicy network{server};
  server.script("/drivers/a.exe", test::ScriptedResponse{.body = "x"});
  const std::pair<std::string_view, bool> cases[] = {{"https://drivers.amd.com/drivers/a.exe", true},
                                                     {"https://www.amd.com/drivers/a.exe", false}};
  NeverCancelled monitor;
  for (const auto& [address, referred] : cases) {
    const auto url = formats::parse_absolute_url(address).value();
    const downloads::PackageUrl package{.text = std::string(address), .host = url.host};
    (void)package_library::open_https_vendor_answer(package, network, app::product_package_sources(), monitor);
    ASSERT_FALSE(server.requests().empty()) << address;
    const auto headers = server.requests().back().headers;
    const bool has_referrer = std::ranges::find(headers, std::pair<std::string, std::string>{
                                                             "referer", "https://www.amd.com/"}) != headers.end();
    EXPECT_EQ(has_referrer, referred) << address;
  }
}

}  // namespace
}  // namespace quillet::vendors::amd
