#!/usr/bin/env bash
# Puts in place everything the C++ build needs, so that a missing piece stops the run and test
# commands before minutes of building rather than after: the set-up (Node.js, dotnet, the Debian
# packages and PowerShell 7, through tools/setup.sh), the configured build, the page's tables of the
# driver sources that the build writes from their registrations, the front-end's npm packages and
# the built front-end that the executable embeds. Everything it prints goes to standard error.
#   QUILLET_RUN_PRESET  the build that writes the tables (default run, as for tools/run.sh)
#
# It takes a few milliseconds when nothing changed, since the run command pays it on every start:
# the set-up runs again only when its stamp no longer holds, the tables only when a C++ input of
# the build changed after they were last written, and the front-end is built again only when
# frontend/dist is missing or older than its sources.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/pwsh_location.sh

# The stamp of the last successful set-up holds what it found: the PowerShell folder, Node.js and
# dotnet. The set-up runs again when any of them is now another or gone, or when the set-up's own
# scripts, those programs or the Debian packages (dpkg's status file) changed after it.
# The programs are looked up through the shell's own table, and the stamp read with a builtin,
# since each process started here delays every start of the run command.
readonly setup_stamp=build/setup.stamp
hash node dotnet 2>/dev/null || true
node=${BASH_CMDS[node]:-}
dotnet=${BASH_CMDS[dotnet]:-}
found="$pwsh_folder"$'\n'"$node"$'\n'"$dotnet"
setup_current() {
  local recorded="" changed
  [[ -n $node && -n $dotnet && -f $setup_stamp ]] || return 1
  IFS= read -r -d '' recorded <"$setup_stamp" || true
  [[ ${recorded%$'\n'} == "$found" ]] && pwsh_installed || return 1
  changed=$(find -H tools/setup.sh tools/pwsh_location.sh /var/lib/dpkg/status "$node" "$dotnet" \
              -newer "$setup_stamp" -print -quit) || return 1
  [[ -z $changed ]]
}
if ! setup_current; then
  bash tools/setup.sh >&2
  mkdir -p build
  printf '%s\n' "$found" >"$setup_stamp.new"
  mv "$setup_stamp.new" "$setup_stamp"
fi

# Ninja configures again by itself when a CMakeLists.txt changed; only a folder never configured, or
# configured before the presets last changed, is configured here. CMake leaves its cache file's time
# alone when nothing in it changed, so the configure has a stamp of its own.
preset=${QUILLET_RUN_PRESET:-run}
readonly build="build/$preset"
readonly configured_stamp="$build/configured.stamp"
if [[ ! -f $build/build.ninja || ! -f $configured_stamp || CMakePresets.json -nt $configured_stamp ]]; then
  cmake --preset "$preset" >/dev/null
  touch "$configured_stamp"
fi

# The page's tables of the driver sources (tools/source_tables): the build compiles the
# registrations and writes the module among the front-end's sources, before the front-end is built
# from them. That build's stamp carries the time it started, so a file saved while it ran still
# counts as newer.
readonly source_tables=frontend/src/shared/generated/sources.js
readonly tables_inputs=(src cmake tools/source_tables CMakeLists.txt CMakePresets.json)
readonly tables_stamp="$build/source-tables.stamp"
if [[ ! -f $source_tables || ! -f $tables_stamp ||
      -n $(find -H "${tables_inputs[@]}" -newer "$tables_stamp" -print -quit) ]]; then
  touch "$tables_stamp.started"
  cmake --build --preset "$preset" --target frontend_source_tables >&2
  mv "$tables_stamp.started" "$tables_stamp"
fi

# The build's plugins make part of what it writes, the theme tokens among it.
readonly frontend_sources=(frontend/src frontend/plugins frontend/index.html frontend/vite.config.js
                           frontend/package.json frontend/package-lock.json)
# A build replaces the whole of frontend/dist, index.html included, so its time is the build's.
readonly frontend_built=frontend/dist/index.html
# tools/frontend.sh writes this after each successful install of the npm packages; a changed
# package-lock.json is newer than the built front-end, whose build installs them again first.
readonly npm_installed=frontend/node_modules/.quillet-lock-sha256
if [[ ! -f $frontend_built ||
      -n $(find "${frontend_sources[@]}" -newer "$frontend_built" -print -quit) ]]; then
  echo "prerequisites: building the front-end" >&2
  bash tools/frontend.sh build >&2
elif [[ ! -f $npm_installed ]]; then
  bash tools/frontend.sh install >&2
fi
