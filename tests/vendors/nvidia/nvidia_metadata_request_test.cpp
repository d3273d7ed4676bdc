/*
 * Runs the NVIDIA driver lookup against a scripted HTTPS server and checks which addresses, host
 * answers, responses and delays it refuses. The fixture's network policy is built over that
 * server, so a test sets address answers through one and responses through the other, then
 * compares the error text of the lookup. Where a refusal must come before any traffic, the
 * server's request log must also be empty. The last two tests call the fetch function one layer
 * below, since it takes a parsed address and the timeouts as arguments.
 */
#include "vendors/nvidia/nvidia_metadata_request.h"

#include <gtest/gtest.h>

#include "support/https_test_server.h"
#include "support/result_text.h"
#include "support/test_network_policy.h"

namespace quillet::vendors::nvidia {
namespace {

using namespace ::quillet::downloads;

constexpr std::string_view kMetadataRequestAddress =
    "https://www.nvidia.com/Download/API/lookupValueSearch.aspx?TypeID=2&ParentID=1";
// Responses are scripted by path alone, without the query that the full address carries.
const std::string kMetadataRequestPath = "/Download/API/lookupValueSearch.aspx";

class OfficialMetadataTest : public ::testing::Test {
 protected:
  Result<std::string> request(std::string_view address) { return request_nvidia_driver_lookup(address, network_); }

  test::HttpsTestServer server_;
  // Built from server_, so it must be declared after it: members are initialised in declaration
  // order and destroyed in reverse.
  test::TestNetworkPolicy network_{server_};
};

TEST_F(OfficialMetadataTest, RefusesAddressesOutsideNvidiasFixedPolicyBeforeAnyRequest) {
  struct Case {
    std::string address;
    std::string_view text;
  };
  // Three outcomes are told apart: text that does not parse, an address whose scheme, user, port,
  // fragment or length is refused, and a well-formed address whose host or path is not allowed. A
  // permitted path on another host falls in the last group, so host and path must match together.
  const std::vector<Case> cases{
      {"not an address", kInvalidNvidiaUrlText},
      {"http://www.nvidia.com/Download/API/lookupValueSearch.aspx", kUnsupportedNvidiaAddressText},
      {"https://user@www.nvidia.com/Download/API/lookupValueSearch.aspx", kUnsupportedNvidiaAddressText},
      {"https://www.nvidia.com:8443/Download/API/lookupValueSearch.aspx", kUnsupportedNvidiaAddressText},
      {"https://www.nvidia.com/Download/API/lookupValueSearch.aspx#x", kUnsupportedNvidiaAddressText},
      {"https://www.nvidia.com/Download/API/lookupValueSearch.aspx?" + std::string(2'048, 'a'),
       kUnsupportedNvidiaAddressText},
      {"https://www.nvidia.com/en-us/drivers/nvidia-license/?x=1", kNvidiaOutsidePolicyText},
      {"https://www.nvidia.com/Download/API/other.aspx", kNvidiaOutsidePolicyText},
      {"https://gfwsl.geforce.com/Download/API/lookupValueSearch.aspx", kNvidiaOutsidePolicyText},
      {"https://evil.example/Download/API/lookupValueSearch.aspx", kNvidiaOutsidePolicyText},
  };
  for (const Case& c : cases) EXPECT_EQ(test::error_of(request(c.address)), c.text) << c.address;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(OfficialMetadataTest, RefusesAHostOutsideThePublicAddressRule) {
  const auto loopback = platform::IpAddress::v4(127, 0, 0, 1);
  network_.answer("www.nvidia.com", {loopback, platform::IpAddress::v4(10, 0, 0, 1)});
  EXPECT_EQ(test::error_of(request(kMetadataRequestAddress)), kOfficialAddressPolicyText);
  // Each of these 33 addresses would pass by itself; their number is refused. The 32 further down
  // are accepted, which fixes the limit.
  network_.answer("www.nvidia.com", std::vector<platform::IpAddress>(33, loopback));
  EXPECT_EQ(test::error_of(request(kMetadataRequestAddress)), kOfficialAddressPolicyText);
  network_.answer("www.nvidia.com", {});
  EXPECT_EQ(test::error_of(request(kMetadataRequestAddress)), kOfficialAddressPolicyText);
  // This must come before the accepted request below, which does reach the server.
  EXPECT_TRUE(server_.requests().empty());
  network_.answer("www.nvidia.com", std::vector<platform::IpAddress>(32, loopback));
  server_.script(kMetadataRequestPath, test::ScriptedResponse{.body = "x"});
  EXPECT_EQ(request(kMetadataRequestAddress).value(), "x");
}

TEST_F(OfficialMetadataTest, AcceptsOnlyAPlainCompleteAnswerWithinTwoMebibytes) {
  constexpr std::size_t kLimit = kMaxNvidiaMetadataBytes;
  struct Case {
    const char* label;
    test::ScriptedResponse response;
    std::string_view text;
  };
  // An empty text means the answer was accepted. A chunked body has no announced length, so its
  // extra byte shows up while the body is read and gives the size text, while an announced excess
  // gives the unavailable text.
  const std::vector<Case> cases{
      {"exactly 2 MiB", {.body = std::string(kLimit, 'a')}, ""},
      {"identity encoding", {.headers = {{"Content-Encoding", "identity"}}, .body = "a"}, ""},
      {"a redirect",
       {.status = 302, .headers = {{"Location", "https://www.nvidia.com/"}}, .body = "a"},
       kNvidiaMetadataUnavailableText},
      {"throttled", {.status = 429, .body = "slow down"}, kNvidiaMetadataUnavailableText},
      {"gzip", {.headers = {{"Content-Encoding", "gzip"}}, .body = "a"}, kNvidiaMetadataUnavailableText},
      {"a partial answer",
       {.headers = {{"Content-Range", "bytes 0-0/2"}}, .body = "a"},
       kNvidiaMetadataUnavailableText},
      {"announced one byte over", {.body = std::string(kLimit + 1, 'a')}, kNvidiaMetadataUnavailableText},
      {"one byte over, unannounced",
       {.body = std::string(kLimit + 1, 'a'), .chunked = true},
       kInvalidNvidiaMetadataSizeText},
      {"empty", {.body = ""}, kInvalidNvidiaMetadataSizeText},
      {"cut short", {.body = "abcdef", .announced_length = 100}, kCannotReadNvidiaMetadataText},
  };
  for (const Case& c : cases) {
    server_.script(kMetadataRequestPath, c.response);
    EXPECT_EQ(test::error_of(request(kMetadataRequestAddress)), c.text) << c.label;
  }
}

TEST_F(OfficialMetadataTest, BoundsEachReadAndTheWholeExchange) {
  // The head arrives at once; the body waits longer than either bound.
  server_.script(kMetadataRequestPath, test::ScriptedResponse{.body = "late", .stall = std::chrono::seconds(30)});
  const auto url = formats::parse_absolute_url(kMetadataRequestAddress).value();
  struct Case {
    // The first value bounds one read and the second the whole exchange. With 3 s and 25 s the
    // read gives up first; with 25 s and 4 s the deadline cuts off a read that could have waited
    // longer.
    OfficialTimeouts timeouts;
    std::string_view text;
  };
  // Each bound leaves the connection and the head ample time on a loaded machine.
  for (const Case& c : {Case{{std::chrono::seconds(3), std::chrono::seconds(25)}, kOfficialReadTimedOutText},
                        Case{{std::chrono::seconds(25), std::chrono::seconds(4)}, kOfficialDeadlineText}}) {
    auto response = fetch_official_metadata(url, c.timeouts, network_);
    // The fetch returns once the head has arrived, so the timeout has to come from the read below.
    ASSERT_TRUE(response) << response.error().text;
    std::array<std::byte, 16> buffer{};
    const auto read = (*response)->read(buffer);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, c.text);
    EXPECT_EQ(read.error().kind, ErrorKind::timed_out);
  }
}

TEST_F(OfficialMetadataTest, RefusesAnAddressWhosePortWouldBeIgnored) {
  // Both addresses parse, so the refusal comes from the fetch function and does not depend on the
  // lookup's own address check.
  for (const std::string_view address : {"https://www.nvidia.com:8443/", "http://www.nvidia.com/"}) {
    const auto url = formats::parse_absolute_url(address).value();
    EXPECT_EQ(test::error_of(fetch_official_metadata(url, kNvidiaMetadataTimeouts, network_)),
              kOfficialSchemeOrPortText);
  }
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quillet::vendors::nvidia
