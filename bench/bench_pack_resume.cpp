// Cuts the connection of a 500 MB manufacturer pack download at 60% and
// resumes it from its checkpoint, through the real pack download against the
// local HTTPS test server and a pack signed under the test authority. The
// figure that matters is `resent_fraction`: the bytes the server sent twice,
// over the pack's size (goal: below 0.01). Times are reported alongside.
//
// Beside it, a stored 8 MB pack answered again (its signature and its own
// SHA-256 checked, nothing fetched) against one SHA-256 of the same file: the
// goal is the hash plus at most 10 ms.
//
// Run it on tmpfs, e.g. `TMPDIR=/dev/shm taskset -c 5 bench_pack_resume`.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "bench_once.h"
#include "platform/linux/standin/machine_root.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"
#include "support/trust_fixtures.h"
#include "vendors/oem/oem_machine.h"
#include "vendors/oem/provider_pack.h"

namespace {

using namespace quillet;

const std::uint64_t kPayloadBytes = quillet::bench::scaled(500'000'000);
constexpr double kCutFraction = 0.6;
constexpr const char* kPackPath = "/FOLDER01/1/Pack_A01.exe";
constexpr const char* kCatalog = "https://downloads.dell.com/catalog/DriverPackCatalog.cab";
constexpr const char* kEtag = "\"bench-pack\"";

// The catalog's offer for the bench's pack, naming the pack's own digest and size.
model::VendorOffer bench_offer(const std::string& pack) {
  const std::string url = std::string("https://dl.dell.com") + kPackPath;
  return {.id = vendors::oem::provider_offer_id("Dell", url),
          .vendor = "Dell",
          .title = "Bench pack",
          .metadata_url = kCatalog,
          .package_url = url,
          .metadata_sha256 = base::sha256_hex(pack),
          .size_bytes = pack.size(),
          .format = "exe",
          .applicability = "bench",
          .trust = "dell-signed-metadata",
          .can_download = true};
}

void BM_ResumeAfterCut(benchmark::State& state) {
  test::TempFolder machine("quillet-bench-machine-");
  test::TempFolder data("quillet-bench-data-");
  ::setenv(std::string(platform::kMachineRootVariable).c_str(), machine.path().c_str(), 1);
  test::install_trust_store(machine.path(), test::TestPki::shared());
  std::string payload(kPayloadBytes, '\0');
  for (std::uint64_t i = 0; i < payload.size(); i += 4096) payload[i] = static_cast<char>(i / 4096);
  const test::Signer signer = test::TestPki::shared().publisher({"Dell Inc.", "Dell Inc."});
  const std::string pack = test::sign_pe(test::make_test_pe(payload), signer, {"sha256", std::time(nullptr) - 60});
  payload.clear();
  payload.shrink_to_fit();
  const auto cut = static_cast<std::uint64_t>(static_cast<double>(pack.size()) * kCutFraction);

  test::HttpsTestServer server;
  test::TestNetworkPolicy network(server, std::chrono::minutes(10));
  std::atomic<bool> cutting{true};
  server.script(kPackPath, [&pack, &cutting, cut](const test::LoggedRequest& request) {
    test::ScriptedResponse answer{.status = 200, .body = pack};
    answer.headers.emplace_back("ETag", kEtag);
    for (const auto& [name, value] : request.headers) {
      if (name != "range") continue;
      // The server library cuts the body to the range and writes its Content-Range.
      answer.status = 206;
    }
    if (cutting.exchange(false)) answer.close_after = cut;
    return answer;
  });

  vendors::oem::PackAddressPolicy policy;
  const model::VendorOffer offer = bench_offer(pack);
  base::SystemWallClock clock;
  base::SystemMonotonicClock monotonic;
  const vendors::oem::PackDownloadContext context{policy, network, clock, monotonic, base::system_uuid_source()};
  std::atomic<bool> cancel{false};
  const auto quiet = [](std::uint64_t, std::optional<std::uint64_t>) {};

  for (auto _ : state) {
    const auto paused =
        vendors::oem::download_oem_provider_pack(offer, data.path() / "provider-packages", cancel, quiet, context);
    if (paused) throw std::runtime_error("the cut download finished");
    const auto resumed =
        vendors::oem::download_oem_provider_pack(offer, data.path() / "provider-packages", cancel, quiet, context);
    if (!resumed) throw std::runtime_error(resumed.error().text);
  }
  std::uint64_t resumed_from = 0;
  for (const test::LoggedRequest& request : server.requests()) {
    for (const auto& [name, value] : request.headers) {
      if (name == "range") resumed_from = std::stoull(value.substr(6));
    }
  }
  const std::uint64_t resent = cut > resumed_from ? cut - resumed_from : 0;
  state.counters["pack_bytes"] = static_cast<double>(pack.size());
  state.counters["cut_at"] = static_cast<double>(cut);
  state.counters["resumed_from"] = static_cast<double>(resumed_from);
  state.counters["resent_bytes"] = static_cast<double>(resent);
  state.counters["resent_fraction"] = static_cast<double>(resent) / static_cast<double>(pack.size());
  ::unsetenv(std::string(platform::kMachineRootVariable).c_str());
}
BENCHMARK(BM_ResumeAfterCut)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

const std::uint64_t kStoredPayloadBytes = quillet::bench::scaled(8'000'000);

// One stored pack of the size the figure names, in a fresh cache.
struct StoredPack {
  StoredPack() {
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), machine.path().c_str(), 1);
    test::install_trust_store(machine.path(), test::TestPki::shared());
    std::string payload(kStoredPayloadBytes, '\0');
    for (std::uint64_t i = 0; i < payload.size(); i += 4096) payload[i] = static_cast<char>(i / 4096);
    const test::Signer signer = test::TestPki::shared().publisher({"Dell Inc.", "Dell Inc."});
    pack = test::sign_pe(test::make_test_pe(payload), signer, {"sha256", std::time(nullptr) - 60});
    server.script(kPackPath, test::ScriptedResponse{.status = 200, .body = pack});
    offer = bench_offer(pack);
    const auto stored = answer();
    if (!stored) throw std::runtime_error(stored.error().text);
    path = data.path() / "provider-packages" / stored->file_name;
  }
  ~StoredPack() { ::unsetenv(std::string(platform::kMachineRootVariable).c_str()); }

  Result<vendors::oem::VerifiedPack> answer() {
    const auto quiet = [](std::uint64_t, std::optional<std::uint64_t>) {};
    return vendors::oem::download_oem_provider_pack(offer, data.path() / "provider-packages", cancel, quiet,
                                                    {policy, network, clock, monotonic, base::system_uuid_source()});
  }

  test::TempFolder machine{"quillet-bench-machine-"};
  test::TempFolder data{"quillet-bench-data-"};
  test::HttpsTestServer server;
  test::TestNetworkPolicy network{server, std::chrono::minutes(1)};
  vendors::oem::PackAddressPolicy policy;
  base::SystemWallClock clock;
  base::SystemMonotonicClock monotonic;
  std::atomic<bool> cancel{false};
  std::string pack;
  model::VendorOffer offer;
  std::filesystem::path path;
};

void BM_StoredPackAnswered(benchmark::State& state) {
  StoredPack stored;
  const std::size_t asked = stored.server.requests().size();
  for (auto _ : state) {
    const auto again = stored.answer();
    if (!again) throw std::runtime_error(again.error().text);
  }
  if (stored.server.requests().size() != asked) throw std::runtime_error("the stored pack was fetched again");
  state.counters["pack_bytes"] = static_cast<double>(stored.pack.size());
}
BENCHMARK(BM_StoredPackAnswered)->Iterations(quillet::bench::iterations(40))->Unit(benchmark::kMillisecond);

// The anchor: one SHA-256 of the same stored file, read from the file system.
void BM_StoredPackOneHash(benchmark::State& state) {
  StoredPack stored;
  for (auto _ : state) {
    std::ifstream in(stored.path, std::ios::binary);
    base::Hasher hasher(base::DigestAlgorithm::sha256);
    std::string block(1 << 20, '\0');
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
      hasher.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
    }
    benchmark::DoNotOptimize(hasher.finish_hex());
  }
  state.counters["pack_bytes"] = static_cast<double>(stored.pack.size());
}
BENCHMARK(BM_StoredPackOneHash)->Iterations(quillet::bench::iterations(40))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
