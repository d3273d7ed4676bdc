/*
 * Tests how a vendor's offer becomes an open download response. The address rules are first tried
 * alone on a table of offers; the fixture then sends real requests through a test network policy
 * to a local HTTPS server and follows redirects, refusals and cancellation. An address has to
 * satisfy the rule of its own vendor, and each redirect target is held to that rule again as well
 * as to the file first reviewed. The server's request log shows whether a refusal came before or
 * after a request was sent.
 */
#include "vendors/common/vendor_transfer_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/source_registrations.h"
#include "downloads/package_hosts.h"
#include "downloads/package_sources.h"
#include "package_library/vendor_response.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/amd/amd_package_addresses.h"
#include "vendors/common/vendor_download_request.h"
#include "vendors/intel/intel_package_address.h"
#include "vendors/nvidia/audio_bundle_fixtures.h"
#include "vendors/nvidia/nvidia_audio_bundles.h"
#include "vendors/nvidia/nvidia_hosts.h"

namespace quillet::vendors {
namespace {

// The version stands in both the folder and the file name. The redirect tests also use this path
// as the scripted address, so it must match the default offer.
constexpr std::string_view kDesktopPath = "/Windows/560.94/560.94-desktop-win10-win11-64bit-international-dch-whql.exe";
constexpr std::string_view kNotebookPath =
    "/Windows/560.94/560.94-notebook-win10-win11-64bit-international-dch-whql.exe";

// A valid offer whose version agrees with the path. The desktop or notebook path decides which of
// the two NVIDIA rules applies.
model::VendorUpdateOffer nvidia_offer(std::string_view path = kDesktopPath) {
  return {.id = "vendor:nvidia:" + std::string(64, 'a'),
          .vendor = "NVIDIA",
          .available_version = "560.94",
          .version_status = "newer",
          .channel = "gameReady",
          .package_url = "https://us.download.nvidia.com" + std::string(path),
          .can_download = true};
}

// The letter before the extension is part of the reviewed name; a case below changes it to be
// refused.
model::VendorUpdateOffer amd_graphics_offer() {
  return {.id = "vendor:amd-graphics:" + std::string(64, 'b'),
          .vendor = "AMD",
          .available_version = "24.12.1",
          .version_status = "newer",
          .channel = "radeonRecommended",
          .package_url = "https://drivers.amd.com/drivers/whql-amd-software-adrenalin-edition-24.12.1-win11-b.exe",
          .can_download = true};
}

// Has no channel, unlike the graphics offer, and its file name carries the complete version.
model::VendorUpdateOffer amd_chipset_offer() {
  return {.id = "vendor:amd-chipset:" + std::string(64, 'c'),
          .vendor = "AMD",
          .available_version = "6.10.17.152",
          .version_status = "newer",
          .package_url = "https://drivers.amd.com/drivers/amd_chipset_software_6.10.17.152.exe",
          .can_download = true};
}

// The file name holds only the last two parts of the version, 101.5590, so this address does not
// spell out the whole version as the NVIDIA and AMD ones do.
model::VendorUpdateOffer intel_offer() {
  return {.id = "vendor:intel:" + std::string(64, 'd'),
          .vendor = "Intel",
          .available_version = "31.0.101.5590",
          .version_status = "newer",
          .channel = "intelDsa",
          .package_url = "https://downloadmirror.intel.com/834360/gfx_win_101.5590.exe",
          .can_download = true};
}

// Built by the product's own function from a fixture device, so the sample follows the reviewed
// bundle table instead of repeating its values here.
model::VendorUpdateOffer hd_audio_offer() {
  return ::quillet::vendors::nvidia::nvidia_hd_audio_offer(
             ::quillet::vendors::nvidia::testing_support::hd_audio_device(), 0)
      .value();
}

model::VendorUpdateOffer virtual_audio_offer() {
  return ::quillet::vendors::nvidia::nvidia_virtual_audio_offer(
             ::quillet::vendors::nvidia::testing_support::virtual_audio_device(), 0)
      .value();
}

// Works on its own copy of the offer, so each case differs from a valid offer by just the stated
// change.
template <class Change>
model::VendorUpdateOffer changed(model::VendorUpdateOffer offer, Change change) {
  change(offer);
  return offer;
}

// Each refusal text belongs to one rule, so comparing texts proves which rule stopped the offer,
// not merely that it was stopped. The vendor, the offer's identity, its channel and its address
// have to agree with one another.
TEST(VendorAddressPolicy, EachVendorsOfferIsHeldToItsOwnRule) {
  const std::string nvidia_desktop = "NVIDIA returned a package outside the reviewed desktop DCH policy.";
  const std::string nvidia_notebook = "NVIDIA returned a package outside the reviewed notebook DCH policy.";
  // An empty refusal means the address is accepted. For NVIDIA a query is refused by the file
  // rule, but a fragment by the approved-hosts rule. For AMD graphics, the character five from the
  // end is the one before ".exe", so the replacement turns "-b.exe" into "-c.exe".
  const struct {
    std::string name;
    model::VendorUpdateOffer offer;
    std::string refusal;
  } cases[] = {
      {"nvidia desktop", nvidia_offer(), ""},
      {"nvidia notebook", nvidia_offer(kNotebookPath), ""},
      {"nvidia other approved host",
       changed(
           nvidia_offer(),
           [](auto& o) { o.package_url = "https://international.download.nvidia.com" + std::string(kDesktopPath); }),
       ""},
      {"nvidia other version", changed(nvidia_offer(), [](auto& o) { o.available_version = "561.09"; }),
       nvidia_desktop},
      {"nvidia query", changed(nvidia_offer(), [](auto& o) { o.package_url += "?x=1"; }), nvidia_desktop},
      {"nvidia foreign host",
       changed(nvidia_offer(), [](auto& o) { o.package_url = "https://example.com" + std::string(kDesktopPath); }),
       std::string(downloads::kOutsideApprovedHostsText)},
      {"nvidia notebook file named desktop",
       changed(nvidia_offer(kNotebookPath),
               [](auto& o) { o.package_url += "#-notebook-win10-win11-64bit-international-dch-whql.exe"; }),
       std::string(downloads::kOutsideApprovedHostsText)},
      {"nvidia notebook marker on a desktop path",
       changed(nvidia_offer(),
               [](auto& o) {
                 // The notebook file name is followed by "/x", so it is a folder here and not the
                 // file. The notebook wording is still expected, which means the marker selects
                 // the rule even where it does not end the path.
                 o.package_url =
                     "https://us.download.nvidia.com/Windows/560.94/"
                     "560.94-notebook-win10-win11-64bit-international-dch-whql.exe/x";
               }),
       nvidia_notebook},
      {"hd audio bundle", changed(nvidia_offer(), [](auto& o) { o.channel = "hdAudio"; }),
       std::string(nvidia::kHdAudioBundleText)},
      {"virtual audio bundle", changed(nvidia_offer(), [](auto& o) { o.channel = "virtualAudio"; }),
       std::string(nvidia::kVirtualAudioBundleText)},
      {"reviewed hd audio bundle", hd_audio_offer(), ""},
      {"reviewed hd audio bundle for two devices",
       changed(hd_audio_offer(), [](auto& o) { o.device_ids.push_back("HDAUDIO\\OTHER"); }),
       std::string(nvidia::kHdAudioBundleText)},
      {"reviewed virtual audio bundle", virtual_audio_offer(), ""},
      {"virtual audio bundle at another address",
       changed(virtual_audio_offer(), [](auto& o) { o.package_url = nvidia_offer().package_url; }),
       std::string(nvidia::kVirtualAudioBundleText)},
      {"nvidia vendor with an amd identity", changed(amd_chipset_offer(), [](auto& o) { o.vendor = "NVIDIA"; }),
       std::string(downloads::kPublisherPolicyText)},
      {"amd graphics", amd_graphics_offer(), ""},
      {"amd graphics other channel", changed(amd_graphics_offer(), [](auto& o) { o.channel = "other"; }),
       std::string(amd::kAmdChannelText)},
      {"amd graphics other letter",
       changed(amd_graphics_offer(), [](auto& o) { o.package_url.replace(o.package_url.size() - 5, 1, "c"); }),
       std::string(amd::kGraphicsPackageText)},
      {"amd chipset", amd_chipset_offer(), ""},
      {"amd chipset capitalised name",
       changed(amd_chipset_offer(),
               [](auto& o) { o.package_url = "https://drivers.amd.com/drivers/AMD_Chipset_Software_6.10.17.152.exe"; }),
       ""},
      {"amd chipset other version",
       changed(amd_chipset_offer(),
               [](auto& o) { o.package_url = "https://drivers.amd.com/drivers/amd_chipset_software_6.10.17.151.exe"; }),
       std::string(amd::kChipsetPackageText)},
      {"intel", intel_offer(), ""},
      {"intel explicit port",
       changed(intel_offer(),
               [](auto& o) { o.package_url = "https://downloadmirror.intel.com:443/834360/gfx_win_101.5590.exe"; }),
       std::string(intel::kIntelAddressPolicyText)},
      {"intel zip",
       changed(intel_offer(), [](auto& o) { o.package_url = "https://downloadmirror.intel.com/834360/gfx.zip"; }),
       std::string(intel::kIntelAddressPolicyText)},
      {"intel other channel", changed(intel_offer(), [](auto& o) { o.channel = "intelEthernet"; }),
       std::string(downloads::kPublisherPolicyText)},
  };
  for (const auto& c : cases) {
    // The offer and the address are separate arguments; here the address is the offer's own.
    auto address = check_vendor_download_address(app::product_package_sources(), c.offer, c.offer.package_url);
    if (c.refusal.empty()) {
      EXPECT_TRUE(address) << c.name << ": " << address.error().text;
    } else {
      // Ends the test on an accepted address, because there would be no error to read on the next
      // line.
      ASSERT_FALSE(address) << c.name;
      EXPECT_EQ(address.error().text, c.refusal) << c.name;
    }
  }
}

// Counts the questions and answers "cancelled" from the n-th on (never when 0).
class CountingCancel final : public downloads::DownloadMonitor {
 public:
  // The test for zero comes first, so questions are not counted while cancelling is off. With 2,
  // the first question gives 1 and is answered no, the second gives 2 and is answered yes, as is
  // each one after it.
  bool cancel_requested() const override { return cancel_from != 0 && ++asked >= cancel_from; }
  void report_progress(std::uint64_t) override {}
  // Atomic because a test sets it from the server's answer callback while the request that reads
  // it is still running.
  std::atomic<std::size_t> cancel_from = 0;
  mutable std::atomic<std::size_t> asked = 0;
};

// Gives each test its own server, network policy, services and monitor. The order of the members
// matters: the policy is built on the server and the services on the policy, so each must be
// declared after what it uses.
class VendorRequest : public ::testing::Test {
 protected:
  Result<std::unique_ptr<package_library::VendorResponse>> open(const model::VendorUpdateOffer& offer) {
    return services_.open_vendor_download_response(offer, monitor_);
  }
  void redirect(const std::string& from, const std::string& location) {
    server_.script(from, {.status = 302, .headers = {{"Location", location}}});
  }

  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  OfficialVendorServices services_{network_, app::product_package_sources(), {}};
  CountingCancel monitor_;
};

// Redirects the package path `hops` times, across NVIDIA's approved hosts and
// through a path-only reference, then answers the body.
test::HttpsTestServer::Answer redirect_chain(int hops, const std::string& body) {
  // The empty entry leaves the location as a bare path, which has to be resolved against the host
  // that sent it.
  constexpr std::string_view kHosts[] = {"https://international.download.nvidia.com", "", "https://download.nvidia.com",
                                         "https://us.download.nvidia.com"};
  // An atomic cannot be copied, so the count sits behind a shared pointer; copies of the returned
  // function then go on with one count.
  auto answered = std::make_shared<std::atomic<int>>(0);
  return [hops, body, answered, kHosts](const test::LoggedRequest&) -> test::ScriptedResponse {
    // Uses the count before raising it. With three hops, requests 0, 1 and 2 are redirected and
    // request 3 gets the body.
    const int hop = (*answered)++;
    if (hop >= hops) return {.body = body};
    const std::string location = std::string(kHosts[hop % 4]) + std::string(kDesktopPath);
    return {.status = 302, .headers = {{"Location", location}}};
  };
}

// Tests both sides of the redirect limit.
TEST_F(VendorRequest, ThreeRedirectsAreFollowedAndAFourthEndsTheRequest) {
  const std::string body(1'000, 'p');
  server_.script(std::string(kDesktopPath), redirect_chain(3, body));
  auto response = open(nvidia_offer());
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ((*response)->declared_length(), body.size());
  response->reset();
  // Three redirects and the final answer make four requests.
  ASSERT_EQ(server_.requests().size(), 4u);
  // Compares only the beginning, which leaves room for a port after the name.
  EXPECT_TRUE(server_.requests()[1].host.starts_with("international.download.nvidia.com"))
      << server_.requests()[1].host;

  // A second server keeps the counts apart, since the first has already logged four requests.
  test::HttpsTestServer other;
  test::TestNetworkPolicy network{other};
  OfficialVendorServices services{network, app::product_package_sources(), {}};
  other.script(std::string(kDesktopPath), redirect_chain(4, body));
  auto refused = services.open_vendor_download_response(nvidia_offer(), monitor_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kRedirectLimitText);
  // The fourth redirect is received as an answer, but its target is not requested; a fifth entry
  // would mean the limit came one step late.
  EXPECT_EQ(other.requests().size(), 4u);
}

// The first location is only a path, so it stays on the approved host and fails on the file name
// alone. The second keeps the file name and fails on the host. The third has no location header to
// follow.
TEST_F(VendorRequest, ARedirectIsHeldToThePolicyAndTheReviewedFile) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string refusal;
  } cases[] = {
      {"other file on the same host",
       {{"Location", "/Windows/560.94/560.94-desktop-win10-win11-64bit-international-dch-whql2.exe"}},
       "NVIDIA returned a package outside the reviewed desktop DCH policy."},
      {"same file elsewhere",
       {{"Location", "https://example.com" + std::string(kDesktopPath)}},
       std::string(downloads::kOutsideApprovedHostsText)},
      {"no location", {}, std::string(kRedirectWithoutAddressText)},
  };
  for (const auto& c : cases) {
    // Uses status 301, where the other tests use 302; both count as redirects. Scripting the path
    // again replaces the previous case's answer.
    server_.script(std::string(kDesktopPath), {.status = 301, .headers = c.headers});
    auto refused = open(nvidia_offer());
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text, c.refusal) << c.name;
  }
}

// Intel's address rule would let this second file through, or its own text would be expected. The
// refusal therefore comes from the separate comparison with the file the offer named.
TEST_F(VendorRequest, ARedirectToAnotherFileThePolicyAllowsStillChangesThePackage) {
  const model::VendorUpdateOffer offer = intel_offer();
  server_.script("/834360/gfx_win_101.5590.exe", {.status = 302, .headers = {{"Location", "/834360/other.exe"}}});
  auto refused = open(offer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kRedirectChangedPackageText);
  // One request means that the changed file was refused before it was asked for.
  EXPECT_EQ(server_.requests().size(), 1u);
}

// Encoded, partial and failed answers share one refusal. A chunked answer declares no length and
// an empty one declares nothing to download, so those two share the other.
TEST_F(VendorRequest, OnlyACompleteUncompressedAnswerOfAnExactLengthIsHandedOn) {
  const std::string incomplete(package_library::kIncompleteResponseText);
  const std::string no_length(package_library::kNoExactLengthText);
  const struct {
    std::string name;
    test::ScriptedResponse answer;
    std::string refusal;
  } cases[] = {
      {"gzip", {.headers = {{"Content-Encoding", "gzip"}}, .body = "abc"}, incomplete},
      {"range", {.headers = {{"Content-Range", "bytes 0-2/3"}}, .body = "abc"}, incomplete},
      {"partial content", {.status = 206, .body = "abc"}, incomplete},
      {"not found", {.status = 404, .body = "abc"}, incomplete},
      {"no length", {.body = "abc", .chunked = true}, no_length},
      {"empty", {.body = ""}, no_length},
  };
  for (const auto& c : cases) {
    server_.script(std::string(kDesktopPath), c.answer);
    auto refused = open(nvidia_offer());
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text, c.refusal) << c.name;
  }
}

TEST_F(VendorRequest, ACancelStopsBeforeTheFirstRequestAndAfterAnAnswer) {
  server_.script(std::string(kDesktopPath), redirect_chain(1, "abc"));
  // Cancels at the first question, which must come before anything is sent, as the empty request
  // log confirms.
  monitor_.cancel_from = 1;
  auto before = open(nvidia_offer());
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text, package_library::kVendorCancelledText);
  EXPECT_TRUE(server_.requests().empty());

  // The user cancels while the vendor answers the first request.
  monitor_.cancel_from = 0;
  // Sets the cancel while the answer is being made and sends a redirect to the same path. If the
  // monitor were not asked again after the answer, the redirect would be followed and a second
  // request logged.
  server_.script(std::string(kDesktopPath), [this](const test::LoggedRequest&) -> test::ScriptedResponse {
    monitor_.cancel_from = 1;
    return {.status = 302, .headers = {{"Location", std::string(kDesktopPath)}}};
  });
  auto after = open(nvidia_offer());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text, package_library::kVendorCancelledText);
  // Only the request that was answered during the cancel is in the log.
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace quillet::vendors
