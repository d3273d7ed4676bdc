// Reads and reviews a generated 5 MB display-driver INF whose install section
// copies 20,000 files from 4,000 package members. The goal is the whole review
// in under 100 ms on one core; the figure is reported as bytes per second of
// INF. The review records at most 16,384 items, so this INF ends in the quota
// text after binding that many copies; the 16,000-row INF of the same size
// completes with a profile and is measured beside it.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "vendors/nvidia/install_profile_fixture.h"
#include "vendors/nvidia/nvidia_install_profile.h"

namespace {

using namespace quillet;

constexpr std::size_t kInfBytes = 5'000'000;
constexpr std::size_t kMembers = 4'000;

void review_generated_inf(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const std::string inf = vendors::nvidia::testing_support::generated_profile_inf(rows, kMembers, kInfBytes);
  const formats::sevenzip::ArchiveDirectory package = vendors::nvidia::testing_support::package_with_members(
      vendors::nvidia::testing_support::generated_profile_members(kMembers));
  std::atomic<bool> cancel{false};
  base::SystemMonotonicClock clock;
  for (auto _ : state) {
    auto closure = vendors::nvidia::read_inf_closure(inf);
    if (!closure) std::abort();
    auto builder = vendors::nvidia::create_profile_builder(*closure, package, cancel, clock);
    if (!builder) std::abort();
    auto reviewed = vendors::nvidia::review_inf_install_profile(*builder, "section016");
    // Within the item budget the review completes; past it, it must end in the quota text.
    if (reviewed.has_value() != (rows <= 16'000)) std::abort();
    benchmark::DoNotOptimize(builder->required_files.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inf.size()));
}

BENCHMARK(review_generated_inf)->Arg(20'000)->Arg(16'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
