// Reads and writes a history-like document of about 1 MiB, and parses and dumps
// the same document with nlohmann::json for comparison. The record reader is
// meant to be at least twice as fast as the DOM parse, and the compact writer
// faster than the DOM's dump().

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include "json/record.h"

namespace {

using namespace quillet;

struct HistoryEntry {
  std::string id{};
  std::uint64_t time = 0;
  std::string kind{};
  std::string title{};
  std::string detail{};
  std::string outcome{};
  static const json::RecordTable<HistoryEntry> json_table;
};

const json::RecordTable<HistoryEntry> HistoryEntry::json_table{"HistoryEntry",
                                                               json::Strict,
                                                               json::field("id", &HistoryEntry::id),
                                                               json::field("time", &HistoryEntry::time),
                                                               json::field("kind", &HistoryEntry::kind),
                                                               json::field("title", &HistoryEntry::title),
                                                               json::field("detail", &HistoryEntry::detail),
                                                               json::field("outcome", &HistoryEntry::outcome)};

constexpr std::size_t kDocumentBytes = 1 << 20;

std::vector<HistoryEntry> make_entries() {
  static constexpr const char* kKinds[] = {"scan", "install", "download", "restore"};
  static constexpr const char* kOutcomes[] = {"success", "failure", "cancelled"};
  static constexpr const char* kTitles[] = {
      "NVIDIA GeForce RTX 4070 \xE2\x80\x93 driver 551.86",
      "Intel(R) Ethernet Connection (7) I219-V",
      "Realtek \"High Definition\" Audio",
      "AMD Ryzen\xE2\x84\xA2 chipset driver for Caf\xC3\xA9 PC",
  };
  std::vector<HistoryEntry> entries;
  std::size_t bytes = 0;
  for (std::uint64_t i = 0; bytes < kDocumentBytes; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08llx-4b1e-4c2d-9a7f-%012llx", static_cast<unsigned long long>(i * 2654435761u),
                  static_cast<unsigned long long>(i));
    HistoryEntry entry{
        .id = id,
        .time = 1700000000 + i * 37,
        .kind = kKinds[i % 4],
        .title = kTitles[i % 4],
        .detail = "Installed from C:\\ProgramData\\Quillet\\packages\\" + std::to_string(i) +
                  ".exe\n\tExit code 0; signer \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 verified in " +
                  std::to_string(i % 997) + " ms.",
        .outcome = kOutcomes[i % 3],
    };
    bytes += json::write(entry).size() + 1;
    entries.push_back(std::move(entry));
  }
  return entries;
}

const std::vector<HistoryEntry>& entries() {
  static const std::vector<HistoryEntry> all = make_entries();
  return all;
}

const std::string& document() {
  static const std::string text = json::write(entries());
  return text;
}

void BM_RecordReader(benchmark::State& state) {
  for (auto _ : state) {
    auto read = json::read<std::vector<HistoryEntry>>(document());
    if (!read) {
      state.SkipWithError(read.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_RecordReader);

void BM_CompactWriter(benchmark::State& state) {
  for (auto _ : state) {
    std::string written = json::write(entries());
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_CompactWriter);

void BM_NlohmannDump(benchmark::State& state) {
  const nlohmann::json parsed = nlohmann::json::parse(document());
  for (auto _ : state) {
    std::string written = parsed.dump();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_NlohmannDump);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(document(), nullptr, false);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_NlohmannParse);

// Keeps the console output and remembers each benchmark's time per iteration.
class TimingReporter : public benchmark::ConsoleReporter {
 public:
  // Without colour codes: the output usually ends up in a log.
  TimingReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const std::map<std::string, double>& times() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

// Blocks up to this size come from the heap rather than from fresh mappings.
constexpr int kMappedBlockThreshold = 32 << 20;
// Freed heap memory above this much stays with the process.
constexpr int kHeapTrimThreshold = 1 << 30;

int main(int argc, char** argv) {
  // First touches of fresh pages cost more than the JSON work on this machine,
  // and whether a benchmark's blocks are fresh would otherwise depend on what
  // the benchmarks before it freed. With freed memory kept, every figure is the
  // steady cost of its code alone, anchors included.
  mallopt(M_MMAP_THRESHOLD, kMappedBlockThreshold);
  mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
  benchmark::Initialize(&argc, argv);
  std::printf("document: %zu bytes, %zu entries\n", document().size(), entries().size());
  TimingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& times = reporter.times();
  const auto ours = times.find("BM_RecordReader");
  const auto theirs = times.find("BM_NlohmannParse");
  if (ours != times.end() && theirs != times.end()) {
    std::printf("reader speed ratio vs nlohmann DOM parse: %.2fx\n", theirs->second / ours->second);
  }
  const auto writer = times.find("BM_CompactWriter");
  const auto dump = times.find("BM_NlohmannDump");
  if (writer != times.end() && dump != times.end()) {
    constexpr double kBytesPerMegabyte = 1e6;
    std::printf("compact writer: %.1f MB/s; speed ratio vs nlohmann dump(): %.2fx\n",
                static_cast<double>(document().size()) / writer->second / kBytesPerMegabyte,
                dump->second / writer->second);
  }
  benchmark::Shutdown();
  return 0;
}
