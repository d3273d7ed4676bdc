/*
 * Runs vendor downloads end to end, from the offer to a registered package in the library folder.
 * The test services answer with a scripted HTTPS server, with pieces from memory, or with a fixed
 * error before any contact. The body is written into the library under a fresh id, measured,
 * checked for its publisher and its bundle members, and then recorded with a receipt. A monitor
 * reports progress during the transfer and lets a test step in once the last byte has arrived. Ids
 * come from a scripted queue, so tests that download repeatedly refill it before the next attempt.
 */
#include "package_library/vendor_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "downloads/official_metadata.h"
#include "downloads/package_hosts.h"
#include "package_library/library_harness.h"
#include "package_library/package_library_actions.h"
#include "package_library/vendor_response.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/intel/intel_hosts.h"

namespace quillet::package_library {
namespace {

namespace fs = std::filesystem;
using package_library::kIdA;
using package_library::kIdB;
using package_library::OfferFixture;

// Returned in place of a response. Seeing this text proves that an offer passed the checks made
// before the vendor is contacted.
constexpr std::string_view kReachedVendorText = "The test stopped at the vendor's door.";

// A response from memory: its announced length and the pieces it hands over.
class MemoryResponse final : public VendorResponse {
 public:
  MemoryResponse(std::optional<std::uint64_t> declared, std::deque<std::string> pieces)
      : declared_(declared), pieces_(std::move(pieces)) {}
  std::optional<std::uint64_t> declared_length() const override { return declared_; }
  // Hands over one piece per call and returns zero once they are used up, which signals the end of
  // the body. A piece is copied whole, so it must fit into the buffer it is given.
  Result<std::size_t> read(std::span<std::byte> into) override {
    if (pieces_.empty()) return std::size_t{0};
    const std::string piece = std::move(pieces_.front());
    pieces_.pop_front();
    std::memcpy(into.data(), piece.data(), piece.size());
    return piece.size();
  }

 private:
  std::optional<std::uint64_t> declared_;
  std::deque<std::string> pieces_;
};

// Stands in for the vendor side but keeps the product's package sources and host approval, so an
// address outside the approved hosts is refused as in real use.
class TestVendorServices final : public VendorServices {
 public:
  explicit TestVendorServices(const test::HttpsTestServer& server) : network_(server) {}

  const downloads::PackageSources& package_sources() const override { return app::product_package_sources(); }

  Result<void> check_vendor_download_address(const model::VendorUpdateOffer& offer) override {
    auto url = downloads::approved_package_host(offer.package_url, package_sources().find(offer.vendor));
    if (!url) return fail(url.error());
    return {};
  }
  Result<std::unique_ptr<VendorResponse>> open_vendor_download_response(
      const model::VendorUpdateOffer& offer, const downloads::DownloadMonitor& monitor) override {
    // The order matters: the stop flag wins over a response from memory, and that wins over the
    // network.
    if (stop_at_vendor) return fail(kReachedVendorText);
    // Moving the response out leaves the pointer empty, so it serves one download. A test that
    // needs several must set it before each.
    if (memory_response) return std::move(memory_response);
    auto url = downloads::approved_package_host(offer.package_url, package_sources().find(offer.vendor));
    if (!url) return fail(url.error());
    // The offers keep real vendor host names. The network policy built from the test server brings
    // those requests to it.
    return open_https_vendor_response(*url, network_, package_sources(), monitor);
  }
  Result<void> check_bundle_members(const model::VendorUpdateOffer&, const platform::SharedReadFile&,
                                    const TransferResult& transferred, const std::filesystem::path& library_folder,
                                    const downloads::DownloadMonitor&) override {
    // Counts the call and keeps its arguments, so a test can see that the check ran once and was
    // given the final size and hash. The answer is whatever the test has set.
    ++bundle_checks;
    checked_transfer = transferred;
    checked_folder = library_folder;
    return bundle_result;
  }

  bool stop_at_vendor = false;
  std::unique_ptr<VendorResponse> memory_response{};
  Result<void> bundle_result{};
  int bundle_checks = 0;
  TransferResult checked_transfer{};
  std::filesystem::path checked_folder{};

 private:
  test::TestNetworkPolicy network_;
};

// Runs a step when the body has fully arrived.
class HookedMonitor final : public downloads::DownloadMonitor {
 public:
  // Without a threshold the monitor never cancels. With one, the request turns true as soon as the
  // last reported count reaches it.
  bool cancel_requested() const override { return cancel_after_bytes && last_ >= *cancel_after_bytes; }
  void report_progress(std::uint64_t completed_bytes) override {
    last_ = completed_bytes;
    reports.push_back(completed_bytes);
    // Runs inside the progress report, so the download waits while the hook changes the folder. It
    // fires at every report that equals complete_at, which is why a test that downloads again has
    // to clear it.
    if (on_complete && completed_bytes == complete_at) on_complete();
  }
  std::optional<std::uint64_t> cancel_after_bytes{};
  std::uint64_t complete_at = 0;
  std::function<void()> on_complete{};
  std::vector<std::uint64_t> reports{};

 private:
  std::uint64_t last_ = 0;
};

class VendorTransfer : public package_library::LibraryHarness {
 protected:
  // Builds an offer in the state a download accepts: newer, downloadable and not installable.
  // Tests for refusals start from this and change one field.
  model::VendorUpdateOffer offer_for(const OfferFixture& fixture, const std::string& path = "/p/setup.exe") {
    model::VendorUpdateOffer offer{.id = fixture.offer_id,
                                   .available_version = fixture.version,
                                   .version_status = std::string(model::version_status::kNewer),
                                   .can_download = true,
                                   .can_install = false};
    // Vendor and host follow from the prefix of the offer id. Both AMD kinds, graphics and
    // chipset, fall into the last branch.
    if (fixture.offer_id.starts_with("vendor:nvidia:")) {
      offer.vendor = "NVIDIA";
      offer.package_url = "https://us.download.nvidia.com" + path;
    } else if (fixture.offer_id.starts_with("vendor:intel:")) {
      offer.vendor = "Intel";
      offer.package_url = "https://downloadmirror.intel.com" + path;
    } else {
      offer.vendor = "AMD";
      offer.package_url = "https://drivers.amd.com" + path;
    }
    return offer;
  }

  void serve(const std::string& bytes, const std::string& path = "/p/setup.exe") {
    server_.script(path, {.body = bytes});
  }

  VendorTransferContext transfer_context() { return {services_, context()}; }

  // Calls vendor_download_body directly. The tests of offer state and of Intel digests go through
  // download_vendor_offer and download_vendor_package instead.
  Result<package_library::VerifiedVendorPackage> download(const model::VendorUpdateOffer& offer,
                                                          downloads::DownloadMonitor& monitor) {
    return vendor_download_body(offer, library(), monitor, transfer_context());
  }

  void SetUp() override {
    // The base class sets up first, then the ids are queued in the order they are used: the first
    // names the package, the second goes into the name of the temporary receipt.
    LibraryHarness::SetUp();
    uuids_.texts = {std::string(kIdA), std::string(package_library::kNonce), std::string(kIdB)};
  }

  // The server is declared before the services because they take a reference to it. Members are
  // destroyed in reverse order, so the server also outlives them.
  test::HttpsTestServer server_;
  TestVendorServices services_{server_};
  HookedMonitor monitor_;
};

TEST_F(VendorTransfer, ASignedPackageIsDownloadedVerifiedAndRegistered) {
  const std::string& bytes = signed_package("NVIDIA Corporation");
  serve(bytes);
  auto package = download(offer_for(package_library::nvidia_offer()), monitor_);
  ASSERT_TRUE(package) << package.error().text;
  EXPECT_EQ(package->file_name, package_library::package_file_name(kIdA));
  EXPECT_EQ(package->sha256, base::sha256_hex(bytes));
  EXPECT_EQ(package->size_bytes, bytes.size());
  EXPECT_EQ(package->publisher.name, "NVIDIA Corporation");
  EXPECT_FALSE(package->can_install);
  // The last report must equal the full length; the hooks in later tests depend on that.
  EXPECT_EQ(monitor_.reports.back(), bytes.size());
  EXPECT_EQ(services_.bundle_checks, 1);
  // The bundle check receives the size and hash measured during the transfer, and they must match
  // the bytes that were served.
  EXPECT_EQ(services_.checked_transfer.bytes, bytes.size());
  EXPECT_EQ(services_.checked_transfer.sha256, base::sha256_hex(bytes));
  EXPECT_EQ(services_.checked_folder, library());
  EXPECT_EQ(server_.requests().at(0).user_agent, downloads::kOfficialUserAgent);
  EXPECT_EQ(test::read_file(entry(package->file_name)), bytes);

  // Reading the library back confirms the result independently: the package is listed as recorded,
  // and nothing in the folder is reported as an issue.
  auto listed = package_library::list_library(library(), sources_, clock_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "recorded");
  EXPECT_TRUE(listed->issues.empty());
}

TEST_F(VendorTransfer, OnlyConfirmedDownloadOnlyOffersEnter) {
  const std::string state_text(kOfferStateText);
  const std::string intel_text(vendors::intel::kIntelDigestsText);
  const auto changed = [this](const OfferFixture& fixture, auto change) {
    model::VendorUpdateOffer offer = offer_for(fixture);
    change(offer);
    return offer;
  };
  // The status "missing" is accepted for AMD graphics, NVIDIA and Intel, but not for the AMD
  // chipset offer.
  const auto missing = [](model::VendorUpdateOffer& o) { o.version_status = "missing"; };
  const struct {
    std::string name;
    model::VendorUpdateOffer offer;
    // Chooses the entry point: with digests the offer goes through download_vendor_package,
    // without them through download_vendor_offer. An Intel offer without digests and an NVIDIA
    // offer with them are both refused with the same text.
    bool intel_digests;
    // Empty means the offer passes the checks, so the error expected is the one from the stopped
    // services.
    std::string refusal;
  } cases[] = {
      {"amd chipset missing", changed(package_library::amd_chipset_offer(), missing), false, state_text},
      {"amd graphics missing", changed(package_library::amd_graphics_offer(), missing), false, ""},
      {"nvidia missing", changed(package_library::nvidia_offer(), missing), false, ""},
      {"intel missing", changed(package_library::intel_offer(), missing), true, ""},
      {"same version", changed(package_library::nvidia_offer(), [](auto& o) { o.version_status = "same"; }), false,
       state_text},
      {"installable", changed(package_library::nvidia_offer(), [](auto& o) { o.can_install = true; }), false,
       state_text},
      {"not downloadable", changed(package_library::nvidia_offer(), [](auto& o) { o.can_download = false; }), false,
       state_text},
      {"intel without digests", offer_for(package_library::intel_offer()), false, intel_text},
      {"digests for nvidia", offer_for(package_library::nvidia_offer()), true, intel_text},
      {"version outside policy",
       changed(package_library::nvidia_offer(), [](auto& o) { o.available_version = "560.9"; }), false,
       std::string(package_library::kOfferPolicyText)},
      {"foreign host",
       changed(package_library::nvidia_offer(), [](auto& o) { o.package_url = "https://example.com/a.exe"; }), false,
       std::string(downloads::kOutsideApprovedHostsText)},
  };
  // Even an accepted offer ends in an error here, so no case transfers a body.
  services_.stop_at_vendor = true;
  for (const auto& c : cases) {
    // The size and SHA-1 are fillers. No body arrives to be compared with them.
    const PublishedDigests digests{.size = 1, .sha1 = std::string(40, '0'), .texts = vendors::intel::kIntelDigestTexts};
    auto result = c.intel_digests ? download_vendor_package(c.offer, library(), monitor_, transfer_context(), digests)
                                  : download_vendor_offer(c.offer, library(), monitor_, transfer_context());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text, c.refusal.empty() ? std::string(kReachedVendorText) : c.refusal) << c.name;
  }
}

TEST_F(VendorTransfer, AFailedTransferLeavesNoFileInTheLibrary) {
  const std::string& bytes = signed_package("NVIDIA Corporation");
  const struct {
    std::string name;
    // "closed early" announces ten bytes more than it sends. "ranged" has status 200 and a
    // complete body, yet the Content-Range header alone makes the response unacceptable.
    test::ScriptedResponse response;
    std::string refusal;
  } cases[] = {
      {"closed early", {.body = bytes, .announced_length = bytes.size() + 10}, std::string(kStalledText)},
      {"no length", {.body = bytes, .chunked = true}, std::string(kNoExactLengthText)},
      {"not found", {.status = 404, .body = "gone"}, std::string(kIncompleteResponseText)},
      {"compressed", {.headers = {{"Content-Encoding", "gzip"}}, .body = bytes}, std::string(kIncompleteResponseText)},
      {"ranged",
       {.status = 200, .headers = {{"Content-Range", "bytes 0-9/10"}}, .body = bytes},
       std::string(kIncompleteResponseText)},
  };
  for (const auto& c : cases) {
    // The position in the array gives each case its own path, "/0", "/1" and so on, so a response
    // scripted earlier cannot answer a later case.
    const std::string path = "/" + std::to_string(&c - cases);
    server_.script(path, c.response);
    // The previous attempt used up an id, so the queue is filled again.
    uuids_.texts = {std::string(kIdA)};
    auto result = download(offer_for(package_library::nvidia_offer(), path), monitor_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text, c.refusal) << c.name;
    // Only the lock file may remain; a partial package would take up quota.
    EXPECT_EQ(entries(), std::set<std::string>{"download.lock"}) << c.name;
  }
}

TEST_F(VendorTransfer, TheBodyIsHeldToItsDeclaredLength) {
  const struct {
    std::string name;
    // A response in memory can announce any length, independent of what it delivers. Ten announced
    // and five delivered is truncated, while four announced and five delivered is too much. Zero
    // and one byte over the maximum fail on the announcement alone, so the last case needs just
    // one byte of data.
    std::optional<std::uint64_t> declared;
    std::deque<std::string> pieces;
    std::string_view refusal;
  } cases[] = {
      {"ends early", 10, {"12345"}, kTruncatedText},
      {"runs over", 4, {"12345"}, kMoreThanDeclaredText},
      {"no length", std::nullopt, {"12345"}, kMissingLengthText},
      {"empty", 0, {}, kLengthPolicyText},
      {"over 2 GiB", kMaxVendorPackageBytes + 1, {"1"}, kLengthPolicyText},
  };
  for (const auto& c : cases) {
    // The case is const, so its pieces are copied into a new response; the previous one was moved
    // out by its download.
    services_.memory_response = std::make_unique<MemoryResponse>(c.declared, c.pieces);
    uuids_.texts = {std::string(kIdA)};
    auto result = download(offer_for(package_library::nvidia_offer()), monitor_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text, c.refusal) << c.name;
    EXPECT_EQ(entries(), std::set<std::string>{"download.lock"}) << c.name;
  }
}

TEST_F(VendorTransfer, TheLibraryQuotaLeavesRoomForTheReceipt) {
  const std::string& bytes = signed_package("NVIDIA Corporation");
  serve(bytes);
  // The refused size runs first. A successful download leaves its package in the folder, which
  // would then count against the other round.
  for (const std::uint64_t over : {1u, 0u}) {
    put("filler", "");
    // Filler and package together come to the limit plus over. With a package of 100 bytes the
    // filler is the limit minus 99 in the first round, one byte too many, and the limit minus 100
    // in the second, an exact fit. The receipt comes on top of that, so the limit must already
    // leave space for it.
    fs::resize_file(entry("filler"), kMaxLibraryBytesWithPackage - bytes.size() + over);
    uuids_.texts = {std::string(kIdA)};
    auto result = download(offer_for(package_library::nvidia_offer()), monitor_);
    if (over == 1) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text, kInsufficientQuotaText);
      EXPECT_EQ(entries(), (std::set<std::string>{"download.lock", "filler"}));
    } else {
      EXPECT_TRUE(result) << result.error().text;
    }
  }
}

TEST_F(VendorTransfer, APackageFromAnotherPublisherIsRemoved) {
  // The package carries a signature, but from a publisher other than the one the offer names. That
  // is enough to refuse it and delete the file.
  serve(signed_package("Intel Corporation"));
  auto result = download(offer_for(package_library::nvidia_offer()), monitor_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, trust::kRequirementText);
  EXPECT_EQ(entries(), std::set<std::string>{"download.lock"});
}

TEST_F(VendorTransfer, AFileSwappedInBeforeThePublisherCheckIsRefusedAndLeftAlone) {
  const std::string& bytes = signed_package("NVIDIA Corporation");
  // The replacement is signed by the same publisher, so the signature cannot give the swap away.
  // It has to be noticed because the name now leads to a different file.
  const std::string& replacement = signed_package("NVIDIA Corporation", "replacement");
  serve(bytes);
  monitor_.complete_at = bytes.size();
  // Runs after the last byte is reported and before the publisher check. The rename puts another
  // file under the package's name while the download is still under way.
  monitor_.on_complete = [&] {
    put("swap.tmp", replacement);
    fs::rename(entry("swap.tmp"), entry(package_library::package_file_name(kIdA)));
  };
  auto result = download(offer_for(package_library::nvidia_offer()), monitor_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kObjectChangedText);
  // Cleanup after a failure must not delete by name alone, or it would remove a file that the
  // download did not write.
  EXPECT_EQ(test::read_file(entry(package_library::package_file_name(kIdA))), replacement);
  EXPECT_EQ(entries(), (std::set<std::string>{"download.lock", package_library::package_file_name(kIdA)}));
}

TEST_F(VendorTransfer, LateFailuresRemoveTheVerifiedFile) {
  const std::string& bytes = signed_package("NVIDIA Corporation");
  serve(bytes);
  // This failure comes after the publisher check has passed, so a package that is already verified
  // has to be removed again.
  services_.bundle_result = fail("The bundle members did not pass.");
  auto members = download(offer_for(package_library::nvidia_offer()), monitor_);
  ASSERT_FALSE(members);
  EXPECT_EQ(members.error().text, "The bundle members did not pass.");
  EXPECT_EQ(entries(), std::set<std::string>{"download.lock"});

  services_.bundle_result = {};
  // A threshold of one byte makes the request true as soon as the monitor's last count is above
  // zero. The monitor is shared with the download above and keeps its count.
  monitor_.cancel_after_bytes = 1;
  uuids_.texts = {std::string(kIdA)};
  auto cancelled = download(offer_for(package_library::nvidia_offer()), monitor_);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text, kVendorCancelledText);
  EXPECT_EQ(entries(), std::set<std::string>{"download.lock"});
}

TEST_F(VendorTransfer, IntelPackagesAreHeldToIntelsPublishedDigests) {
  const std::string& bytes = signed_package("Intel Corporation");
  serve(bytes);
  // Computed from the bytes being served, so each case below differs from the truth in one value
  // only.
  const PublishedDigests published{
      .size = bytes.size(), .sha1 = base::sha1_hex(bytes), .texts = vendors::intel::kIntelDigestTexts};
  const struct {
    std::string name;
    PublishedDigests digests;
    // The size is compared with the announced length and has its own text. The digest must match
    // exactly in lower case: the same SHA-1 in capitals counts as a mismatch. The matching case
    // stands last because its package stays in the folder, while the refused cases expect nothing
    // but the lock.
    std::string_view refusal;
  } cases[] = {
      {"other size",
       {.size = bytes.size() + 1, .sha1 = published.sha1, .texts = published.texts},
       vendors::intel::kIntelAnnouncedSizeText},
      {"other digest",
       {.size = bytes.size(), .sha1 = base::sha1_hex("other"), .texts = published.texts},
       vendors::intel::kIntelDigestMismatchText},
      {"upper-case digest",
       {.size = bytes.size(), .sha1 = base::ascii_upper(published.sha1), .texts = published.texts},
       vendors::intel::kIntelDigestMismatchText},
      {"as published", published, ""},
  };
  for (const auto& c : cases) {
    uuids_.texts = {std::string(kIdA)};
    auto result = download_vendor_package(offer_for(package_library::intel_offer()), library(), monitor_,
                                          transfer_context(), c.digests);
    if (c.refusal.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().text;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().text, c.refusal) << c.name;
      EXPECT_EQ(entries(), std::set<std::string>{"download.lock"}) << c.name;
    }
  }
}

TEST_F(VendorTransfer, APackageWhoseReceiptFailsIsPreservedBeyondTheNextSweep) {
  const std::string& bytes = signed_package("NVIDIA Corporation");
  serve(bytes);
  // The receipt's temporary name is taken once the body has arrived, so its
  // creation fails.
  const std::string taken = "receipt-" + std::string(kIdA) + "-" + std::string(package_library::kNonce) + ".partial";
  monitor_.complete_at = bytes.size();
  // The name cannot be taken before the download starts, because opening the lock would remove it
  // as an interrupted receipt.
  monitor_.on_complete = [&] { put(taken, ""); };
  auto first = download(offer_for(package_library::nvidia_offer()), monitor_);
  // The second download has the same length and would trigger the hook again.
  monitor_.on_complete = nullptr;
  ASSERT_FALSE(first);
  const std::string preserved = preserved_package_name(kIdA);
  // The message names the preserved file, so the user can find it, and ends with the underlying
  // cause, here the temporary receipt that could not be opened.
  EXPECT_EQ(first.error().text,
            "The vendor payload was verified and preserved as " + preserved +
                ", but its durable receipt could not be completed. No success was recorded and no installer was "
                "started. " +
                std::string(package_library::kCannotOpenLibraryFileText));
  // The package itself passed its checks, so it is kept under another name instead of being
  // deleted as in the late failures above.
  EXPECT_EQ(test::read_file(entry(preserved)), bytes);

  // The next download sweeps interrupted downloads and receipts; the preserved
  // package is neither.
  uuids_.texts = {std::string(kIdB)};
  auto second = download(offer_for(package_library::nvidia_offer()), monitor_);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(test::read_file(entry(preserved)), bytes);
  // The file that blocked the receipt has the form of an interrupted one, so opening the lock for
  // the second download clears it away.
  EXPECT_FALSE(fs::exists(entry(taken)));

  auto listed = package_library::list_library(library(), sources_, clock_);
  ASSERT_TRUE(listed);
  // The preserved package is reported as an issue and not as a usable entry, since no receipt
  // describes it. The second download causes no issue of its own.
  ASSERT_EQ(listed->issues.size(), 1u);
  EXPECT_EQ(listed->issues[0].file_name, preserved);
  EXPECT_EQ(listed->issues[0].kind, "unregisteredEntry");
}

}  // namespace
}  // namespace quillet::package_library
