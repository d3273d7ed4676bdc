# shellcheck shell=bash
# Where PowerShell 7 lives, for the scripts that install or check it (sourced, never run).
# It installs once per machine into a tool folder that every clone shares, so a new clone does not
# spend minutes installing it again; QUILLET_TOOLS_CACHE names another tool folder. CMakeLists.txt
# reads the version from the line below and finds PowerShell in the same folder.
readonly pwsh_version=7.6.9
tools_cache=${QUILLET_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillet-driver}
if [[ $tools_cache != /* ]]; then
  echo "The tool folder \"$tools_cache\" is not an absolute path; set QUILLET_TOOLS_CACHE to one." >&2
  exit 1
fi
pwsh_folder=$tools_cache/pwsh-$pwsh_version
# Marks an install whose assemblies were compiled ahead; an older install without it is made again.
readonly pwsh_compiled_mark=.compiled-ahead

pwsh_installed() {
  [[ -x "$pwsh_folder/pwsh" && -d "$pwsh_folder/.store/powershell/$pwsh_version" &&
     -f "$pwsh_folder/$pwsh_compiled_mark" ]]
}
