// Streams 1 GiB from the local HTTPS test server through the verified download
// into the staging cache, and compares it in the same run with two anchors:
// `curl -s --output - URL | sha256sum` against the same server, and the
// machine's SHA-256 ceiling, `openssl speed -evp sha256` at 16 KiB blocks.
// Both anchors run right after each download, and each ratio is the median of
// the runs' own ratios, so that a host whose load drifts during the bench
// weighs each download against what the machine could do at that moment.
//
// Run it on tmpfs, e.g. `TMPDIR=/dev/shm taskset -c 4,5,6 bench_verified_download`:
// the client and the `curl | sha256sum` pipeline (two processes) both get the
// first two CPUs, and the test server the third, so that its own encryption is
// not part of what is compared. With two CPUs the client gets the first and the
// server the second; with one CPU everything shares it. The layout is printed.
//
// On a CPU with SHA instructions OpenSSL hashes several times faster than
// without, and the ratio to it then weighs the copies and page faults around
// the hash more than the hash. The label says which kind of CPU ran the bench;
// `OPENSSL_ia32cap=:~0x20000000` turns OpenSSL's use of SHA instructions off
// for the client, the server, curl and `openssl speed` alike, which measures
// this machine as one without them.

#include <cpuid.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/digest.h"
#include "base/uuid.h"
#include "bench_once.h"
#include "downloads/package_sources.h"
#include "downloads/verified_download.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"

namespace {

using namespace quillet;

constexpr std::uint64_t kPieceBytes = 1 << 20;
const std::uint64_t kPieces = quillet::bench::scaled(1024);
const std::uint64_t kPackageBytes = kPieceBytes * kPieces;
constexpr int kRuns = 5;
constexpr const char* kPackagePath = "/package.cab";

class QuietMonitor final : public downloads::DownloadMonitor {
 public:
  bool cancel_requested() const override { return false; }
  void report_progress(std::uint64_t) override {}
};

// The client side gets this many CPUs when the server can still have one of its own.
constexpr std::size_t kClientCpus = 2;

struct Cores {
  std::vector<int> client;
  int server = 0;
};

// The first CPUs this process may use: kClientCpus for the client and the next
// for the server; with fewer, the client takes the first and the server the last.
Cores bench_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw std::runtime_error("sched_getaffinity failed");
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() <= kClientCpus; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  if (cpus.empty()) throw std::runtime_error("no CPU is allowed");
  if (cpus.size() > kClientCpus) return Cores{{cpus.begin(), cpus.begin() + kClientCpus}, cpus.back()};
  return Cores{{cpus.front()}, cpus.back()};
}

// Threads and child processes started later by this thread inherit its CPUs.
void pin_calling_thread(const std::vector<int>& cpus) {
  cpu_set_t only;
  CPU_ZERO(&only);
  for (const int cpu : cpus) CPU_SET(cpu, &only);
  if (::sched_setaffinity(0, sizeof only, &only) != 0) throw std::runtime_error("sched_setaffinity failed");
}

std::string cpu_list(const std::vector<int>& cpus) {
  std::string text;
  for (const int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The CPU seconds the calling thread has used.
double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU seconds used by the children that have ended.
double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPUID leaf 7, EBX bit 29.
bool cpu_has_sha_instructions() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1U << 29)) != 0;
}

// What OpenSSL is told of the CPU's instructions, when anything.
std::string openssl_capability_setting() {
  const char* setting = std::getenv("OPENSSL_ia32cap");
  return setting == nullptr ? "unset" : std::string(setting);
}

using Pipe = std::unique_ptr<FILE, int (*)(FILE*)>;

// Bytes per second of `openssl speed -evp sha256` at 16 KiB blocks; 0 when it cannot be read.
double openssl_sha256_ceiling() {
  Pipe speed(::popen("openssl speed -evp sha256 -bytes 16384 -seconds 1 2>/dev/null", "r"), ::pclose);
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

struct Timing {
  double seconds = 0;
  double cpu_seconds = 0;
};

// The time `curl | sha256sum` takes for the package; none when the digest it prints is not the package's.
std::optional<Timing> curl_sha256sum(const test::HttpsTestServer& server, const std::string& digest) {
  const std::string port = std::to_string(server.port());
  const std::string command = "curl -s --cacert '" + server.ca_file().string() + "' --resolve dl.dell.com:" + port +
                              ":127.0.0.1 --output - https://dl.dell.com:" + port + kPackagePath + " | sha256sum";
  const double cpu_start = children_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  Pipe pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe.get()) != nullptr;
  pipe.reset();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!read || std::string(line).rfind(digest, 0) != 0) return std::nullopt;
  return Timing{elapsed.count(), children_cpu_seconds() - cpu_start};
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
  // The program builds its sources from the registrations; the bench's one source is built here.
  downloads::PackageSources sources;
  sources.add({.manufacturer = "Dell", .package_hosts = {"dl.dell.com"}});
  const Cores cores = bench_cores();
  const std::string piece = package_piece();
  const std::string digest = package_digest(piece);
  pin_calling_thread({cores.server});
  test::HttpsTestServer server;
  pin_calling_thread(cores.client);
  state.SetLabel("client and curl|sha256sum on CPUs " + cpu_list(cores.client) + ", server on CPU " +
                 std::to_string(cores.server) + "; SHA instructions " +
                 (cpu_has_sha_instructions() ? "present" : "absent") +
                 ", OPENSSL_ia32cap=" + openssl_capability_setting());
  server.script(kPackagePath, {.body = piece, .repeat = kPieces});
  const test::TestNetworkPolicy policy(server, std::chrono::seconds(600));
  const downloads::CatalogPackageEntry package{std::string("https://dl.dell.com") + kPackagePath, "Dell", digest,
                                               kPackageBytes};
  test::TempFolder temp;
  QuietMonitor monitor;
  base::RandomUuidSource uuids;

  std::vector<double> download_seconds;
  std::vector<double> download_cpu_seconds;
  std::vector<double> curl_seconds;
  std::vector<double> curl_cpu_seconds;
  std::vector<double> curl_ratios;
  std::vector<double> openssl_ratios;
  std::vector<double> ceilings_MBps;
  for (auto _ : state) {
    const double cpu_start = thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto published = downloads::download_manufacturer_catalog_package(package, temp.path() / "packages", monitor,
                                                                      policy, sources, uuids);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    download_cpu_seconds.push_back(thread_cpu_seconds() - cpu_start);
    if (!published) {
      state.SkipWithError(published.error().text.c_str());
      return;
    }
    state.SetIterationTime(elapsed.count());
    download_seconds.push_back(elapsed.count());
    std::filesystem::remove(*published);

    const std::optional<Timing> timing = curl_sha256sum(server, digest);
    if (!timing) {
      state.SkipWithError("curl | sha256sum did not print the package's digest");
      return;
    }
    curl_seconds.push_back(timing->seconds);
    curl_cpu_seconds.push_back(timing->cpu_seconds);
    curl_ratios.push_back(timing->seconds / elapsed.count());
    const double ceiling_MBps = openssl_sha256_ceiling() / 1e6;
    const double run_MBps = static_cast<double>(kPackageBytes) / 1e6 / elapsed.count();
    ceilings_MBps.push_back(ceiling_MBps);
    openssl_ratios.push_back(ceiling_MBps > 0 ? run_MBps / ceiling_MBps : 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));

  state.counters["download_MBps"] = static_cast<double>(kPackageBytes) / 1e6 / median(download_seconds);
  state.counters["curl_sha256sum_MBps"] = static_cast<double>(kPackageBytes) / 1e6 / median(curl_seconds);
  state.counters["openssl_sha256_MBps"] = median(ceilings_MBps);
  state.counters["x_curl_sha256sum"] = median(curl_ratios);
  state.counters["x_openssl_sha256"] = median(openssl_ratios);
  state.counters["x_openssl_sha256_lowest"] = *std::min_element(openssl_ratios.begin(), openssl_ratios.end());
  // Client-side CPU alone (the server's excluded), which a busy machine disturbs less than the elapsed time.
  // The download's own figure counts the thread that receives; a helper thread's time is not in it.
  state.counters["download_cpu_MBps"] = static_cast<double>(kPackageBytes) / 1e6 / median(download_cpu_seconds);
  state.counters["curl_sha256sum_cpu_MBps"] = static_cast<double>(kPackageBytes) / 1e6 / median(curl_cpu_seconds);
}

BENCHMARK(BM_VerifiedDownload1GiB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quillet::bench::iterations(kRuns))
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
