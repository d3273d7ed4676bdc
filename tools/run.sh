#!/usr/bin/env bash
# Builds the release executable and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillet-driver quillet-powershell
exec build/release/src/app/quillet-driver "$@"
