#!/usr/bin/env bash
# Builds and runs every test: a short bounded fuzzing run of each reader of outside bytes,
# then the whole GoogleTest suite under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

# Fuzzing: a few seconds per target keeps the targets building and catches shallow faults.
readonly fuzz_seconds=20
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in build/fuzz/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus_seed="fuzz/corpus/${name#fuzz_}"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  [[ -d "$corpus_seed" ]] && cp -r "$corpus_seed/." "$scratch/"
  echo "fuzz: $name for ${fuzz_seconds}s"
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$scratch" 2>"$scratch.log" ||
    { tail -n 60 "$scratch.log" >&2; exit 1; }
  rm -rf "$scratch" "$scratch.log"
done

cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev -j "$(nproc)"
