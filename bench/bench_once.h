#pragma once

// The test command runs every benchmark once, briefly, to see that it still works, without timing
// it: it sets QUILLET_BENCH_ONCE and passes --benchmark_min_time=0. A benchmark that fixes its own
// iteration count then runs one iteration, and one that generates a large input works on a
// sixteenth of it, so that the run takes seconds rather than minutes.

#include <cstdint>
#include <cstdlib>

#include <benchmark/benchmark.h>

namespace quillet::bench {

inline constexpr std::uint64_t kOnceDivisor = 16;

inline bool once() { return std::getenv("QUILLET_BENCH_ONCE") != nullptr; }

inline benchmark::IterationCount iterations(benchmark::IterationCount count) { return once() ? 1 : count; }

inline std::uint64_t scaled(std::uint64_t size) { return once() ? size / kOnceDivisor : size; }

}  // namespace quillet::bench
