#!/usr/bin/env bash
# Keeps every C++ file of the project in the layout .clang-format describes, so a change carries only
# its own lines and never a reformatting of its neighbours. The formatter is Debian 12's clang-format
# 14, named by version: another version lays some constructs out differently.
# On a failure it names each file; `clang-format-14 -i FILE` puts one right.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly formatter=clang-format-14
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
# Each formatter takes a batch, since its start costs more than a file; a batch that fails is checked
# again file by file, each failing file named on a line of its own, so that the lines of formatters
# running side by side cannot mix.
readonly batch_files=40
check_batch='
  "$0" --dry-run --Werror "$@" >/dev/null 2>&1 && exit 0
  for file; do "$0" --dry-run --Werror "$file" >/dev/null 2>&1 || echo "$file"; done'
misformatted=$(printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -n "$batch_files" sh -c "$check_batch" "$formatter" | sort)
if [[ -n $misformatted ]]; then
  echo "check_format: these files differ from .clang-format (run $formatter -i on them):" >&2
  printf '  %s\n' $misformatted >&2
  exit 1
fi
