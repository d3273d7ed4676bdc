/*
 * Runs the NVIDIA driver lookup and its recheck against a local HTTPS server whose answers the
 * tests script, then reads the returned offers, the source status and the number of requests. The
 * fixture answers the value lists first needed to identify a GPU and then the driver query, which
 * a test can replace to model a missing driver, throttling or a changed release. Since the
 * server's request log grows through a test, request counts are taken as differences or running
 * sums. Device selection is tested on its own, without the server.
 */
#include "vendors/nvidia/nvidia_lookup.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/clock.h"
#include "downloads/official_metadata.h"
#include "support/https_test_server.h"
#include "support/result_text.h"
#include "support/test_network_policy.h"
#include "vendors/nvidia/nvidia_answers.h"
#include "vendors/nvidia/nvidia_metadata_fixtures.h"

namespace quillet::vendors::nvidia {
namespace {

using testing_support::driver_answer;
using testing_support::lookup_list;
using testing_support::make_gpu;
using testing_support::make_inventory;

constexpr std::string_view kLookupPath = "/Download/API/lookupValueSearch.aspx";
constexpr std::string_view kDriverPath = "/services_toolkit/services/com/nvidia/services/AjaxDriverService.php";

// A missing key gives an empty string, so an absent TypeID falls through to the Windows list,
// while an absent pfid makes the number conversion in the default driver answer throw.
std::string query_value(const test::LoggedRequest& request, const std::string& key) {
  const auto found = request.query.find(key);
  return found == request.query.end() ? std::string() : found->second;
}

test::ScriptedResponse text(std::string body) {
  return test::ScriptedResponse{.content_type = "text/plain", .body = std::move(body)};
}

// NVIDIA's metadata as the local server answers it: the GeForce RTX 40 series
// (127) with its products and Windows 11 (135), and a driver answer a test may change.
class NvidiaLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.script(std::string(kLookupPath), [](const test::LoggedRequest& request) {
      // One path serves three lists, told apart by TypeID: 2 gives the series, 3 the products and
      // any other value the Windows releases.
      const std::string type = query_value(request, "TypeID");
      if (type == "2") return text(lookup_list({{"GeForce%20RTX%2040%20Series", "127"}}));
      if (type == "3") {
        return text(lookup_list({{"GeForce%20RTX%204090", "1022"}, {"GeForce%20RTX%204080", "1023"}}));
      }
      return text(lookup_list({{"Windows%2010%2064-bit", "57"}, {"Windows%2011", "135"}}));
    });
    server_.script(std::string(kDriverPath), [this](const test::LoggedRequest& request) {
      // The lock is held while a scripted answer runs, so such an answer must not call
      // answer_driver_query, which takes the same mutex.
      const std::lock_guard guard(mutex_);
      if (!driver_script_) {
        // The requested product identifier is echoed back, so the default answer agrees with the
        // query for either product in the list. Series and Windows identifiers are fixed at 127
        // and 135.
        return text(driver_answer(127, static_cast<std::uint32_t>(std::stoul(query_value(request, "pfid"))), 135).dump());
      }
      return driver_script_(request);
    });
  }

  // An empty answer brings back the default one, because the server callback tests the stored
  // function before calling it.
  void answer_driver_query(test::HttpsTestServer::Answer answer) {
    const std::lock_guard guard(mutex_);
    driver_script_ = std::move(answer);
  }

  NvidiaLookupServices services() { return NvidiaLookupServices{.network = network_, .clock = clock_}; }

  std::size_t requests() const { return server_.requests().size(); }

  test::HttpsTestServer server_;
  // Built from the server, so it has to be declared after it.
  test::TestNetworkPolicy network_{server_};
  base::ManualClock clock_{1'700'000'000};
  std::mutex mutex_;
  test::HttpsTestServer::Answer driver_script_{};
};

TEST_F(NvidiaLookupTest, OffersTheNewerDriverOfAnIdentifiedGpu) {
  const NvidiaLookup lookup = lookup_nvidia_driver(make_inventory({make_gpu()}), services());
  ASSERT_EQ(lookup.sources.size(), 1u);
  EXPECT_EQ(lookup.sources[0].id, "nvidia-official");
  EXPECT_EQ(lookup.sources[0].status, "checked");
  // The time comes from the fixture's manual clock, which makes the exact value predictable.
  EXPECT_EQ(lookup.sources[0].checked_at, 1'700'000'000u);
  EXPECT_TRUE(lookup.sources[0].message.starts_with(
      "1/1 connected NVIDIA GPU configurations checked against the official Game Ready source: 1 newer, 0 same "
      "version, 0 older offers, 0 for GPUs without an NVIDIA driver, 0 incomparable versions and 0 without an offer."))
      << lookup.sources[0].message;
  ASSERT_EQ(lookup.offers.size(), 1u);
  EXPECT_EQ(lookup.offers[0].available_version, "566.03");
  for (const test::LoggedRequest& request : server_.requests()) {
    EXPECT_EQ(request.user_agent, "Quillet Driver/0.1 official metadata and reviewed downloads");
    EXPECT_EQ(request.accept_encoding, "identity");
  }
}

TEST_F(NvidiaLookupTest, SharesOneResponseCachePerRun) {
  // Two GPUs of the same product and release: four requests, not eight.
  const NvidiaLookup lookup =
      lookup_nvidia_driver(make_inventory({make_gpu("PCI\\A"), make_gpu("PCI\\B")}), services());
  // Three value lists and one driver query make up the four requests.
  EXPECT_EQ(requests(), 4u);
  EXPECT_EQ(lookup.offers.size(), 2u);
  // Product and release are the same for both GPUs, so the difference shows that the offer id also
  // depends on the device.
  EXPECT_NE(lookup.offers[0].id, lookup.offers[1].id);
  // A failure is not kept: the next run asks again.
  answer_driver_query([](const test::LoggedRequest&) { return test::ScriptedResponse{.status = 429}; });
  const NvidiaLookup throttled = lookup_nvidia_driver(make_inventory({make_gpu("PCI\\A"), make_gpu("PCI\\B")}), services());
  // The second run starts without the first run's answers and asks for the three lists again. Its
  // driver query fails and is not shared, so both GPUs send one: 3 + 2 = 5.
  EXPECT_EQ(requests(), 4u + 5u);
  EXPECT_EQ(throttled.sources[0].status, "error");
  EXPECT_TRUE(throttled.sources[0].message.ends_with(" NVIDIA metadata is unavailable or exceeds its supported limit."));
}

TEST_F(NvidiaLookupTest, SummarisesEveryRunInTheSourceStatus) {
  struct Case {
    const char* label;
    model::Inventory inventory;
    bool no_driver;
    std::string status;
    std::string starts;
    std::string ends;
    std::size_t requests;
  };
  std::vector<model::Device> five;
  for (int index = 0; index < 5; ++index) five.push_back(make_gpu("PCI\\" + std::to_string(index)));
  model::Device other = make_gpu("PCI\\OTHER");
  // Manufacturer, provider and compatible ID still say NVIDIA here. Only the hardware ID names
  // another vendor, and that alone must keep the device out of the count.
  other.hardware_ids = {"PCI\\VEN_8086&DEV_A780"};
  // Cases with zero requests show that the device bound, the Windows build and the absence of an
  // NVIDIA adapter are settled before the network is used. In the unidentified case the second GPU
  // carries the device ID of the first under another product name; the total of 4 means it caused
  // no request of its own.
  const std::vector<Case> cases{
      {"no NVIDIA adapter", make_inventory({other}), false, "unsupported", "0/0 ",
       " No connected NVIDIA display device was found.", 0},
      {"five GPUs", make_inventory(five), false, "error", "0/5 ", " The NVIDIA discovery device bound was exceeded.",
       0},
      {"no driver for the GPU", make_inventory({make_gpu()}), true, "checked", "1/1 ",
       "0 incomparable versions and 1 without an offer. These comparisons cover this channel only. AMD, Intel, "
       "motherboard, RTX 20-series notebook, Studio and beta coverage is not provided by this adapter.",
       4},
      {"one GPU unidentified", make_inventory({make_gpu(), make_gpu("PCI\\X", "2684", "NVIDIA GeForce RTX 4080")}),
       false, "partial", "1/2 ", " " + std::string(kUnidentifiedGpuText), 4},
      {"an uncovered Windows build", make_inventory({make_gpu()}, 19046), false, "error", "0/1 ",
       " This Windows build is not covered by the individual NVIDIA adapter. No compatibility is guessed.", 0},
  };
  for (const Case& c : cases) {
    const std::size_t before = requests();
    // Set anew for each case, so a no-driver answer does not leak into the next one.
    answer_driver_query(c.no_driver ? test::HttpsTestServer::Answer([](const test::LoggedRequest&) {
      nlohmann::json answer = driver_answer();
      answer["Success"] = "0";
      answer.erase("IDS");
      return text(answer.dump());
    })
                                    : test::HttpsTestServer::Answer{});
    const NvidiaLookup lookup = lookup_nvidia_driver(c.inventory, services());
    ASSERT_EQ(lookup.sources.size(), 1u) << c.label;
    EXPECT_EQ(lookup.sources[0].status, c.status) << c.label;
    EXPECT_TRUE(lookup.sources[0].message.starts_with(c.starts)) << c.label << ": " << lookup.sources[0].message;
    EXPECT_TRUE(lookup.sources[0].message.ends_with(c.ends)) << c.label << ": " << lookup.sources[0].message;
    EXPECT_EQ(requests() - before, c.requests) << c.label;
  }
}

TEST_F(NvidiaLookupTest, AppendsTheAudioComponentsAfterTheGpuOffers) {
  model::Device usb = make_gpu("USB\\VAD");
  usb.hardware_ids = {"USB\\VID_0955&PID_9000"};
  usb.device_class = "MEDIA";
  NvidiaLookupServices with_components = services();
  // The returned function keeps its own copy of the id, since it outlives this call. It answers
  // for the USB device alone, so the GPU passing through it adds no offer.
  auto component = [](std::string id) {
    return [id](const model::Device& device, const model::Inventory&) -> std::optional<model::VendorUpdateOffer> {
      if (device.id != "USB\\VAD") return std::nullopt;
      return model::VendorUpdateOffer{.id = id, .vendor = "NVIDIA"};
    };
  };
  with_components.hd_audio_offer = component("hd");
  with_components.virtual_audio_offer = component("vad");
  const NvidiaLookup lookup = lookup_nvidia_driver(make_inventory({make_gpu(), usb}), with_components);
  ASSERT_EQ(lookup.offers.size(), 3u);
  EXPECT_EQ(lookup.offers[1].id, "hd");
  EXPECT_EQ(lookup.offers[2].id, "vad");
  // Two component offers bring only one further source: the virtual audio has its own status, the
  // HD audio has none.
  ASSERT_EQ(lookup.sources.size(), 2u);
  EXPECT_EQ(lookup.sources[1].id, "nvidia-virtual-audio");
  EXPECT_EQ(lookup.sources[1].status, "checked");
  EXPECT_EQ(lookup.sources[1].message, kVirtualAudioSourceMessage);
  // Neither counts in the GPU summary.
  EXPECT_TRUE(lookup.sources[0].message.starts_with("1/1 ")) << lookup.sources[0].message;

  // An uncovered release adds no Virtual Audio status, even with the USB device present.
  const NvidiaLookup uncovered = lookup_nvidia_driver(make_inventory({make_gpu(), usb}, 19046), with_components);
  // The component functions would still answer for the USB device here, so it is the uncovered
  // build that withholds both the offers and the status.
  EXPECT_EQ(uncovered.sources.size(), 1u);
  EXPECT_TRUE(uncovered.offers.empty());
}

TEST_F(NvidiaLookupTest, RecheckConfirmsOnlyAStillDownloadableOffer) {
  const model::Inventory inventory = make_inventory({make_gpu()});
  const std::string id = lookup_nvidia_driver(inventory, services()).offers.at(0).id;
  const std::size_t before = requests();
  EXPECT_EQ(recheck_nvidia_offer(inventory, id, services())->id, id);
  // The recheck repeats the full set of requests instead of relying on the earlier lookup's
  // answers.
  EXPECT_EQ(requests() - before, 4u);

  // The three ids are one character short, ended by a character that is no hexadecimal digit, and
  // given another vendor at unchanged length. They must be refused by their form, which the
  // unchanged request count after the loop confirms.
  for (const std::string& wrong : {id.substr(0, 77), id.substr(0, 77) + "g", "vendor:amd:" + id.substr(11)}) {
    EXPECT_EQ(test::error_of(recheck_nvidia_offer(inventory, wrong, services())), kSelectOfferText) << wrong;
  }
  EXPECT_EQ(requests() - before, 4u);

  answer_driver_query([](const test::LoggedRequest&) {
    nlohmann::json answer = driver_answer();
    // This is the version already installed on the sample GPU, so the driver is still on offer but
    // no longer newer. The download address carries the version too and has to change with it.
    answer["IDS"][0]["downloadInfo"]["Version"] = "560.94";
    answer["IDS"][0]["downloadInfo"]["DownloadURL"] =
        "https://us.download.nvidia.com/Windows/560.94/560.94-desktop-win10-win11-64bit-international-dch-whql.exe";
    return text(answer.dump());
  });
  const auto same = recheck_nvidia_offer(inventory, id, services());
  ASSERT_FALSE(same);
  // The refusal carries the summary of the new run, so the reader learns why the offer went away.
  EXPECT_TRUE(same.error().text.starts_with(std::string(kNoLongerConfirmedText) + "1/1 connected")) << same.error().text;
  EXPECT_NE(same.error().text.find("1 same version"), std::string::npos);
}

TEST(NvidiaDeviceSelectionTest, KeepsTheOfferOrderAndNeedsEveryDevice) {
  const model::Inventory inventory = make_inventory({make_gpu("A"), make_gpu("B")});
  // The reverse of the inventory's order, so a selection that merely filtered the inventory would
  // return A first.
  const std::vector<std::string> ids{"B", "A"};
  const auto selected = select_present_nvidia_devices(ids, inventory);
  ASSERT_TRUE(selected);
  EXPECT_EQ((*selected)[0].id, "B");
  // Ids are compared with regard to case: "a" does not find device "A", and one missing device
  // refuses the whole selection although the other is present.
  const std::vector<std::string> gone{"A", "a"};
  EXPECT_EQ(test::error_of(select_present_nvidia_devices(gone, inventory)), kDeviceGoneText);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
