#!/usr/bin/env bash
# Builds and runs every test: a short bounded fuzzing run of each reader of outside bytes,
# then the whole GoogleTest suite under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

# The platform boundary: system headers only in the Linux platform layer.
bash tools/check_os_headers.sh

# Fuzzing: a few seconds per target keeps the targets building and catches shallow faults.
# Each target fuzz_NAME starts from the seeds in fuzz/corpus/NAME, copied so the run adds nothing.
readonly fuzz_seconds=15
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_targets
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
run_fuzz_target() {
  local target=$1 name corpus
  name=$(basename "$target")
  corpus="$scratch/${name#fuzz_}"
  mkdir -p "$corpus"
  if [[ -d "fuzz/corpus/${name#fuzz_}" ]]; then cp -r "fuzz/corpus/${name#fuzz_}/." "$corpus/"; fi
  echo "fuzz: $name for ${fuzz_seconds}s"
  "$target" -max_total_time="$fuzz_seconds" "$corpus" >"$corpus.log" 2>&1 ||
    { tail -n 60 "$corpus.log" >&2; echo "fuzz: $name found a fault" >&2; return 1; }
}
# The targets run side by side, one per core, so the wait grows with the targets over the cores.
fuzz_failed=0
running=0
for target in build/fuzz/fuzz/fuzz_*; do
  [[ -f "$target" && -x "$target" ]] || continue
  if ((running >= $(nproc))); then
    wait -n || fuzz_failed=1
    running=$((running - 1))
  fi
  run_fuzz_target "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || fuzz_failed=1
  running=$((running - 1))
done
((fuzz_failed == 0)) || exit 1

bash tools/frontend.sh test
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev -j "$(nproc)"
