#!/usr/bin/env bash
# Builds and tests the web front-end that the executable embeds.
#   bash tools/frontend.sh install install the npm packages only
#   bash tools/frontend.sh build   install the npm packages, build frontend/dist
# Both building and testing read the driver sources' tables, which tools/prerequisites.sh has the
# C++ build write first.
#   bash tools/frontend.sh test    install, check the features' imports, run the unit tests, build,
#                                  check that the window's engine has every feature used, run the
#                                  browser test
#   bash tools/frontend.sh test-built  the same over the frontend/dist already built, as the test
#                                  command does once its first phase has brought that up to date
# The browser test photographs its states into build/screenshots/ only with QUILLET_SCREENSHOTS=1
# (QUILLET_SCREENSHOTS=1 bash tools/frontend.sh test); the photographs assert nothing.
# The npm packages are installed from package-lock.json only when it changed since the last
# install. Any failure stops the script with a non-zero exit code.
set -euo pipefail
cd "$(dirname "$0")/../frontend"

install_packages() {
  local stamp=node_modules/.quillet-lock-sha256
  local wanted
  wanted=$(sha256sum package-lock.json | cut -d' ' -f1)
  [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" ]] && return 0
  local log
  log=$(mktemp)
  if ! npm ci --no-audit --no-fund --loglevel=error >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "frontend: npm ci failed" >&2
    exit 1
  fi
  rm -f "$log"
  echo "$wanted" >"$stamp"
}

# The page's tables of the driver sources are written by the C++ build from the registrations
# (tools/source_tables), never by hand; the bundle and the tests read them.
require_source_tables() {
  [[ -f src/shared/generated/sources.js ]] && return 0
  echo "frontend: frontend/src/shared/generated/sources.js is missing; bash tools/prerequisites.sh has the build write it" >&2
  exit 1
}

# Says what it built on standard error, which the set-up's callers keep apart from their output.
build() {
  require_source_tables
  npx vite build --logLevel warn
  local files size
  files=$(find dist -type f | wc -l)
  size=$(du -sk dist | cut -f1)
  echo "frontend: built frontend/dist, $files files, $size KiB" >&2
}

# The window's engine, the browserslist field of package.json, must have every CSS feature and
# script API the front-end uses: the stylesheets as written and as built, and the scripts. Both
# checks run, so that one run shows all that the engine lacks.
check_engine_features() {
  local failed=0
  npx stylelint "src/**/*.css" "dist/**/*.css" || failed=1
  npx eslint src || failed=1
  return "$failed"
}

# run_tests [build]: the import check and the unit tests, then (after a build, when asked) the
# check of the engine's features and the browser test over frontend/dist.
run_tests() {
  require_source_tables
  # A feature imports only its own files and the shared modules, never another feature's.
  node ../tools/check_feature_imports.mjs
  # Both runners default to one worker fewer than the cores, which leaves one of two cores idle;
  # their test files share nothing, so each core runs one.
  local workers
  workers=$(nproc)
  npm test -- --maxWorkers="$workers" --minWorkers=1
  if [[ ${1:-} == build ]]; then build; fi
  check_engine_features
  node --test --test-concurrency="$workers" tests/browser/
}

case "${1:-}" in
  install)
    install_packages
    ;;
  build)
    install_packages
    build
    ;;
  test)
    install_packages
    run_tests build
    ;;
  test-built)
    [[ -f dist/index.html ]] || { echo "frontend: no frontend/dist to test; build it first" >&2; exit 1; }
    install_packages
    run_tests
    ;;
  *)
    echo "usage: bash tools/frontend.sh install|build|test|test-built" >&2
    exit 2
    ;;
esac
