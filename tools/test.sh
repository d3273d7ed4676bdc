#!/usr/bin/env bash
# Builds and runs every test: the front-end's tests, then in one build under AddressSanitizer and
# UndefinedBehaviorSanitizer a short bounded fuzzing run of each reader of outside bytes and the
# whole GoogleTest suite; the programs the run command builds, with its compiler and flags, and
# every benchmark program beside them, each benchmark run once; and the run command end to end.
#
# Each phase prints one line with its elapsed time; its full output goes to build/test-logs/ and
# is shown only when the phase fails.
#   QUILLET_FUZZ_SECONDS  seconds each fuzz target runs (0 replays the seeds only), to shorten a
#                         warm run while developing. CI always runs the default below.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/pwsh_location.sh

# By default the fuzz targets share a fixed time, split over the cores, so a new target shortens
# each run rather than lengthening the test command; each still runs a few seconds at least.
readonly fuzz_budget_seconds=120 min_fuzz_seconds=4
# Longest one input may take before libFuzzer counts it a hang.
readonly fuzz_input_timeout_seconds=25
fuzz_seconds=${QUILLET_FUZZ_SECONDS:-}
if [[ -n $fuzz_seconds && ! $fuzz_seconds =~ ^[0-9]+$ ]]; then
  echo "test: QUILLET_FUZZ_SECONDS must be a whole number of seconds, not \"$fuzz_seconds\"." >&2
  exit 2
fi

readonly logs=build/test-logs
mkdir -p "$logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Progress lines rewrite themselves on a terminal; a log gets whole lines only.
[[ -t 1 ]] && on_terminal=1 || on_terminal=0

readonly phase_count=9
phase=0
phase_start=0

elapsed() {
  local seconds=$((SECONDS - phase_start))
  printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
}

begin_phase() {
  phase=$((phase + 1))
  phase_title="$phase/$phase_count $1 ..."
  phase_log="$logs/$phase.log"
  phase_start=$SECONDS
  ((on_terminal)) && printf '%s' "$phase_title"
  return 0
}

end_phase() {
  ((on_terminal)) && printf '\r\033[K'
  printf '%s %s%s\n' "$phase_title" "$1" "$(elapsed)"
}

# Shows why a phase failed: a build's first failed step onwards, else the end of its log.
show_failure() {
  if grep -q '^FAILED: ' "$phase_log"; then
    sed -n '/^FAILED: /,$p' "$phase_log" | head -n 200
  else
    tail -n 100 "$phase_log"
  fi
  echo "test: the whole output is in $phase_log" >&2
}

# run_phase TITLE COMMAND...: one quiet phase.
run_phase() {
  begin_phase "$1"
  shift
  if "$@" >"$phase_log" 2>&1; then
    end_phase ""
  else
    end_phase "failed after "
    show_failure
    exit 1
  fi
}

# Every check runs, so one phase shows all that is wrong; any one of them fails the phase.
check_sources() {
  local failed=0
  bash tools/check_setup.sh || failed=1
  # The platform boundary: system headers only in the Linux platform layer.
  bash tools/check_os_headers.sh || failed=1
  # The layering: each library includes only what its declared dependencies allow.
  node tools/check_includes.mjs || failed=1
  # The names: each folder's code in the namespace its path spells.
  node tools/check_namespaces.mjs || failed=1
  bash tools/check_format.sh || failed=1
  return "$failed"
}

# Each target fuzz_NAME starts from the seeds in fuzz/corpus/NAME, or in its driver source's
# tests/vendors/<source>/fuzz/corpus/NAME, copied so the run adds nothing.
run_fuzz_target() {
  local target=$1 name corpus limit seeds
  name=$(basename "$target")
  corpus="$scratch/${name#fuzz_}"
  mkdir -p "$corpus"
  for seeds in "fuzz/corpus/${name#fuzz_}" tests/vendors/*/fuzz/corpus/"${name#fuzz_}"; do
    if [[ -d $seeds ]]; then cp -r "$seeds/." "$corpus/"; fi
  done
  # libFuzzer stops only once more whole seconds than its limit have passed, so the limit is one
  # below the seconds wanted; it takes 0 as no limit, which leaves two seconds as the shortest run.
  # No time at all means one pass over the seeds.
  if ((fuzz_seconds == 0)); then
    limit=-runs=0
  else
    limit=-max_total_time=$((fuzz_seconds > 1 ? fuzz_seconds - 1 : 1))
  fi
  # One input that hangs fails the run with its target's name at once, rather than stalling CI.
  "$target" "$limit" -timeout="$fuzz_input_timeout_seconds" "$corpus" >"$corpus.log" 2>&1 ||
    { tail -n 60 "$corpus.log"; echo "fuzz: $name found a fault"; return 1; }
}

# The targets run side by side, one per core, so the wait grows with the targets over the cores.
run_fuzz_targets() {
  local failed=0 running=0 target
  for target in "${fuzz_targets[@]}"; do
    if ((running >= $(nproc))); then
      wait -n || failed=1
      running=$((running - 1))
    fi
    run_fuzz_target "$target" &
    running=$((running + 1))
  done
  while ((running > 0)); do
    wait -n || failed=1
    running=$((running - 1))
  done
  return "$failed"
}

# One compile per core: on a virtual machine each switch between processes is dear, and the build
# on two cores with three jobs (ninja's own choice) took more processor time than with two.
build_tests() {
  cmake --preset dev
  cmake --build --preset dev --parallel "$(nproc)"
}

# The programs a user's first `bash tools/run.sh` builds, with its compiler and flags (its default
# preset: GCC, optimised), and every benchmark program over the same libraries. The tests' build is
# clang's, so a warning only GCC gives would otherwise first show on a user's machine.
readonly run_preset=run
build_run_programs() {
  cmake --preset "$run_preset"
  cmake --build --preset "$run_preset" --parallel "$(nproc)" --target quillet-driver quillet-powershell bench_programs
}

# Each benchmark program once, briefly (see bench/bench_once.h), so that a broken one fails here:
# one that exits non-zero or reports an error for any of its benchmarks. No figure is judged.
run_benchmarks() {
  local failed=0 program log
  for program in "build/$run_preset"/bench/bench_*; do
    [[ -f $program && -x $program ]] || continue
    log="$scratch/${program##*/}.log"
    if ! QUILLET_BENCH_ONCE=1 "$program" --benchmark_min_time=0 >"$log" 2>&1 || grep -q 'ERROR OCCURRED' "$log"; then
      cat "$log"
      echo "bench: ${program##*/} failed"
      failed=1
    fi
  done
  # The desktop figures need the DevTools endpoint, which only the tests' build has; one start.
  node bench/desktop_figures.mjs build/dev/src/main/quillet-driver build/dev/src/main/quillet-powershell frontend 1 ||
    { echo "bench: desktop_figures.mjs failed"; failed=1; }
  return "$failed"
}

# The tests' progress as one line, then the summary and the whole output of failed tests only.
# Many tests spend some of their time waiting on a child PowerShell or on a timed step, so one more
# test than cores keeps the cores busy; two more made the phase slower, for the switches between
# processes cost more processor time than the waits left idle.
run_tests() {
  begin_phase "running the C++ tests"
  local status=0
  ctest --preset dev -j "$(($(nproc) + 1))" 2>&1 | tee "$phase_log" | awk -v title="$phase_title" -v tty="$on_terminal" '
    match($0, /^ *[0-9]+\/[0-9]+ Test +#/) {
      split(substr($0, RSTART, RLENGTH), counts, "[/ ]+")
      done = counts[1] == "" ? counts[2] : counts[1]
      total = counts[1] == "" ? counts[3] : counts[2]
      if ($0 !~ /( Passed|\*Skipped) +[0-9.]+ sec$/) failed++
      if (tty) printf "\r%s %d/%d%s", title, done, total, failed ? " (" failed " failed)" : ""
    }' || status=$?
  ((on_terminal)) && printf '\r\033[K'
  if ((status == 0)); then
    printf '%s %s %s\n' "$phase_title" "$(grep -m1 '% tests passed' "$phase_log" || echo 'done')" "$(elapsed)"
    return 0
  fi
  printf '%s failed after %s\n' "$phase_title" "$(elapsed)"
  # A failed test's status line and the output ctest prints after it, up to the next test.
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#/ { showing = $0 !~ /( Passed|\*Skipped) +[0-9.]+ sec$/ }
    /% tests passed/ { showing = 1 }
    showing' "$phase_log"
  echo "test: the whole output is in $phase_log" >&2
  exit 1
}

# `tools/run.sh --scan` as a user runs it, on the release programs just built, over a fresh default
# machine root in a scratch home: standard output must be the inventory document alone, and the
# refresh script must set aside the very root the program made. The tool folder stays this user's: the scratch home has none.
check_run_command() {
  local home="$scratch/home" data
  data="$home/.local/share/quillet-driver"
  mkdir -p "$home"
  env -u QUILLET_MACHINE_ROOT -u XDG_DATA_HOME -u QUILLET_RUN_PRESET HOME="$home" QUILLET_TOOLS_CACHE="$tools_cache" \
    bash tools/run.sh --scan >"$scratch/inventory.json"
  python3 -m json.tool "$scratch/inventory.json" >/dev/null
  [[ -f "$data/machine/machine.json" ]] || { echo "run: no default machine root at $data/machine"; return 1; }
  env -u QUILLET_MACHINE_ROOT -u XDG_DATA_HOME HOME="$home" bash tools/refresh_machine_root.sh
  [[ ! -e "$data/machine" && -f "$data/machine.previous/machine.json" ]] ||
    { echo "refresh: the default root at $data/machine was not set aside"; return 1; }
}

run_phase "installing what is missing" bash tools/prerequisites.sh
run_phase "checking the set-up, the platform boundary and the layout" check_sources
# The first phase brought frontend/dist up to date, so the front-end's tests run over it as built.
run_phase "testing the front-end" bash tools/frontend.sh test-built
run_phase "building the C++ tests and the fuzz targets" build_tests
run_phase "building the release programs and the benchmarks (GCC)" build_run_programs
fuzz_targets=()
for target in build/dev/fuzz/fuzz_*; do
  [[ -f "$target" && -x "$target" ]] && fuzz_targets+=("$target")
done
if [[ -z $fuzz_seconds ]]; then
  # The targets run in rounds of one per core.
  fuzz_rounds=$(((${#fuzz_targets[@]} + $(nproc) - 1) / $(nproc)))
  fuzz_seconds=$((fuzz_budget_seconds / (fuzz_rounds > 0 ? fuzz_rounds : 1)))
  ((fuzz_seconds >= min_fuzz_seconds)) || fuzz_seconds=$min_fuzz_seconds
fi
run_phase "fuzzing ${#fuzz_targets[@]} targets for ${fuzz_seconds}s each" run_fuzz_targets
run_tests
run_phase "running each benchmark once" run_benchmarks
run_phase "checking the run command" check_run_command
