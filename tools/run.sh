#!/usr/bin/env bash
# Builds the release executable and runs it with the given arguments. Everything the set-up and
# the build print goes to standard error, so standard output carries only the program's own
# output: `bash tools/run.sh --scan > inventory.json`.
#   QUILLET_RUN_PRESET  the build to run (default release; dev runs the sanitized debug build)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${QUILLET_RUN_PRESET:-release}
bash tools/setup.sh >&2
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target quillet-driver quillet-powershell >&2
exec "build/$preset/src/app/quillet-driver" "$@"
