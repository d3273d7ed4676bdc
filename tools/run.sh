#!/usr/bin/env bash
# Builds the release executable when its sources changed and runs it with the given arguments.
# Everything the set-up and the build print goes to standard error, so standard output carries only
# the program's own output: `bash tools/run.sh --scan > inventory.json`.
#   QUILLET_RUN_PRESET  the build to run (default run, optimised without debug information; release
#                       keeps it, for profiling; dev runs the sanitized debug build)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${QUILLET_RUN_PRESET:-run}
readonly build="build/$preset"
readonly programs=("$build/src/main/quillet-driver" "$build/src/main/quillet-powershell")
# A first build of the two programs takes minutes, and the configure before it prints nothing, so
# the wait is announced with a rough length: the processor minutes that the configure, the run
# build and a scan took from a fresh clone (8.5, on four cores of the 15-core project host), over
# the cores the build may use. The other builds keep debug information and take longer.
readonly first_build_cpu_minutes=9
if [[ ! -x ${programs[0]} || ! -x ${programs[1]} ]]; then
  build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  minutes=$(((first_build_cpu_minutes + build_jobs - 1) / build_jobs))
  length="about $minutes min on $build_jobs cores, more when they are busy"
  [[ $preset == run ]] || length="longer than the run build's $minutes min on $build_jobs cores"
  echo "run: building ${programs[0]##*/} and ${programs[1]##*/} for the first time ($preset build): $length" >&2
fi

# The set-up configures the build and has it write the page's source tables before it builds the
# front-end, for the preset asked for here.
QUILLET_RUN_PRESET=$preset bash tools/prerequisites.sh >&2

# Even a build with nothing to do costs seconds, so it is skipped when no input of the programs is
# newer than the last successful build. That build's stamp carries the time it started, so a file
# saved while it ran still counts as newer. dpkg's status file stands for the system headers and
# libraries the build reads.
readonly build_inputs=(src scripts cmake tools frontend/dist CMakeLists.txt CMakePresets.json /var/lib/dpkg/status)
readonly built_stamp="$build/run-programs.stamp"
if [[ ! -f $built_stamp || ! -x ${programs[0]} || ! -x ${programs[1]} ||
      -n $(find -H "${build_inputs[@]}" -newer "$built_stamp" -print -quit) ]]; then
  touch "$built_stamp.started"
  cmake --build --preset "$preset" --target "${programs[@]##*/}" >&2
  mv "$built_stamp.started" "$built_stamp"
fi
exec "${programs[0]}" "$@"
