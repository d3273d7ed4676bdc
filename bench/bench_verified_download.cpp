// Streams 1 GiB from the local HTTPS test server through the verified download
// into the staging cache, and measures the machine's SHA-256 ceiling with
// `openssl speed -evp sha256` at 16 KiB blocks in the same run. The download
// hashes while it copies through one 64 KiB buffer and never reads the file
// back, so it is meant to reach at least 70% of that ceiling.

#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "base/digest.h"
#include "base/uuid.h"
#include "downloads/verified_download.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"

namespace {

using namespace quillet;

constexpr std::uint64_t kPieceBytes = 1 << 20;
constexpr std::uint64_t kPieces = 1024;
constexpr std::uint64_t kPackageBytes = kPieceBytes * kPieces;

class QuietMonitor final : public download::DownloadMonitor {
 public:
  bool cancel_requested() const override { return false; }
  void report_progress(std::uint64_t) override {}
};

// Bytes per second of `openssl speed -evp sha256` at 16 KiB blocks; 0 when it cannot be read.
double openssl_sha256_ceiling() {
  std::unique_ptr<FILE, int (*)(FILE*)> speed(
      ::popen("openssl speed -evp sha256 -bytes 16384 -seconds 3 2>/dev/null", "r"), ::pclose);
  if (!speed) return 0;
  char line[512];
  double thousands_per_second = 0;
  while (std::fgets(line, sizeof line, speed.get()) != nullptr) {
    const std::string text = line;
    if (text.rfind("sha256", 0) == 0 || text.rfind("SHA256", 0) == 0) {
      const std::size_t end = text.find_last_of('k');
      const std::size_t start = text.find_last_of(' ', end);
      if (end != std::string::npos && start != std::string::npos) {
        thousands_per_second = std::strtod(text.substr(start + 1, end - start - 1).c_str(), nullptr);
      }
    }
  }
  return thousands_per_second * 1000;
}

std::string package_piece() {
  std::string piece(kPieceBytes, '\0');
  std::uint32_t state = 0x9e3779b9;
  for (char& c : piece) {
    state = state * 1664525 + 1013904223;
    c = static_cast<char>(state >> 24);
  }
  return piece;
}

std::string package_digest(const std::string& piece) {
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  for (std::uint64_t i = 0; i < kPieces; ++i) hasher.update(piece);
  return hasher.finish_hex();
}

void BM_VerifiedDownload1GiB(benchmark::State& state) {
  const std::string piece = package_piece();
  test::HttpsTestServer server;
  server.script("/package.cab", {.body = piece, .repeat = kPieces});
  const test::TestNetworkPolicy policy(server, std::chrono::seconds(600));
  const download::CatalogPackageEntry package{"https://dl.dell.com/package.cab", "Dell", package_digest(piece),
                                              kPackageBytes};
  test::TempFolder temp;
  QuietMonitor monitor;
  base::RandomUuidSource uuids;

  for (auto _ : state) {
    auto published =
        download::download_manufacturer_catalog_package(package, temp.path() / "packages", monitor, policy, uuids);
    if (!published) {
      state.SkipWithError(published.error().text.c_str());
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(*published);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));

  const double ceiling = openssl_sha256_ceiling();
  state.counters["sha256_ceiling_MBps"] = ceiling / 1e6;
  state.counters["download_MBps"] =
      benchmark::Counter(static_cast<double>(kPackageBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_VerifiedDownload1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
