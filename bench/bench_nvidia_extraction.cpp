// Extracts every member of a package of about 100 MB of real binaries of this
// machine (a BCJ2 folder of ELF files and an LZMA2 folder of data files, as an
// NVIDIA package holds them) into a held stage, with the CRC-32 and SHA-256 of
// every member, and in the same run `7zz x -mmt=1` of the same archive into
// the same file system, then `7zz t -mmt=1`, which writes nothing. The
// extraction is meant to take no longer than 7zz's extraction on the same
// cores; it also flushes every member to disk, which 7zz does not. Counters:
// both 7zz times, the ratios of wall times to each and that of CPU times to
// 7zz's extraction, and the peak resident sizes of this process (during an
// extraction) and of 7zz. This process maps far more code than 7zz before it
// extracts anything, so what an extraction adds to its resident size is given
// too, beside 7zz's peak when it only lists the package.
//
// The second benchmark verifies a generated package of about 300 MB the way a
// library package's binaries are proven: the package directory and display
// metadata read again, the required binaries extracted and hashed, and each
// proven a member of the signed display catalog. Its baseline is `7zz t -mmt=1`
// of the same archive plus `sha256sum` of its members; the goal is at most 1.3
// times that.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "base/digest.h"
#include "bench_once.h"
#include "downloads/package_sources.h"
#include "formats/sevenzip/archive_directory.h"
#include "platform/linux/standin/machine_root.h"
#include "support/envelope_fixture.h"
#include "support/open_file.h"
#include "support/temp_folder.h"
#include "support/trust_fixtures.h"
#include "vendors/common/held_package_file.h"
#include "vendors/nvidia/nvidia_package_verification.h"
#include "vendors/nvidia/nvidia_payload.h"

namespace {

using namespace quillet;
namespace fs = std::filesystem;

const std::uint64_t kBinaryBytes = quillet::bench::scaled(100'000'000);
const std::uint64_t kDataBytes = quillet::bench::scaled(12'000'000);
constexpr std::size_t kMaxBinaries = 200;
constexpr std::size_t kMaxDataFiles = 50;
constexpr std::uint64_t kMinMemberBytes = 65'536;
constexpr std::uint64_t kMaxMemberBytes = 64'000'000;
constexpr std::uint64_t kSignatureHeaderBytes = 32;
constexpr std::string_view kElfMagic = "\177ELF";

std::string head_of(const fs::path& path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(bytes));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

std::string read_range(const fs::path& path, std::uint64_t offset, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uint64_t>(in.gcount()) != size) throw std::runtime_error("short read of " + path.string());
  return bytes;
}

std::uint64_t get_u64(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Regular files (no links, one copy of each inode) under `roots` whose first
// bytes do or do not mark an ELF image, by path, up to the byte and count bounds.
std::vector<fs::path> pick_files(const std::vector<fs::path>& roots, bool elf, std::uint64_t bytes, std::size_t count) {
  std::vector<fs::path> candidates;
  for (const fs::path& root : roots) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
      const std::uint64_t size = it->file_size(error);
      if (error || size < kMinMemberBytes || size > kMaxMemberBytes) continue;
      candidates.push_back(it->path());
    }
  }
  std::ranges::sort(candidates);
  std::vector<fs::path> picked;
  std::set<std::pair<std::uint64_t, std::uint64_t>> inodes;
  std::uint64_t total = 0;
  for (const fs::path& path : candidates) {
    if (total >= bytes || picked.size() == count) break;
    if ((head_of(path, kElfMagic.size()) == kElfMagic) != elf) continue;
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0 || !inodes.insert({facts.st_dev, facts.st_ino}).second) continue;
    picked.push_back(path);
    total += fs::file_size(path);
  }
  return picked;
}

struct BenchPackage {
  fs::path archive{};
  formats::sevenzip::ArchiveDirectory manifest{};
  std::vector<std::string> members{};
  // Archive path to the file it was made from.
  std::map<std::string, fs::path> sources{};
  std::uint64_t member_bytes = 0;
};

BenchPackage make_package(const fs::path& folder) {
  BenchPackage package;
  const fs::path source = folder / "source";
  const auto place = [&](const std::vector<fs::path>& files, const std::string& directory, const std::string& stem) {
    fs::create_directories(source / directory);
    for (std::size_t index = 0; index < files.size(); ++index) {
      const std::string extension = files[index].filename().string().find(".so") != std::string::npos ? ".dll" : ".bin";
      const std::string path = directory + "/" + stem + std::to_string(1000 + index) + extension;
      fs::copy_file(files[index], source / path);
      package.members.push_back(path);
      package.sources[path] = files[index];
      package.member_bytes += fs::file_size(files[index]);
    }
  };
  place(pick_files({"/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/libexec"}, true, kBinaryBytes, kMaxBinaries),
        "Display.Driver", "nv");
  place(pick_files({"/usr/share"}, false, kDataBytes, kMaxDataFiles), "Docs", "doc");

  // Two runs give each group its own folder and coder graph; the header stays plain to be read here.
  package.archive = folder / "package.7z";
  const std::string add = "cd '" + source.string() + "' && 7zz a -t7z -bso0 -bsp0 -mtr=off -mhc=off -mmt=3 ";
  run(add + "-m0=LZMA2 '" + package.archive.string() + "' Docs");
  run(add + "-mf=BCJ2 -m0=LZMA2 '" + package.archive.string() + "' Display.Driver");

  const std::string signature = head_of(package.archive, kSignatureHeaderBytes);
  const std::uint64_t next_offset = get_u64(signature, 12);
  const std::uint64_t next_size = get_u64(signature, 20);
  const std::string next = read_range(package.archive, kSignatureHeaderBytes + next_offset, next_size);
  auto manifest = formats::sevenzip::read_archive_directory(next, next_offset, kSignatureHeaderBytes);
  if (!manifest) throw std::runtime_error(manifest.error().text);
  package.manifest = std::move(*manifest);
  return package;
}

// Runs `7zz t -mmt=1` over the archive under /usr/bin/time, which alone reports
// 7zz's own peak resident size (a child of this process would count this
// process's pages it started from) and its CPU time: a busy machine stretches
// wall times, the CPU times less.
struct SevenZipRun {
  long peak_kib = 0;
  double cpu_seconds = 0;
};

SevenZipRun run_sevenzip(const std::string& arguments, const fs::path& report) {
  run("/usr/bin/time -f '%M %U %S' -o '" + report.string() + "' 7zz " + arguments);
  std::ifstream in(report);
  SevenZipRun facts;
  double user = 0;
  double system = 0;
  if (!(in >> facts.peak_kib >> user >> system)) throw std::runtime_error("unreadable report " + report.string());
  facts.cpu_seconds = user + system;
  return facts;
}

SevenZipRun test_with_sevenzip(const fs::path& archive, const fs::path& report) {
  return run_sevenzip("t -mmt=1 -bso0 -bsp0 '" + archive.string() + "'", report);
}

// Into `output`, which must not exist yet.
SevenZipRun extract_with_sevenzip(const fs::path& archive, const fs::path& output, const fs::path& report) {
  return run_sevenzip("x -mmt=1 -bso0 -bsp0 '-o" + output.string() + "' '" + archive.string() + "'", report);
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string sha256_of_file(const fs::path& path) {
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::ifstream in(path, std::ios::binary);
  std::string piece(1 << 20, '\0');
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    hasher.update(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
  }
  return hasher.finish_hex();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

// Sets the process's peak resident size back to its resident size, so that
// VmHWM afterwards is the peak of what follows.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExtractEveryMember(benchmark::State& state) {
  test::TempFolder folder;
  const BenchPackage package = make_package(folder.path());
  const platform::FileHandle opened = test::open_for_reading(package.archive);
  if (!opened.valid()) {
    state.SkipWithError("cannot open the package");
    return;
  }
  vendors::HeldPackageFile file(opened);
  const std::atomic<bool> cancel{false};
  base::SystemMonotonicClock clock;
  long sevenzip_peak_kib = 0;
  std::map<std::string, std::string> digests;
  double extraction_seconds = 0;
  double sevenzip_seconds = 0;
  double sevenzip_test_seconds = 0;
  double extraction_cpu_seconds = 0;
  double sevenzip_cpu_seconds = 0;
  long added_kib = 0;

  for (auto _ : state) {
    reset_peak_rss();
    const long resident_kib = status_kib("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = cpu_seconds();
    auto staged = vendors::nvidia::extract_nvidia_payload(file, package.manifest, package.members,
                                                          folder.path() / "stages", cancel, clock);
    const double took = seconds_since(started);
    extraction_cpu_seconds += cpu_seconds() - cpu_started;
    added_kib = std::max(added_kib, status_kib("VmHWM") - resident_kib);
    if (!staged) {
      state.SkipWithError(staged.error().text.c_str());
      break;
    }
    state.SetIterationTime(took);
    extraction_seconds += took;
    for (const vendors::nvidia::HeldPayload& held : staged->files()) digests[held.archive_path] = held.sha256;
    if (auto removed = vendors::nvidia::remove_payload_stage(*staged); !removed) {
      state.SkipWithError(removed.error().text.c_str());
      break;
    }
    const fs::path sevenzip_output = folder.path() / "sevenzip-output";
    const auto extracted = std::chrono::steady_clock::now();
    const SevenZipRun sevenzip =
        extract_with_sevenzip(package.archive, sevenzip_output, folder.path() / "sevenzip-report");
    sevenzip_seconds += seconds_since(extracted);
    sevenzip_peak_kib = std::max(sevenzip_peak_kib, sevenzip.peak_kib);
    sevenzip_cpu_seconds += sevenzip.cpu_seconds;
    fs::remove_all(sevenzip_output);
    const auto tested = std::chrono::steady_clock::now();
    test_with_sevenzip(package.archive, folder.path() / "sevenzip-report");
    sevenzip_test_seconds += seconds_since(tested);
  }

  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  for (const auto& [path, source] : package.sources) {
    if (digests[path] != sha256_of_file(source)) {
      state.SkipWithError(("SHA-256 differs for " + path).c_str());
      return;
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.member_bytes));
  state.counters["members"] = static_cast<double>(package.members.size());
  state.counters["member_MB"] = static_cast<double>(package.member_bytes) / 1e6;
  state.counters["package_MB"] = static_cast<double>(fs::file_size(package.archive)) / 1e6;
  state.counters["sevenzip_extract_s"] = sevenzip_seconds / runs;
  state.counters["sevenzip_test_s"] = sevenzip_test_seconds / runs;
  state.counters["ratio"] = extraction_seconds / sevenzip_seconds;
  state.counters["test_ratio"] = extraction_seconds / sevenzip_test_seconds;
  state.counters["cpu_ratio"] = extraction_cpu_seconds / sevenzip_cpu_seconds;
  state.counters["peak_rss_MiB"] = static_cast<double>(self.ru_maxrss) / 1024;
  state.counters["sevenzip_peak_rss_MiB"] = static_cast<double>(sevenzip_peak_kib) / 1024;
  // What an extraction adds to the process it runs in, beside 7zz's peak when it only lists the package.
  state.counters["extraction_added_MiB"] = static_cast<double>(added_kib) / 1024;
  state.counters["sevenzip_list_peak_rss_MiB"] =
      static_cast<double>(
          run_sevenzip("l -bso0 '" + package.archive.string() + "'", folder.path() / "list-report").peak_kib) /
      1024;
}

BENCHMARK(BM_ExtractEveryMember)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quillet::bench::iterations(5))
    ->UseManualTime();

const std::uint64_t kVerifiedBinaryBytes = quillet::bench::scaled(300'000'000);
// The catalog proof takes at most this many files of one catalog.
constexpr std::size_t kMaxVerifiedBinaries = 256;

struct VerifiedPackage {
  fs::path image{};
  fs::path source{};
  std::vector<std::string> binaries{};
  std::uint64_t member_bytes = 0;
  vendors::nvidia::NvidiaVerificationSteps steps{};
  quillet::vendors::nvidia::NvidiaMetadataVerification metadata{};
};

// A signed-catalog package of real binaries: the catalog lists every binary,
// and one install profile requires them all.
VerifiedPackage make_verified_package(const fs::path& folder, base::MonotonicClock& clock) {
  VerifiedPackage package;
  package.source = folder / "source";
  fs::create_directories(package.source / "Display.Driver");
  const test::Signer hardware = test::TestPki::shared().publisher(
      {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
  std::vector<test::CatalogEntry> listed;
  std::string binary_members;
  const std::vector<fs::path> files = pick_files({"/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/libexec"}, true,
                                                 kVerifiedBinaryBytes, kMaxVerifiedBinaries);
  for (std::size_t index = 0; index < files.size(); ++index) {
    const std::string path = "Display.Driver/nv" + std::to_string(1000 + index) + ".dll";
    fs::copy_file(files[index], package.source / path);
    listed.push_back(test::catalog_entry_for(test::read_file(files[index])));
    package.binaries.push_back(path);
    package.member_bytes += fs::file_size(files[index]);
    binary_members += " '" + path + "'";
  }
  const std::string catalog = test::make_catalog(listed, hardware, std::time(nullptr) - 60);
  test::write_file(package.source / "Display.Driver/nv_disp.cat", catalog);
  test::write_file(package.source / "Display.Driver/nv_disp.inf", "[Version]\r\nCatalogFile=nv_disp.cat\r\n");

  const fs::path archive = folder / "package.7z";
  const std::string add = "cd '" + package.source.string() + "' && 7zz a -t7z -bso0 -bsp0 -mtr=off -mmt=3 ";
  run(add + "-m0=LZMA2 -mf=off '" + archive.string() + "' Display.Driver/nv_disp.inf Display.Driver/nv_disp.cat");
  run(add + "-mf=BCJ2 -m0=LZMA2 '" + archive.string() + "'" + binary_members);
  package.image = folder / "package.exe";
  test::write_file(package.image, test::unsigned_envelope(test::read_file(archive)));

  quillet::vendors::nvidia::InfInstallProfile profile;
  profile.package_sha256 = sha256_of_file(package.image);
  profile.catalog_path = "Display.Driver/nv_disp.cat";
  profile.catalog_sha256 = base::sha256_hex(catalog);
  profile.required_archive_paths = package.binaries;
  package.metadata.install_profiles = {profile};
  package.steps = vendors::nvidia::nvidia_verification_steps(clock);
  return package;
}

void BM_VerifyPackage(benchmark::State& state) {
  test::TempFolder folder;
  const fs::path machine = folder.path() / "machine";
  fs::create_directories(machine);
  ::setenv(std::string(platform::kMachineRootVariable).c_str(), machine.c_str(), 1);
  test::install_trust_store(machine, test::TestPki::shared());
  base::SystemMonotonicClock clock;
  base::SystemWallClock wall;
  VerifiedPackage package = make_verified_package(folder.path(), clock);
  // The bench checks a held file and opens no library, so no source's offer rules are asked.
  const downloads::PackageSources sources;
  const vendors::nvidia::NvidiaVerificationContext context{package.steps, clock, wall, sources};
  const platform::FileHandle opened = test::open_for_reading(package.image);
  if (!opened.valid()) {
    state.SkipWithError("cannot open the package");
    return;
  }
  vendors::HeldPackageFile file(opened);
  const std::atomic<bool> cancel{false};
  const std::string digest = package.metadata.install_profiles.front().package_sha256;
  double verification_seconds = 0;
  double baseline_seconds = 0;
  std::size_t proven = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto profile = vendors::nvidia::verify_nvidia_package_payload(
        file, package.metadata, digest, folder.path() / "nvidia-metadata-auth", folder.path() / "nvidia-payload-auth",
        cancel, context);
    const double took = seconds_since(started);
    if (!profile) {
      state.SkipWithError(profile.error().text.c_str());
      break;
    }
    proven = profile->files.size();
    state.SetIterationTime(took);
    verification_seconds += took;

    const auto baseline = std::chrono::steady_clock::now();
    test_with_sevenzip(folder.path() / "package.7z", folder.path() / "sevenzip-report");
    run("cd '" + package.source.string() + "' && sha256sum Display.Driver/* > /dev/null");
    baseline_seconds += seconds_since(baseline);
  }
  ::unsetenv(std::string(platform::kMachineRootVariable).c_str());
  const auto runs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.member_bytes));
  state.counters["files"] = static_cast<double>(proven);
  state.counters["member_MB"] = static_cast<double>(package.member_bytes) / 1e6;
  state.counters["package_MB"] = static_cast<double>(fs::file_size(package.image)) / 1e6;
  state.counters["baseline_s"] = baseline_seconds / runs;
  state.counters["ratio"] = verification_seconds / baseline_seconds;
}

BENCHMARK(BM_VerifyPackage)->Unit(benchmark::kMillisecond)->Iterations(quillet::bench::iterations(2))->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
