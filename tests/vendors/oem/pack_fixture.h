#pragma once

// A manufacturer pack cache in a fresh application-data folder, a machine root
// that trusts the test authority, a Dell pack signed under it, and the local
// HTTPS server answering the pack's address with ranges, entity tags and the
// faults of a server that ignores a range, changes its tag or cuts the body.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/digest.h"
#include "platform/linux/standin/machine_root.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"
#include "support/trust_fixtures.h"
#include "vendors/oem/oem_machine.h"
#include "vendors/oem/provider_pack.h"

namespace quillet::vendors::oem {

inline constexpr std::string_view kPackPath = "/FOLDER01/1/Pack_A01.exe";
inline constexpr std::string_view kDellCatalog = "https://downloads.dell.com/catalog/DriverPackCatalog.cab";

// One signed pack per test program: signing runs osslsigncode.
inline const std::string& signed_pack() {
  static const std::string pack = [] {
    std::string payload(1'500'000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7919) % 251);
    const test::Signer signer = test::TestPki::shared().publisher({"Dell Inc.", "Dell Inc."});
    return test::sign_pe(test::make_test_pe(payload), signer, {"sha256", std::time(nullptr) - 60});
  }();
  return pack;
}

class SteppingWallClock final : public base::WallClock {
 public:
  std::uint64_t now_unix_seconds() override {
    if (on_read) on_read();
    return seconds++;
  }
  std::uint64_t seconds = 1'760'000'000;
  // Run at each reading, to look at the cache at that moment.
  std::function<void()> on_read{};
};

// Each reading is three seconds after the last, so every block reaches the checkpoint cadence.
class FastMonotonicClock final : public base::MonotonicClock {
 public:
  std::chrono::nanoseconds now() override { return at += std::chrono::seconds(3); }
  std::chrono::nanoseconds at{};
};

class CountingUuids final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override {
    if (on_draw) on_draw();
    char text[37];
    std::snprintf(text, sizeof text, "%08x-1111-4222-8333-444455556666", ++drawn);
    return std::string(text);
  }
  unsigned drawn = 0;
  // Run at each draw, to stop the work at that moment.
  std::function<void()> on_draw{};
};

// How the server answers the pack's address.
struct PackServing {
  std::string etag = "\"pack-v1\"";
  // A ranged request is answered 200 with the whole pack.
  bool ignore_range = false;
  // A ranged request is answered 206 under another tag.
  std::optional<std::string> ranged_etag{};
  // The connection closes after this many body bytes.
  std::optional<std::uint64_t> cut_after{};
};

class PackFixture : public ::testing::Test {
 protected:
  PackFixture() : network(server) {
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), machine.path().c_str(), 1);
    test::install_trust_store(machine.path(), test::TestPki::shared());
    serve(PackServing{});
  }
  ~PackFixture() override { ::unsetenv(std::string(platform::kMachineRootVariable).c_str()); }

  void serve(PackServing serving) {
    server.script(std::string(kPackPath), [serving](const test::LoggedRequest& request) {
      const std::string& pack = signed_pack();
      std::optional<std::uint64_t> from;
      for (const auto& [name, value] : request.headers) {
        if (name == "range") from = std::stoull(value.substr(6));
      }
      // The server library cuts the body to the asked range and names it in Content-Range itself;
      // only a chunked answer is sent whole, as a server that ignores ranges would.
      test::ScriptedResponse answer{.status = 200, .body = pack};
      answer.headers.emplace_back("ETag", serving.etag);
      if (from && serving.ignore_range) answer.chunked = true;
      if (from && !serving.ignore_range) {
        answer.status = 206;
        answer.headers = {{"ETag", serving.ranged_etag.value_or(serving.etag)}};
      }
      answer.close_after = serving.cut_after;
      return answer;
    });
  }

  model::VendorOffer offer() const {
    const std::string url = "https://dl.dell.com" + std::string(kPackPath);
    return model::VendorOffer{.id = vendors::oem::provider_offer_id("Dell", url),
                              .vendor = "Dell",
                              .title = "Latitude 7440 driver pack",
                              .version = "A01",
                              .metadata_url = std::string(kDellCatalog),
                              .package_url = url,
                              .metadata_sha256 = base::sha256_hex(signed_pack()),
                              .size_bytes = signed_pack().size(),
                              .format = "exe",
                              .applicability = "Latitude 7440, Windows 11",
                              .trust = std::string(pack_trust::kDellSignedMetadata),
                              .can_download = true};
  }

  PackDownloadContext context() { return {policy, network, clock, monotonic, uuids}; }

  // Downloads, cancelling once `cancel_at` bytes are done.
  Result<VerifiedPack> download(const model::VendorOffer& wanted, std::optional<std::uint64_t> cancel_at = {}) {
    cancel = false;
    progress.clear();
    return download_oem_provider_pack(
        wanted, cache(), cancel,
        [this, cancel_at](std::uint64_t done, std::optional<std::uint64_t> total) {
          progress.push_back({done, total});
          if (cancel_at && done >= *cancel_at) cancel = true;
        },
        context());
  }

  std::filesystem::path cache() const { return app_data.path() / std::string(kCacheFolderName); }
  std::filesystem::path receipts() const { return app_data.path() / std::string(kReceiptFolderName); }

  // The cache's files but its lock.
  std::set<std::string> files() const { return names_in(cache()); }
  std::set<std::string> receipt_files() const { return names_in(receipts()); }

  static std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename() != kLockFileName) names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string checkpoint_name() const { return checkpoint_file_name(offer().id); }
  std::string receipt_name() const { return pack_receipt_file_name(offer().id); }
  // What a stored pack of the fixture's offer is in the cache: the pack alone, its receipt kept beside.
  std::set<std::string> stored(const std::string& pack) const {
    EXPECT_EQ(receipt_files(), std::set<std::string>{receipt_name()});
    return {pack};
  }

  // The range header of each request for the pack, "" for a plain request.
  std::vector<std::string> ranges() const {
    std::vector<std::string> seen;
    for (const test::LoggedRequest& request : server.requests()) {
      std::string range;
      for (const auto& [name, value] : request.headers) {
        if (name == "range") range = value;
      }
      seen.push_back(range);
    }
    return seen;
  }

  test::TempFolder machine{"quillet-oem-machine-"};
  test::TempFolder app_data{"quillet-oem-data-"};
  test::HttpsTestServer server;
  test::TestNetworkPolicy network;
  PackAddressPolicy policy;
  SteppingWallClock clock;
  FastMonotonicClock monotonic;
  CountingUuids uuids;
  std::atomic<bool> cancel{false};
  struct Report {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
  };
  std::vector<Report> progress;
};

}  // namespace quillet::vendors::oem
