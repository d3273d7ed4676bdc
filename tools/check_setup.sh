#!/usr/bin/env bash
# Checks that tools/setup.sh stops with one clear sentence on a machine whose Node.js is missing,
# too old or without npm, and lets a recent one through, by putting a made-up `node` on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
wanted="install Node.js 20.19 or newer with npm (from nodejs.org or NodeSource; Debian 12's own is too old)."

failed=0
# check NAME NODE_VERSION|- NPM(yes|no) EXPECTED_STDERR|-
#   NODE_VERSION "-" puts no node on PATH; EXPECTED_STDERR "-" expects success.
check() {
  local name=$1 version=$2 npm=$3 expected=$4 bin="$scratch/$1" got status=0
  mkdir -p "$bin"
  # Every package reads as installed, so a case that passes the Node.js check ends at once.
  printf '#!/bin/sh\nprintf "install ok installed"\n' >"$bin/dpkg-query"
  chmod +x "$bin/dpkg-query"
  if [[ $version != - ]]; then
    printf '#!/bin/sh\necho %s\n' "$version" >"$bin/node"
    chmod +x "$bin/node"
  fi
  local path=$bin
  if [[ $npm == yes ]]; then
    ln -s "$(command -v npm)" "$bin/npm"
    path="$bin:$PATH"
  fi
  got=$(PATH=$path "$BASH" tools/setup.sh 2>&1 >/dev/null) || status=$?
  if [[ $expected == - ]]; then
    if ((status != 0)); then
      echo "check_setup: $name: setup failed: $got" >&2
      failed=1
    fi
  elif ((status == 0)) || [[ $got != "$expected" ]]; then
    printf 'check_setup: %s: exit %d with\n  %s\nwanted\n  %s\n' "$name" "$status" "$got" "$expected" >&2
    failed=1
  fi
}

check missing - no "setup: Node.js is missing; $wanted"
check debian-12 v18.19.0 yes "setup: Node.js v18.19.0 is too old; $wanted"
check one-minor-short v20.18.3 yes "setup: Node.js v20.18.3 is too old; $wanted"
check unreadable "node: bad option" yes \
  "setup: cannot tell the version of $scratch/unreadable/node (it printed \"node: bad option\"); $wanted"
check without-npm v22.1.0 no "setup: npm is missing beside Node.js v22.1.0; $wanted"
check oldest-accepted v20.19.0 yes -
check newer-major v22.0.0 yes -
exit "$failed"
