#!/usr/bin/env bash
# Sets the default machine root aside, so the next start of the program makes it again from this
# computer's hardware (after a device was added or removed). The old root, with whatever drivers
# and state the program gave it, is kept beside it as "machine.previous", replacing an older one.
# A root named by QUILLET_MACHINE_ROOT is the user's own and is left alone.
set -euo pipefail

if [[ -n ${QUILLET_MACHINE_ROOT+set} ]]; then
  echo "refresh: QUILLET_MACHINE_ROOT names a machine root of your own; unset it to refresh the default root." >&2
  exit 1
fi
# The same rule the program follows: XDG_DATA_HOME, else the home from HOME or the password database.
if [[ ${XDG_DATA_HOME:-} == /* ]]; then
  data=$XDG_DATA_HOME
else
  home=${HOME:-}
  [[ $home == /* ]] || home=$(getent passwd "$(id -u)" | cut -d: -f6)
  if [[ $home != /* ]]; then
    echo "refresh: cannot find your home folder: HOME is not set and the password database names none." >&2
    exit 1
  fi
  data=$home/.local/share
fi
root=$data/quillet-driver/machine

if [[ ! -e $root ]]; then
  echo "refresh: there is no default machine root at $root yet; the next start makes it." >&2
  exit 0
fi
rm -rf "$root.previous"
mv "$root" "$root.previous"
echo "refresh: set $root aside as $root.previous; the next start makes it again from this computer's hardware." >&2
