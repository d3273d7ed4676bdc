#!/usr/bin/env bash
# Puts in place everything the C++ build needs, so that a missing piece stops the run and test
# commands before minutes of building rather than after: the set-up (Node.js, dotnet, the Debian
# packages and PowerShell 7, through tools/setup.sh), the front-end's npm packages and the built
# front-end that the executable embeds. Everything it prints goes to standard error.
#
# It takes a few milliseconds when nothing changed, since the run command pays it on every start:
# the set-up runs again only when its stamp no longer holds, and the front-end is built again only
# when frontend/dist is missing or older than its sources.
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
