/*
 * Runs the complete Intel check against a local HTTPS server and examines the status row, offers,
 * updates and package facts it returns. The fixture registers one handler for the catalog path; a
 * test replaces the stored response, passes an inventory to check() and, where it matters, counts
 * requests to see whether the catalog was asked for at all. Handler and test share that response
 * under one mutex. The tests go from a complete offer through the reasons for refusing a catalog,
 * machine, driver or package to the way Ethernet offers, which need no request, join the catalog's
 * outcome.
 */
#include "vendors/intel/intel_updates.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/digest.h"
#include "json/record.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/intel/intel_fixtures.h"

namespace quillet::vendors::intel {
namespace {

using nlohmann::json;
using test::intel::catalog_archive;
using test::intel::catalog_meta;
using test::intel::i225_adapter;
using test::intel::inventory_of;
using test::intel::os_list;
using test::intel::wifi_card;
using test::intel::wifi_configuration;
using test::intel::windows_11_os;

// The count is fixed at one, so this sentence fits inventories with a single matching Ethernet
// adapter.
constexpr std::string_view kEthernetSentence =
    "1 Ethernet device(s) matched the reviewed Windows 11 x64 base INFs in Intel bundle 31.3.";

// Intel's driver-support data host as the local server answers it: an archive
// that a test may replace, or a whole response.
class IntelUpdatesTest : public ::testing::Test {
 protected:
  // The handler looks up response_ when a request arrives, not when it is registered, so a later
  // serve() takes effect without scripting the path again. A test that sets nothing gets the
  // default catalog with one Wi-Fi package.
  void SetUp() override {
    server_.script("/data/en", [this](const test::LoggedRequest&) {
      // The guard is released after the returned copy has been made, so serve() cannot change the
      // response halfway through.
      const std::lock_guard guard(mutex_);
      return response_;
    });
    serve_catalog(json::array({wifi_configuration()}));
  }

  // Replaces the whole response, so a status or header from an earlier case does not carry over
  // into the next one.
  void serve(test::ScriptedResponse response) {
    const std::lock_guard guard(mutex_);
    response_ = std::move(response);
  }

  // The arguments run in the reverse order of catalog_archive. All three are JSON values, so a
  // mix-up would still compile.
  void serve_catalog(const json& configurations, const json& os = os_list(), const json& meta = catalog_meta()) {
    serve(test::ScriptedResponse{.body = catalog_archive(meta, os, configurations)});
  }

  // Each call is a full check. Tests that call it repeatedly rely on a changed catalog being
  // fetched again rather than remembered from the call before.
  IntelCheck check(const model::Inventory& inventory) {
    return evaluate_official_vendor_metadata(inventory, IntelCheckServices{.network = network_, .clock = clock_});
  }

  // The count runs over the whole test and is not reset between checks.
  std::size_t requests() const { return server_.requests().size(); }

  test::HttpsTestServer server_;
  // Built from server_, which therefore has to be declared before it.
  test::TestNetworkPolicy network_{server_};
  // The time stands still, so checked_at can be compared with an exact number.
  base::ManualClock clock_{1'800'000'000};
  std::mutex mutex_;
  test::ScriptedResponse response_{};
};

TEST_F(IntelUpdatesTest, OffersANewerCatalogPackageForAnIntelWifiCard) {
  const model::Device card = wifi_card();
  const model::Inventory inventory = inventory_of({card});
  const IntelCheck result = check(inventory);
  ASSERT_EQ(result.statuses.size(), 1u);
  const model::SourceStatus& row = result.statuses[0];
  EXPECT_EQ(row.id, "intel-official");
  EXPECT_EQ(row.name, "Intel drivers");
  EXPECT_EQ(row.status, "checked");
  // The date is the start of the catalog's Created value, 2026-11-30T08:15:00Z. The five counts
  // sort the matched devices by version status; "without an Intel driver" stands for "missing" and
  // "incomparable" for "unknown".
  EXPECT_EQ(row.message,
            "1 Intel graphics, Wi-Fi and Bluetooth devices matched Intel's Driver & Support Assistant catalog of "
            "2026-11-30: 1 newer, 0 without an Intel driver, 0 same, 0 older, 0 incomparable.");
  EXPECT_EQ(row.checked_at, 1'800'000'000u);
  EXPECT_EQ(server_.requests().at(0).path, "/data/en");

  ASSERT_EQ(result.offers.size(), 1u);
  const model::VendorUpdateOffer& offer = result.offers[0];
  const std::string url = "https://downloadmirror.intel.com/838412/WiFi-23.90.0-Driver64-Win10-Win11.exe";
  // The ID binds the configuration number, address, hash, driver version, machine and device. The
  // hash keeps the catalog's upper case here, while the package facts below hold it in lower case.
  // quillet::json is written in full because the name json means nlohmann's type in this
  // namespace.
  const std::string identity = "[838412,\"" + url + "\",\"AABBCCDDEEFF00112233445566778899AABBCCDD\",\"23.90.0.7\"," +
                               quillet::json::write(inventory.machine) + "," + quillet::json::write(card) + "]";
  EXPECT_EQ(offer.id, "vendor:intel:" + base::sha256_hex(identity));
  EXPECT_EQ(offer.title, "Intel Wireless Wi-Fi Drivers 23.90.0.7");
  EXPECT_EQ(offer.version_status, "newer");
  EXPECT_EQ(offer.channel, "intelDsa");
  EXPECT_EQ(offer.release_date, "2026-10-14");
  EXPECT_EQ(offer.package_url, url);
  // Sizes are shown in decimal megabytes: 112,345,678 / 1,000,000 gives 112.3.
  EXPECT_EQ(offer.size_display, "112.3 MB");
  EXPECT_EQ(offer.hardware_match,
            "Intel's Driver & Support Assistant catalog lists VEN_8086&DEV_51F* for this wireless package, whose "
            "driver version is 23.90.0.7.");
  EXPECT_EQ(offer.os_match, "Intel lists Win11x64 for WiFi-23.90.0-Driver64-Win10-Win11.exe.");
  ASSERT_EQ(offer.caveats.size(), 3u);
  EXPECT_EQ(offer.caveats[1], "Installed Intel driver 23.40.0.4; Intel's package carries 23.90.0.7.");
  EXPECT_TRUE(offer.can_download);
  EXPECT_FALSE(offer.can_install);
  // The facts are keyed by offer ID, and at() throws if the offer has none, which fails the test.
  EXPECT_EQ(result.package_facts.at(offer.id),
            (IntelPackageFacts{.sha1 = "aabbccddeeff00112233445566778899aabbccdd", .size = 112'345'678}));
  ASSERT_EQ(result.updates.size(), 1u);
  // The update shares the offer's ID, so it can be traced back to the offer and its package facts.
  EXPECT_EQ(result.updates[0].id, offer.id);
}

// The adapter does have an Intel hardware ID, yet the kit alone answers for it. The package facts
// stay empty because they describe catalog packages, and the update's size follows from the
// Ethernet channel.
TEST_F(IntelUpdatesTest, AnEthernetAdapterAloneIsLeftToTheKitWithoutACatalogRequest) {
  const IntelCheck result = check(inventory_of({i225_adapter()}));
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(result.statuses[0].status, "checked");
  EXPECT_EQ(result.statuses[0].message, kEthernetSentence);
  ASSERT_EQ(result.offers.size(), 1u);
  EXPECT_EQ(result.offers[0].channel, "intelEthernet");
  EXPECT_TRUE(result.package_facts.empty());
  ASSERT_EQ(result.updates.size(), 1u);
  EXPECT_EQ(result.updates[0].size_bytes, 40'693'420u);
}

TEST_F(IntelUpdatesTest, OnlyAnIntelHardwareIdCallsForTheCatalog) {
  model::Device compatible_only = wifi_card();
  // The Intel ID is moved to the compatible IDs, which do not call for the catalog on their own.
  compatible_only.hardware_ids = {"PCI\\VEN_1234&DEV_0001"};
  compatible_only.compatible_ids = {"PCI\\VEN_8086&DEV_51F0"};
  const IntelCheck none = check(inventory_of({compatible_only}));
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(none.statuses[0].status, "notApplicable");
  EXPECT_EQ(none.statuses[0].message, "No supported Intel device was found.");

  // An inventory without devices gets the same "notApplicable" answer as one without Intel
  // hardware, not an error.
  const IntelCheck empty = check(inventory_of({}));
  EXPECT_EQ(empty.statuses[0].status, "notApplicable");
  EXPECT_EQ(empty.statuses[0].message, "No supported Intel device was found.");
  EXPECT_EQ(requests(), 0u);

  model::Device lower = wifi_card();
  lower.hardware_ids = {"pci\\ven_8086&dev_51f0"};
  const IntelCheck asked = check(inventory_of({lower}));
  // One request in total: the two checks before made none, and the lower-case ID is recognised as
  // Intel's.
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(asked.offers.size(), 1u);
}

TEST_F(IntelUpdatesTest, RefusesACatalogOutsideItsResponseAndFormatRules) {
  // Keeps the valid default configuration, so a refusal can be traced to the metadata or the OS
  // list alone.
  const auto archive = [](const json& meta, const json& os) {
    return catalog_archive(meta, os, json::array({wifi_configuration()}));
  };
  json data_version = catalog_meta();
  data_version["DataVersion"] = "1.1";
  json environment = catalog_meta();
  environment["SourceEnvironment"] = "Test";
  json short_created = catalog_meta();
  // Nine characters, one short of a full date.
  short_created["Created"] = "2026-11-3";
  json split_created = catalog_meta();
  // The last character takes two bytes in UTF-8, so the text has eleven bytes and a cut after ten
  // would leave half a character. A plain length check would let it pass.
  split_created["Created"] = "2026-11-3\u00e9";
  json server = windows_11_os();
  server["IsServer"] = true;
  json no_build_min = windows_11_os();
  // A missing lower bound makes the entry unusable; it is not read as 0.
  no_build_min.erase("BuildMin");
  json second = windows_11_os();
  // Differs from the first entry in its ID alone, so both cover build 22631. The check refuses the
  // ambiguity instead of taking the first.
  second["DsaId"] = "Win11x64b";
  struct Case {
    const char* what;
    test::ScriptedResponse response;
    std::string message;
  };
  // The cases follow the order of the message groups: status and headers, body size, metadata, OS
  // list, configurations. The first three carry a valid archive, so the status or the header must
  // be the cause. A Windows release that no entry covers and one that two entries cover give the
  // same message.
  const std::vector<Case> cases = {
      {"status 500",
       {.status = 500, .body = archive(catalog_meta(), os_list())},
       "Intel's driver catalog is unavailable or exceeds its supported size."},
      {"gzip",
       {.headers = {{"Content-Encoding", "gzip"}}, .body = archive(catalog_meta(), os_list())},
       "Intel's driver catalog is unavailable or exceeds its supported size."},
      // A whole catalog answers 200 without a range: a part of one is no catalog.
      {"a byte range",
       {.headers = {{"Content-Range", "bytes 0-9/10"}}, .body = archive(catalog_meta(), os_list())},
       "Intel's driver catalog is unavailable or exceeds its supported size."},
      {"an empty body", {.body = ""}, "Intel's driver catalog exceeds its supported size."},
      {"one byte over 4 MiB",
       {.body = std::string(1'024, 'x') + "x", .repeat = 4'096, .chunked = true},
       "Intel's driver catalog exceeds its supported size."},
      {"an unsupported data version",
       {.body = archive(data_version, os_list())},
       "Intel's driver catalog has an unsupported format"},
      {"a test environment",
       {.body = archive(environment, os_list())},
       "Intel's driver catalog has an unsupported format"},
      {"a short creation time",
       {.body = archive(short_created, os_list())},
       "Intel catalog metadata lacks its creation time"},
      {"a creation time split inside a character",
       {.body = archive(split_created, os_list())},
       "Intel catalog metadata lacks its creation time"},
      {"no OS entries",
       {.body = archive(catalog_meta(), os_list({}))},
       "Intel's catalog does not list this Windows release."},
      {"a server entry only",
       {.body = archive(catalog_meta(), os_list({server}))},
       "Intel's catalog does not list this Windows release."},
      {"an entry without BuildMin",
       {.body = archive(catalog_meta(), os_list({no_build_min}))},
       "Intel's catalog does not list this Windows release."},
      {"two entries covering the build",
       {.body = archive(catalog_meta(), os_list({windows_11_os(), second}))},
       "Intel's catalog does not list this Windows release."},
      {"a bad OS list", {.body = archive(catalog_meta(), json::object())}, "Invalid Intel operating system list"},
      {"no configurations",
       {.body = catalog_archive(catalog_meta(), os_list(), json::array())},
       "Intel's driver catalog exceeds its supported limits"},
      {"a bad configuration",
       {.body = catalog_archive(catalog_meta(), os_list(), json::array({json::object({{"Id", -1}})}))},
       "Invalid Intel software configurations"},
  };
  for (const Case& c : cases) {
    serve(c.response);
    // The Wi-Fi card is needed here: an inventory with an Ethernet adapter alone would send no
    // request and miss the response.
    const IntelCheck result = check(inventory_of({wifi_card()}));
    EXPECT_EQ(result.statuses[0].status, "error") << c.what;
    EXPECT_EQ(result.statuses[0].message, c.message) << c.what;
    EXPECT_TRUE(result.offers.empty()) << c.what;
  }
  // A catalog of exactly 4 MiB and an explicit identity encoding pass the response rules.
  serve({.headers = {{"Content-Encoding", "identity"}}, .body = std::string(1'024, 'x'), .repeat = 4'096});
  // 1,024 bytes repeated 4,096 times make 4,194,304, exactly 4 MiB. The body is no zip archive and
  // still cannot give a catalog, so the test just rules out the size message.
  EXPECT_NE(check(inventory_of({wifi_card()})).statuses[0].message,
            "Intel's driver catalog exceeds its supported size.");
}

TEST_F(IntelUpdatesTest, TheMachineMustRunSixtyFourBitClientWindowsWithinAnEntrysBuilds) {
  json bounded = windows_11_os();
  // Both bounds equal the machine's build, which shows that the range includes its two ends.
  bounded["BuildMin"] = 22631;
  bounded["BuildMax"] = 22631;
  serve_catalog(json::array({wifi_configuration()}), os_list({bounded}));
  EXPECT_EQ(check(inventory_of({wifi_card()})).offers.size(), 1u);
  for (const auto& [os, architecture] : std::vector<std::pair<std::string, std::string>>{
           {"Microsoft Windows Server 2025", "x64"}, {"Windows 11 Pro", "arm64"}, {"Linux", "x64"}}) {
    // The build stays at 22631 and inside the served range, so the name or the architecture alone
    // causes the refusal.
    model::Inventory inventory = inventory_of({wifi_card()});
    inventory.machine.os = os;
    inventory.machine.architecture = architecture;
    EXPECT_EQ(check(inventory).statuses[0].message, "Intel's catalog does not list this Windows release.") << os;
  }
}

TEST_F(IntelUpdatesTest, TheInstalledDriverDecidesTheStatusOfACatalogOffer) {
  struct Case {
    const char* what;
    std::optional<std::string> provider;
    std::optional<std::string> version;
    std::uint32_t problem_code;
    std::string device_class;
    std::optional<std::string> status;
  };
  const std::vector<Case> cases = {
      {"Windows' own driver", "Microsoft", "1.0.0.0", 0, "Net", "missing"},
      {"the same version written with a leading zero", "Intel Corporation", "23.90.0.07", 0, "Net", "same"},
      {"a later driver", "Intel", "23.99.0.0", 0, "Net", "older"},
      {"two version parts", "Intel", "23.40", 0, "Net", "unknown"},
      {"no driver whatever the class", std::nullopt, std::nullopt, 28, "Other", "missing"},
      {"a lower-case provider", "intel", "23.40.0.4", 0, "Net", std::nullopt},
      {"no provider with a driver", std::nullopt, "23.40.0.4", 0, "Net", std::nullopt},
      {"no driver with a provider", "Intel", std::nullopt, 28, "Net", std::nullopt},
      {"another class", "Intel", "23.40.0.4", 0, "Bluetooth", std::nullopt},
  };
  for (const Case& c : cases) {
    model::Device card = wifi_card();
    card.provider = c.provider;
    card.driver_version = c.version;
    card.problem_code = c.problem_code;
    card.device_class = c.device_class;
    const IntelCheck result = check(inventory_of({card}));
    // ASSERT rather than EXPECT, because the lines below read offers[0].
    ASSERT_EQ(result.offers.size(), c.status ? 1u : 0u) << c.what;
    if (!c.status) continue;
    EXPECT_EQ(result.offers[0].version_status, *c.status) << c.what;
    // Of the statuses in this table, "missing" alone becomes an update. The "same", "older" and
    // "unknown" offers are still reported as offers.
    EXPECT_EQ(result.updates.size(), *c.status == "missing" ? 1u : 0u) << c.what;
    if (*c.status == "missing") {
      EXPECT_EQ(result.offers[0].caveats[1],
                "No Intel driver is installed for this device (no driver, or Windows' own driver).");
    }
    if (*c.status == "unknown") {
      // The installed version is quoted as found, "23.40", although it could not be parsed.
      EXPECT_EQ(result.offers[0].caveats[1], "Installed Intel driver 23.40; Intel's package carries 23.90.0.7.");
      EXPECT_TRUE(result.statuses[0].message.ends_with("0 older, 1 incomparable.")) << result.statuses[0].message;
    }
  }
}

TEST_F(IntelUpdatesTest, EqualVersionsFromDifferentPackagesLeaveTheDeviceWithANote) {
  const json first = wifi_configuration(838412, "23.90.0.7", "WiFi-A.exe");
  const json same_address = wifi_configuration(838412, "23.90.0.7", "WiFi-A.exe");
  const json other_address = wifi_configuration(838413, "23.90.0.7", "WiFi-B.exe");
  const json higher = wifi_configuration(838414, "23.100.0.1", "WiFi-C.exe");

  // Two entries with the same address and version describe one package, so they count as a repeat
  // and not as a tie.
  serve_catalog(json::array({first, same_address}));
  IntelCheck result = check(inventory_of({wifi_card()}));
  ASSERT_EQ(result.offers.size(), 1u);
  EXPECT_TRUE(result.offers[0].package_url.ends_with("/838412/WiFi-A.exe"));

  serve_catalog(json::array({first, other_address}));
  result = check(inventory_of({wifi_card()}));
  EXPECT_TRUE(result.offers.empty());
  // A tie leaves the device out of the matched count, which is 0 here, and the note names the
  // device.
  EXPECT_EQ(result.statuses[0].message,
            "0 Intel graphics, Wi-Fi and Bluetooth devices matched Intel's Driver & Support Assistant catalog of "
            "2026-11-30: 0 newer, 0 without an Intel driver, 0 same, 0 older, 0 incomparable. 1 device(s) skipped: "
            "Intel lists more than one package with the same driver version for Intel(R) Wi-Fi 6E AX211 160MHz.");

  // The tie remains in the catalog but lies below the highest version, so it no longer matters.
  serve_catalog(json::array({first, other_address, higher}));
  result = check(inventory_of({wifi_card()}));
  ASSERT_EQ(result.offers.size(), 1u);
  EXPECT_EQ(result.offers[0].available_version, "23.100.0.1");
}

TEST_F(IntelUpdatesTest, ConfigurationsOutsideTheGeneralReleaseRulesAreNeverOffered) {
  // Each case gets its own copy of the valid configuration, so one change cannot leak into the
  // next.
  const auto changed = [](const std::function<void(json&)>& change) {
    json configuration = wifi_configuration();
    change(configuration);
    return configuration;
  };
  // Each entry breaks one rule. A missing IsBeta is not read as false. Two files for the same OS
  // are refused even when they are identical, unlike two identical configurations. The version
  // that must have four parts is the component's. Detection values must be in upper case, although
  // device IDs may be in lower case.
  const std::vector<std::pair<const char*, json>> cases = {
      {"IsBeta missing", changed([](json& c) { c.erase("IsBeta"); })},
      {"a board list", changed([](json& c) { c["BoardNumbers"] = {"K123"}; })},
      {"a page elsewhere",
       changed([](json& c) { c["Url"] = "https://www.intel.com/content/www/us/en/support/x.html"; })},
      {"a page path with ..",
       changed([](json& c) { c["Url"] = "https://www.intel.com/content/www/us/en/download/../x"; })},
      {"a file of another configuration",
       changed([](json& c) { c["Files"][0]["Url"] = "https://downloadmirror.intel.com/1/WiFi.exe"; })},
      {"a zip file",
       changed([](json& c) { c["Files"][0]["Url"] = "https://downloadmirror.intel.com/838412/WiFi.zip"; })},
      {"a short hash", changed([](json& c) { c["Files"][0]["Hash"] = "AABB"; })},
      {"an empty file", changed([](json& c) { c["Files"][0]["Size"] = 0; })},
      {"a file for another OS", changed([](json& c) { c["Files"][0]["OperatingSystems"] = {"Win10x64"}; })},
      {"two files for this OS", changed([](json& c) { c["Files"].push_back(c["Files"][0]); })},
      {"a version mask", changed([](json& c) { c["Components"][0]["VersionComparisonMask"] = "1.1.0.0"; })},
      {"another detection type", changed([](json& c) { c["Components"][0]["DetectionType"] = "Registry"; })},
      {"an override for another OS",
       changed([](json& c) { c["Components"][0]["OperatingSystemOverrides"] = {"Win10x64"}; })},
      {"a lower-case detection value",
       changed([](json& c) { c["Components"][0]["DetectionValues"] = {"ven_8086&dev_51f0"}; })},
      {"a three-part version", changed([](json& c) { c["Components"][0]["Version"] = "23.90.0"; })},
  };
  for (const auto& [what, configuration] : cases) {
    serve_catalog(json::array({configuration}));
    // The check asks for the absence of offers and leaves the status and its message open.
    EXPECT_TRUE(check(inventory_of({wifi_card()})).offers.empty()) << what;
  }
}

TEST_F(IntelUpdatesTest, UnusableOfferTextsLeaveANoteButStillCountTheDevice) {
  json configuration = wifi_configuration();
  // Month and day lack their leading zeros, so the text does not have the form of the default
  // 2026-10-14.
  configuration["DisplayReleaseDate"] = "2025-6-1";
  serve_catalog(json::array({configuration}));
  const IntelCheck result = check(inventory_of({wifi_card()}));
  EXPECT_TRUE(result.offers.empty());
  // The device counts as matched although no status counter rises: 1 matched against five zeros.
  // The five counts therefore need not add up to the first number.
  EXPECT_EQ(result.statuses[0].message,
            "1 Intel graphics, Wi-Fi and Bluetooth devices matched Intel's Driver & Support Assistant catalog of "
            "2026-11-30: 0 newer, 0 without an Intel driver, 0 same, 0 older, 0 incomparable. 1 device(s) skipped: "
            "Intel lists an unsupported name, date or version for package 838412.");
}

TEST_F(IntelUpdatesTest, EthernetOffersJoinTheCatalogOutcome) {
  // The catalog fails while the Ethernet review succeeds, so the status is "partial". The same
  // failure with the Wi-Fi card alone is an "error". The message puts the catalog's sentence first
  // and the Ethernet sentence after it.
  serve({.status = 503});
  const IntelCheck partial = check(inventory_of({i225_adapter(), wifi_card()}));
  EXPECT_EQ(partial.statuses[0].status, "partial");
  EXPECT_EQ(partial.statuses[0].message,
            "Intel's driver catalog is unavailable or exceeds its supported size. " + std::string(kEthernetSentence));

  serve_catalog(json::array({wifi_configuration()}));
  const IntelCheck both = check(inventory_of({i225_adapter(), wifi_card()}));
  EXPECT_EQ(both.statuses[0].status, "checked");
  ASSERT_EQ(both.offers.size(), 2u);
  // Catalog offers come first even though the Ethernet adapter comes first in the inventory.
  EXPECT_EQ(both.offers[0].channel, "intelDsa");
  EXPECT_EQ(both.offers[1].channel, "intelEthernet");
  EXPECT_TRUE(both.statuses[0].message.ends_with(". " + std::string(kEthernetSentence)));

  // An adapter whose record cannot be written fails the Ethernet review: the
  // check is an error, yet the catalog offers it built are still answered.
  model::Device broken = i225_adapter();
  // The IDs are unchanged, so the adapter still matches its row; the review fails when the device
  // record is written into the offer's ID.
  broken.name = "\xFF";
  const IntelCheck failed = check(inventory_of({broken, wifi_card()}));
  EXPECT_EQ(failed.statuses[0].status, "error");
  ASSERT_EQ(failed.offers.size(), 1u);
  EXPECT_EQ(failed.offers[0].channel, "intelDsa");
}

TEST_F(IntelUpdatesTest, TooManyDevicesEndTheCheckBeforeAnyRequest) {
  // Each of the 20,001 devices would call for the catalog, so a request count of zero shows that
  // the bound is checked before anything is fetched.
  std::vector<model::Device> devices(20'001, wifi_card());
  const IntelCheck result = check(inventory_of(std::move(devices)));
  EXPECT_EQ(result.statuses[0].status, "error");
  EXPECT_EQ(result.statuses[0].message, "The Intel discovery device bound was exceeded.");
  EXPECT_EQ(requests(), 0u);
}

}  // namespace
}  // namespace quillet::vendors::intel
