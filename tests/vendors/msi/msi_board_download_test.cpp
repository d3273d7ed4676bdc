// The Micro-Star board source end to end against the local HTTPS server: the
// range reads of the archive's metadata, the board source's offers, and the
// download library (review, download, listing, removal) over a generated LAN
// archive whose base INF is listed in a catalog signed by the test authority.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/msi/msi_archive_fixture.h"
#include "vendors/msi/msi_archive_transfer.h"
#include "vendors/msi/msi_board_fixture.h"
#include "vendors/msi/msi_board_source.h"
#include "vendors/msi/msi_download_operations.h"
#include "vendors/msi/msi_downloads.h"

namespace quillet::vendors::msi {
namespace {

namespace fs = std::filesystem;

using test::msi::ArchiveServer;
using test::msi::board_inventory;
using test::msi::kCatalogMember;
using test::msi::kInfMember;
using test::msi::kLanDeviceId;
using test::msi::kLanInf;
using test::msi::kLanUrl;
using test::msi::kNow;
using test::msi::lan_archive;
using test::msi::lan_device;

TEST_F(MsiBoardTest, ReadsTheDirectoryAndMembersThroughPinnedRanges) {
  const auto metadata = fetch_msi_zip_metadata(kLanUrl, network_);
  ASSERT_TRUE(metadata) << metadata.error().text;
  EXPECT_EQ(metadata->etag, "\"lan-1\"");
  EXPECT_EQ(metadata->total_size, lan_archive().size());
  ASSERT_EQ(metadata->entries.size(), 3u);
  const auto inf = read_remote_zip_member(*metadata, metadata->entries[1]);
  ASSERT_TRUE(inf) << inf.error().text;
  EXPECT_EQ(*inf, kLanInf);

  const auto requests = server_.requests();
  // The tail, the directory, then the member's local header and its data.
  ASSERT_EQ(requests.size(), 4u);
  const auto header = [](const test::LoggedRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
      if (key == name) return value;
    return std::string();
  };
  EXPECT_EQ(header(requests[0], "range"), "bytes=-65557");
  EXPECT_EQ(header(requests[0], "if-match"), "");
  EXPECT_EQ(header(requests[0], "cache-control"), "no-cache");
  EXPECT_EQ(requests[0].accept_encoding, "identity");
  EXPECT_EQ(requests[0].user_agent, "Quillet Driver/0.1 official driver metadata");
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(header(requests[i], "range").starts_with("bytes="));
    EXPECT_EQ(header(requests[i], "if-match"), "\"lan-1\"");
  }
}

TEST_F(MsiBoardTest, OnlyTheOfficialHostsPathsAndOneRedirectToTheMirrorAreFollowed) {
  struct Case {
    std::string_view address;
    std::string_view text;
  };
  for (const Case& c : {Case{"not a url", "Invalid MSI URL"},
                        Case{"http://download.msi.com/dvr_exe/mb/realtek_pcielan_w11.zip",
                             "MSI URL is outside the official package policy"},
                        Case{"https://download.msi.com:8443/dvr_exe/mb/realtek_pcielan_w11.zip",
                             "MSI URL is outside the official package policy"},
                        Case{"https://user@download.msi.com/dvr_exe/mb/realtek_pcielan_w11.zip",
                             "MSI URL is outside the official package policy"},
                        Case{"https://download.msi.com/dvr_exe/mb/realtek_pcielan_w11.zip?x=1",
                             "MSI URL is outside the official package policy"},
                        Case{"https://download.msi.com/dvr_exe/mb/Realtek_pcielan_w11.zip",
                             "MSI URL is outside the official package policy"},
                        Case{"https://example.com/dvr_exe/mb/realtek_pcielan_w11.zip",
                             "MSI URL is outside the official package policy"}}) {
    const auto url = check_msi_package_url(c.address);
    ASSERT_FALSE(url) << c.address;
    EXPECT_EQ(url.error().text, c.text) << c.address;
  }
  EXPECT_TRUE(check_msi_package_url("https://download-2.msi.com:443/dvr_exe/mb/realtek_audio_R.zip"));

  struct Redirect {
    int status;
    std::string_view location;
    std::string_view text;
  };
  for (const Redirect& r :
       {Redirect{302, "https://download-2.msi.com/dvr_exe/mb/realtek_pcielan_w11.zip", ""},
        Redirect{307, "https://download-2.msi.com/dvr_exe/mb/realtek_pcielan_w11.zip", ""},
        Redirect{302, "https://download-2.msi.com/dvr_exe/mb/realtek_audio_R.zip", "Unexpected MSI package redirect"},
        Redirect{302, "https://example.com/dvr_exe/mb/realtek_pcielan_w11.zip",
                 "MSI URL is outside the official package policy"},
        Redirect{302, "/dvr_exe/mb/realtek_pcielan_w11.zip", "Invalid MSI URL"},
        Redirect{302, "", "MSI redirect omitted target"},
        Redirect{301, "https://download-2.msi.com/dvr_exe/mb/realtek_pcielan_w11.zip",
                 "MSI byte-range metadata is unavailable"}}) {
    // The official host redirects once; the mirror would redirect again, which is never followed.
    archive_.change([&r](test::ScriptedResponse& response, const test::LoggedRequest& request) {
      if (request.host.starts_with("download.msi.com") || request.host.starts_with("download-2.msi.com")) {
        if (!request.host.starts_with("download-2") || r.status == 301) {
          response = {.status = r.status, .headers = {}, .body = "moved"};
          if (!r.location.empty()) response.headers.emplace_back("Location", std::string(r.location));
        }
      }
    });
    const auto metadata = fetch_msi_zip_metadata(kLanUrl, network_);
    if (r.text.empty()) {
      ASSERT_TRUE(metadata) << metadata.error().text;
      EXPECT_EQ(metadata->client.url.host, "download-2.msi.com");
    } else {
      ASSERT_FALSE(metadata) << r.status << " " << r.location;
      EXPECT_EQ(metadata.error().text, r.text) << r.location;
    }
  }
  // A redirect answering the mirror itself is not the official host's.
  archive_.change([](test::ScriptedResponse& response, const test::LoggedRequest&) {
    response = {.status = 302,
                .headers = {{"Location", "https://download-2.msi.com/dvr_exe/mb/realtek_pcielan_w11.zip"}},
                .body = "moved"};
  });
  const auto from_mirror =
      fetch_msi_zip_metadata("https://download-2.msi.com/dvr_exe/mb/realtek_pcielan_w11.zip", network_);
  ASSERT_FALSE(from_mirror);
  EXPECT_EQ(from_mirror.error().text, "Unexpected MSI package redirect");
}

TEST_F(MsiBoardTest, AnswersThatAreNotTheArchivesRangesAreRefused) {
  struct Case {
    std::string_view what;
    std::function<void(test::ScriptedResponse&, const test::LoggedRequest&)> change;
    std::string_view text;
  };
  const std::vector<Case> cases{
      {"range ignored", [](auto& r, auto&) { r.status = 200; }, "MSI byte-range metadata is unavailable"},
      {"gzip", [](auto& r, auto&) { r.headers.emplace_back("Content-Encoding", "gzip"); },
       "MSI byte-range metadata is unavailable"},
      {"weak tag",
       [](auto& r, auto&) {
         r.headers = {{"ETag", "W/\"lan-1\""}};
       },
       "MSI archive changed during metadata retrieval"},
      {"no tag", [](auto& r, auto&) { r.headers.clear(); }, "MSI omitted the archive revision"},
      {"short body", [](auto& r, auto&) { r.close_after = 10; }, "Cannot read MSI metadata"},
  };
  for (const Case& c : cases) {
    archive_.change(c.change);
    const auto metadata = fetch_msi_zip_metadata(kLanUrl, network_);
    ASSERT_FALSE(metadata) << c.what;
    EXPECT_EQ(metadata.error().text, c.text) << c.what;
  }
  // Replaced between the tail and the directory: the bound read is refused, never mixed.
  archive_.change({});
  archive_.replace_after(1, "\"lan-2\"");
  const auto replaced = fetch_msi_zip_metadata(kLanUrl, network_);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text, "MSI byte-range metadata is unavailable");
}

// A response held in memory, for the head rules of a range answer.
class HeldResponse final : public downloads::OfficialResponse {
 public:
  HeldResponse(std::vector<std::pair<std::string, std::string>> headers, std::string body, int status = 206)
      : body_(std::move(body)) {
    head_.status = status;
    head_.headers = std::move(headers);
  }
  const platform::HttpsResponseHead& head() const override { return head_; }
  Result<std::size_t> read(std::span<std::byte> into) override {
    const std::size_t count = std::min(into.size(), body_.size() - taken_);
    std::memcpy(into.data(), body_.data() + taken_, count);
    taken_ += count;
    return count;
  }

 private:
  platform::HttpsResponseHead head_{};
  std::string body_;
  std::size_t taken_ = 0;
};

TEST(MsiPartialContent, ContentRangeAndLengthRules) {
  struct Case {
    std::string_view range;
    std::string_view length;
    std::string_view body;
    std::string_view text;
  };
  for (const Case& c : {Case{"bytes 0-3/10", "4", "abcd", ""}, Case{"", "4", "abcd", "Missing MSI Content-Range"},
                        Case{"items 0-3/10", "4", "abcd", "Invalid MSI Content-Range"},
                        Case{"bytes 0-3", "4", "abcd", "Invalid MSI Content-Range"},
                        Case{"bytes 0-x/10", "4", "abcd", "Invalid MSI byte range"},
                        Case{"bytes 4-3/10", "4", "abcd", "MSI byte range exceeds archive limits"},
                        Case{"bytes 0-9/10", "10", "abcd", "Unsupported MSI range length"},
                        Case{"bytes 0-3/10", "5", "abcd", "Unsupported MSI range length"},
                        Case{"bytes 0-3/268435457", "4", "abcd", "MSI byte range exceeds archive limits"}}) {
    std::vector<std::pair<std::string, std::string>> headers{{"ETag", "\"t\""},
                                                             {"Content-Length", std::string(c.length)}};
    if (!c.range.empty()) headers.emplace_back("Content-Range", std::string(c.range));
    HeldResponse response(headers, std::string(c.body));
    const auto content = parse_partial_content(response, std::nullopt, std::nullopt, 8);
    if (c.text.empty()) {
      ASSERT_TRUE(content) << content.error().text;
      EXPECT_EQ(content->body, "abcd");
    } else {
      ASSERT_FALSE(content) << c.range;
      EXPECT_EQ(content.error().text, c.text) << c.range;
    }
  }
  HeldResponse other_range({{"ETag", "\"t\""}, {"Content-Length", "4"}, {"Content-Range", "bytes 0-3/10"}}, "abcd");
  const auto moved = parse_partial_content(other_range, MsiExpectedRange{1, 4, 10}, "\"t\"", 8);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text, "MSI archive changed during metadata retrieval");
}

TEST_F(MsiBoardTest, TheBoardSourceOffersTheAuthenticatedArchiveForAnOlderRealtekDriver) {
  const MsiSourceResult result = check_msi_realtek_source(board_inventory(), MsiSourceServices{network_, clock_});
  ASSERT_EQ(result.statuses.size(), 1u);
  EXPECT_EQ(result.statuses[0].id, "msi-realtek-official-lan");
  EXPECT_EQ(result.statuses[0].status, "checked") << result.statuses[0].message;
  EXPECT_EQ(result.statuses[0].checked_at, kNow);
  ASSERT_EQ(result.packages.size(), 1u);
  const MsiOfferPackage& offer = result.packages[0];
  EXPECT_EQ(offer.id, offer_id());
  EXPECT_EQ(offer.archive_etag, "\"lan-1\"");
  EXPECT_EQ(offer.archive_size, lan_archive().size());
  EXPECT_EQ(offer.inf_name, "rt640x64.inf");
  EXPECT_EQ(offer.inf_archive_path, kInfMember);
  EXPECT_EQ(offer.catalog_archive_path, kCatalogMember);
  EXPECT_EQ(offer.catalog_signer, "Microsoft Windows Hardware Compatibility Publisher");
  EXPECT_EQ(offer.version, "10.68.507.2024");
  EXPECT_EQ(offer.driver_date, "2024-05-07");
  EXPECT_EQ(offer.device_ids, std::vector<std::string>{std::string(kLanDeviceId)});
  EXPECT_EQ(result.version_checked_ids, std::vector<std::string>{std::string(kLanDeviceId)});
  ASSERT_EQ(result.offers.size(), 1u);
  EXPECT_EQ(result.offers[0].source, "msi-realtek-official");
  EXPECT_TRUE(result.offers[0].can_download);
  EXPECT_FALSE(result.offers[0].can_install);

  std::string receipt;
  serialize_msi_offer_package_receipt(offer, receipt);
  EXPECT_TRUE(receipt.starts_with("{\"id\":\"msi-realtek:lan:"));
  EXPECT_TRUE(receipt.ends_with(",\"manufacturerReplacement\":false,\"usesCompatibleId\":false}"));

  // Another board is not checked at all; a failing archive becomes the row's error.
  model::Inventory other = board_inventory();
  other.machine.baseboard_product = "PRO B650M-A";
  const MsiSourceResult unsupported = check_msi_realtek_source(other, MsiSourceServices{network_, clock_});
  ASSERT_EQ(unsupported.statuses.size(), 1u);
  EXPECT_EQ(unsupported.statuses[0].status, "unsupported");
  archive_.change([](test::ScriptedResponse& response, const test::LoggedRequest&) { response.status = 200; });
  const MsiSourceResult failed = check_msi_realtek_source(board_inventory(), MsiSourceServices{network_, clock_});
  ASSERT_EQ(failed.statuses.size(), 1u);
  EXPECT_EQ(failed.statuses[0].status, "error");
  EXPECT_EQ(failed.statuses[0].message, "MSI byte-range metadata is unavailable");
  EXPECT_TRUE(failed.offers.empty());
}

TEST(MsiDeviceMatch, DecidesEachDeviceByItsDriverAndIdentity) {
  const MsiBoardPackage& lan = msi_board_package_table()[0];
  const MsiBoardPackage& audio = msi_board_package_table()[1];
  const MsiInfSummary lan_inf{
      .version = "10.68.507.2024",
      .driver_date = "2024-05-07",
      .catalog_name = "rt640x64.cat",
      .driver_class = "Net",
      .hardware_ids = {"PCI\\VEN_10EC&DEV_8125&REV_05", "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462"}};
  struct Case {
    std::string_view what;
    std::function<void(model::Device&)> change;
    bool offered;
    bool version_checked;
    bool compatible;
  };
  const std::vector<Case> cases{
      {"older Realtek driver", [](model::Device&) {}, true, true, false},
      {"same version", [](model::Device& d) { d.driver_version = "10.68.507.2024"; }, false, true, false},
      {"newer version", [](model::Device& d) { d.driver_version = "10.68.507.2025"; }, false, true, false},
      {"missing driver",
       [](model::Device& d) {
         d.problem_code = 28;
         d.driver_version.reset();
         d.provider.reset();
       },
       true, false, false},
      {"another provider", [](model::Device& d) { d.provider = "Contoso"; }, false, false, false},
      {"another board", [](model::Device& d) { d.hardware_ids = {"PCI\\VEN_10EC&DEV_8125&SUBSYS_7C561462"}; }, false,
       false, false},
      {"absent", [](model::Device& d) { d.present = false; }, false, false, false},
      {"through the revision",
       [](model::Device& d) { d.hardware_ids = {"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05"}; }, true, true, true},
  };
  for (const Case& c : cases) {
    model::Device device = lan_device();
    device.hardware_ids = {"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05", "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462"};
    c.change(device);
    const std::vector<model::Device> devices{device};
    const auto match = match_msi_package_devices(devices, lan, lan_inf);
    ASSERT_TRUE(match) << c.what;
    EXPECT_EQ(match->offered_ids.size(), c.offered ? 1u : 0u) << c.what;
    EXPECT_EQ(match->version_checked_ids.size(), c.version_checked ? 1u : 0u) << c.what;
    EXPECT_EQ(match->uses_compatible_id, c.compatible) << c.what;
  }

  const model::Device generic_audio{.id = "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897&SUBSYS_14629E28\\4&1",
                                    .name = "High Definition Audio Device",
                                    .device_class = "MEDIA",
                                    .hardware_ids = {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897&SUBSYS_14629E28&REV_1000"},
                                    .driver_version = "10.0.22621.1",
                                    .provider = "Microsoft",
                                    .inf = "hdaudio.inf"};
  const MsiInfSummary audio_inf{.version = "6.0.9600.1",
                                .driver_class = "MEDIA",
                                .hardware_ids = {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897&SUBSYS_14629E28"}};
  // The INF names the board's model without the revision, which the device's ID carries.
  const auto none = match_msi_package_devices(std::vector{generic_audio}, audio, audio_inf);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->offered_ids.empty());
  model::Device audio_device = generic_audio;
  audio_device.hardware_ids.push_back("HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897&SUBSYS_14629E28");
  const auto replacement = match_msi_package_devices(std::vector{audio_device}, audio, audio_inf);
  ASSERT_TRUE(replacement);
  EXPECT_EQ(replacement->offered_ids.size(), 1u);
  EXPECT_TRUE(replacement->manufacturer_replacement);

  const MsiInfSummary broken{.version = "1.2.3", .driver_class = "Net"};
  const auto invalid = match_msi_package_devices(std::vector{lan_device()}, lan, broken);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text, "Invalid MSI driver version");
}

TEST_F(MsiBoardTest, DownloadsListsAndRemovesAReviewedArchive) {
  const auto receipt = download();
  ASSERT_TRUE(receipt) << receipt.error().text;
  EXPECT_EQ(receipt->offer_id, offer_id());
  EXPECT_EQ(receipt->sha256, base::sha256_hex(lan_archive()));
  EXPECT_EQ(receipt->size_bytes, lan_archive().size());
  EXPECT_FALSE(receipt->can_install);
  EXPECT_EQ(last_progress_, std::make_pair(std::uint64_t{lan_archive().size()}, std::uint64_t{lan_archive().size()}));
  EXPECT_EQ(library_names(),
            (std::set<std::string>{".msi-download.lock", receipt->file_name, receipt->file_name + ".receipt.json"}));
  EXPECT_EQ(test::read_file(library() / receipt->file_name), lan_archive());

  clock_.advance(std::chrono::seconds(5));
  const auto second = download();
  ASSERT_TRUE(second) << second.error().text;
  auto listing = verify_msi_download_receipts(library());
  ASSERT_TRUE(listing) << listing.error().text;
  ASSERT_EQ(listing->size(), 2u);
  EXPECT_EQ((*listing)[0].receipt.file_name, second->file_name);
  EXPECT_TRUE((*listing)[0].integrity_verified);
  EXPECT_EQ((*listing)[0].message, kMsiVerifiedMessage);

  // A changed archive and a receipt that no longer reads are listed as unverified, and both can be removed.
  test::write_file(library() / second->file_name, lan_archive().substr(1));
  const std::string broken = "0f8fad5b-d9cb-469f-a165-70867728950e.zip";
  test::write_file(library() / (broken + ".receipt.json"), std::string(16'385, ' '));
  listing = verify_msi_download_receipts(library());
  ASSERT_TRUE(listing) << listing.error().text;
  ASSERT_EQ(listing->size(), 3u);
  for (const MsiReceiptCheck& check : *listing) {
    if (check.receipt.file_name == second->file_name) {
      EXPECT_FALSE(check.integrity_verified);
      EXPECT_EQ(check.message, "MSI download length differs from its recorded receipt");
    } else if (check.receipt.file_name == broken) {
      EXPECT_FALSE(check.integrity_verified);
      EXPECT_EQ(check.message, "MSI receipt exceeds its size limit");
    }
  }
  ASSERT_TRUE(msi_download::remove_archive(library(), second->file_name, second->sha256));
  ASSERT_TRUE(msi_download::remove_archive(library(), broken, ""));
  EXPECT_EQ(library_names().size(), 3u);

  const auto stale = msi_download::remove_archive(library(), receipt->file_name, std::string(64, '0'));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text, "The MSI download changed after the removal review; refresh and review again");
  const auto removed = msi_download::remove_archive(library(), receipt->file_name, receipt->sha256);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(library_names().contains(receipt->file_name));
  EXPECT_FALSE(library_names().contains(receipt->file_name + ".receipt.json"));
}

TEST_F(MsiBoardTest, AFailedOrCancelledDownloadLeavesNothingBehind) {
  struct Case {
    std::string_view what;
    std::function<void(ArchiveServer&, std::uint64_t& cancel_at)> arrange;
    std::string_view text;
    // Part of the archive reached the file before the failure, which removed it.
    bool partly_written = false;
  };
  const std::vector<Case> cases{
      {"cut mid-way",
       [](ArchiveServer& server, std::uint64_t&) {
         server.change([](test::ScriptedResponse& r, const test::LoggedRequest& q) {
           bool ranged = false;
           for (const auto& header : q.headers) ranged = ranged || header.first == "range";
           if (!ranged) r.close_after = 40'000;
         });
       },
       "MSI package transfer was interrupted", true},
      {"whole answer carrying a range",
       [](ArchiveServer& server, std::uint64_t&) {
         server.change([](test::ScriptedResponse& r, const test::LoggedRequest& q) {
           bool ranged = false;
           for (const auto& header : q.headers) ranged = ranged || header.first == "range";
           if (!ranged) r.headers.emplace_back("Content-Range", "bytes 0-1/2");
         });
       },
       "MSI archive revision changed; scan and review again"},
      {"cancelled during the transfer", [](ArchiveServer&, std::uint64_t& cancel_at) { cancel_at = 1; },
       "MSI download cancelled", true},
  };
  for (const Case& c : cases) {
    archive_.change({});
    cancel_ = false;
    cancel_at_ = 0;
    last_progress_ = {};
    c.arrange(archive_, cancel_at_);
    const auto receipt = download();
    ASSERT_FALSE(receipt) << c.what;
    EXPECT_EQ(receipt.error().text, c.text) << c.what;
    EXPECT_EQ(last_progress_.first > 0 && last_progress_.first < lan_archive().size(), c.partly_written) << c.what;
    EXPECT_EQ(library_names(), std::set<std::string>{".msi-download.lock"}) << c.what;
  }

  // A device whose driver changed since the review makes the review stale.
  archive_.change({});
  cancel_ = false;
  cancel_at_ = 0;
  const auto review = review_msi_offer_package(board_inventory(), offer_id(), services());
  ASSERT_TRUE(review) << review.error().text;
  model::Inventory changed = board_inventory();
  changed.devices[0].driver_date = "2023-02-02";
  const auto stale = download_msi_archive(changed, *review, true, library(), cancel_, progress(), services());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text, "MSI hardware, driver or archive revision changed; review the current offer again");

  // Another holder of the library's lock is refused, never waited for.
  const auto held = msi_download_lock(library());
  ASSERT_TRUE(held) << held.error().text;
  const auto busy = verify_msi_download_receipts(library());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "Another MSI download is using this cache");
}

TEST_F(MsiBoardTest, TheLibraryBoundsCountEveryEntry) {
  // With the lock file, 128 entries: a download proceeds and leaves 130, which nothing accepts any more.
  fs::create_directories(library());
  test::write_file(library() / ".msi-download.lock", "");
  for (int i = 0; i < 127; ++i) test::write_file(library() / ("stray-" + std::to_string(i)), "x");
  const auto proceeds = download();
  ASSERT_TRUE(proceeds) << proceeds.error().text;
  const auto listing = verify_msi_download_receipts(library());
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().text, "MSI cache entry limit reached");
  const auto full = download();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, "MSI cache entry limit reached");
}

// What a killed download left is neither listed, nor kept, nor counted: the
// listing and the next download take it away before they look at the library.
TEST_F(MsiBoardTest, AKilledDownloadLeavesNothingThatOutlivesTheNextLook) {
  kill_a_download();
  ASSERT_EQ(library_names().size(), 2u) << "the lock and the archive";
  auto listing = verify_msi_download_receipts(library());
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_TRUE(listing->empty());
  EXPECT_EQ(library_names(), std::set<std::string>{".msi-download.lock"});

  // Beside 127 other entries the leftover would be the 129th; it no longer counts.
  kill_a_download();
  for (int i = 0; i < 126; ++i) test::write_file(library() / ("stray-" + std::to_string(i)), "x");
  const std::string unknown = "0f8fad5b-d9cb-469f-a165-70867728950e.zip.partial";
  test::write_file(library() / unknown, "not a receipt name");
  const auto proceeds = download();
  ASSERT_TRUE(proceeds) << proceeds.error().text;
  EXPECT_EQ(library_names().size(), 130u);
  EXPECT_TRUE(library_names().contains(unknown)) << "names the library never gives stay";
  EXPECT_TRUE(library_names().contains(proceeds->file_name + ".receipt.json"));
}

TEST(MsiDownloadAcceptance, OnlyACurrentConfirmedCanonicalReviewIsAccepted) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string_view what;
    std::string id;
    bool confirmed;
    std::uint64_t created;
    std::uint64_t expires;
    std::uint64_t now;
    std::string_view text;
  };
  const std::string required = "A current backend MSI download review and explicit confirmation are required";
  for (const Case& c :
       {Case{"current", id, true, 100, 700, 699, ""}, Case{"at expiry", id, true, 100, 700, 700, required},
        Case{"601 seconds", id, true, 100, 701, 200, required},
        Case{"not confirmed", id, false, 100, 700, 200, required},
        Case{"upper case", "0F8FAD5B-D9CB-469F-A165-70867728950E", true, 100, 700, 200, required},
        Case{"version 1", "0f8fad5b-d9cb-169f-a165-70867728950e", true, 100, 700, 200, required},
        Case{"not a uuid", "review", true, 100, 700, 200, "Invalid MSI review identity"}}) {
    const MsiDownloadReview review{.id = c.id, .created_at = c.created, .expires_at = c.expires};
    const auto accepted = check_msi_download_acceptance(review, c.confirmed, c.now);
    if (c.text.empty()) {
      EXPECT_TRUE(accepted) << c.what;
    } else {
      ASSERT_FALSE(accepted) << c.what;
      EXPECT_EQ(accepted.error().text, c.text) << c.what;
    }
  }
}

TEST_F(MsiOperationsTest, ReviewsDownloadsListsAndRemovesThroughTheHost) {
  const auto first = operations_.review_msi_driver_download(host(), offer_id());
  ASSERT_TRUE(first) << first.error().text;
  const auto plan = operations_.review_msi_driver_download(host(), offer_id());
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->expires_at, plan->created_at + 600);
  EXPECT_EQ(plan->backup_policy,
            "This download keeps the archive inert. No driver is installed and no restart is requested.");
  EXPECT_EQ(plan->warnings.size(), 3u);
  ASSERT_EQ(plan->updates.size(), 1u);
  EXPECT_EQ(plan->updates[0].device_names, std::vector<std::string>{"Realtek Gaming 2.5GbE Family Controller"});
  EXPECT_EQ(plan->updates[0].current_version, "10.60.0.0");
  EXPECT_EQ(plan->updates[0].download_details->channel, "MSI motherboard driver");
  EXPECT_EQ(plan->updates[0].download_details->size_label, std::to_string(lan_archive().size()) + " bytes");

  // Only the newer review can be downloaded; a wrong identifier leaves it in place.
  const auto older = operations_.download_msi_driver(host(), first->id, true);
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().text, "The MSI review is unavailable. Review the current offer again.");
  const auto result = operations_.download_msi_driver(host(), plan->id, true);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message,
            "The MSI archive was downloaded and the selected driver INF authenticated. No driver was installed.");
  EXPECT_EQ(host_.newest_activity(), "download|MSI driver archive verified|" + result->message +
                                         " SHA-256: " + base::sha256_hex(lan_archive()) + "|success");
  EXPECT_EQ(staged_ids(), std::vector<std::string>{offer_id()});

  // The listing re-derives the downloaded offers; a removal review is taken once, whatever its identifier.
  host_.staged_ids.clear();
  const auto listing = operations_.list_msi_downloads(host());
  ASSERT_TRUE(listing) << listing.error().text;
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ(staged_ids(), std::vector<std::string>{offer_id()});
  const std::string file_name = (*listing)[0].receipt.file_name;
  const auto unknown = operations_.review_msi_removal(host(), "0f8fad5b-d9cb-469f-a165-70867728950e.zip");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "Select a verified MSI download from the current library.");
  auto removal = operations_.review_msi_removal(host(), file_name);
  ASSERT_TRUE(removal) << removal.error().text;
  const auto wrong = operations_.remove_reviewed_msi_download(host(), "another", true);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text, "This removal review is unavailable. Review the current file again.");
  const auto gone = operations_.remove_reviewed_msi_download(host(), removal->id, true);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "This removal review is unavailable. Review the current file again.");
  removal = operations_.review_msi_removal(host(), file_name);
  ASSERT_TRUE(removal) << removal.error().text;
  source_machine_.clock.advance(std::chrono::seconds(600));
  const auto expired = operations_.remove_reviewed_msi_download(host(), removal->id, true);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().text, "Review the current download and confirm removal before the review expires.");
  removal = operations_.review_msi_removal(host(), file_name);
  ASSERT_TRUE(removal) << removal.error().text;
  const auto removed = operations_.remove_reviewed_msi_download(host(), removal->id, true);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(removed->message, "The reviewed MSI archive and its receipt were removed.");
  EXPECT_TRUE(staged_ids().empty());
  const auto empty = operations_.list_msi_downloads(host());
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_TRUE(empty->empty());
}

TEST_F(MsiOperationsTest, AnIgnoredDeviceIsRefusedBeforeAnyTransfer) {
  const auto plan = operations_.review_msi_driver_download(host(), offer_id());
  ASSERT_TRUE(plan) << plan.error().text;
  host_.settings_value.ignored_devices.push_back(base::ascii_lower(kLanDeviceId));
  const std::size_t asked = server_.requests().size();
  const auto refused = operations_.download_msi_driver(host(), plan->id, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "The MSI selection contains an excluded device or driver version. Check your current exclusions.");
  EXPECT_EQ(server_.requests().size(), asked);
  // The review was used up by the refused attempt.
  const auto again = operations_.download_msi_driver(host(), plan->id, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "The MSI review is unavailable. Review the current offer again.");
}

}  // namespace
}  // namespace quillet::vendors::msi
