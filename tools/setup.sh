#!/usr/bin/env bash
# Installs every Debian package that building, testing and running need (as root, or through sudo),
# and PowerShell 7 once per machine. Idempotent and quiet: it asks apt only for what is missing, and
# stops loudly on any failure.
set -euo pipefail

# The front-end's build tools need Node.js 20.19 or newer with its npm, which Debian 12 does not
# package (its own Node.js is 18), so they are checked first, before minutes of installing.
readonly node_major=20 node_minor=19
node_wanted="Node.js $node_major.$node_minor or newer with npm (from nodejs.org or NodeSource; Debian 12's own is too old)"
if ! command -v node >/dev/null; then
  echo "setup: Node.js is missing; install $node_wanted." >&2
  exit 1
fi
node_version=$(node --version 2>/dev/null || true)
if [[ ! $node_version =~ ^v([0-9]+)\.([0-9]+)\. ]]; then
  echo "setup: cannot tell the version of $(command -v node) (it printed \"$node_version\"); install $node_wanted." >&2
  exit 1
fi
if ((BASH_REMATCH[1] < node_major || (BASH_REMATCH[1] == node_major && BASH_REMATCH[2] < node_minor))); then
  echo "setup: Node.js $node_version is too old; install $node_wanted." >&2
  exit 1
fi
if ! command -v npm >/dev/null; then
  echo "setup: npm is missing beside Node.js $node_version; install $node_wanted." >&2
  exit 1
fi

# shellcheck source=tools/pwsh_location.sh
source "$(dirname "$0")/pwsh_location.sh"
# PowerShell 7 (below) runs on the .NET runtime that comes with the SDK, so dotnet is needed even
# once the tool is installed.
if ! command -v dotnet >/dev/null; then
  echo "setup: dotnet is missing; install the .NET SDK, through which PowerShell $pwsh_version installs and runs." >&2
  exit 1
fi

packages=(
  cmake ninja-build ccache g++ pkg-config lld
  clang-16 libclang-rt-16-dev clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev
  libbrotli-dev liblzma-dev zlib1g-dev libdeflate-dev chromium
  libcurl4-openssl-dev libcpp-httplib-dev osslsigncode 7zip zip python3
  libpcre2-dev libmspack-dev gcab
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev xvfb xauth
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  if ! "${sudo_cmd[@]}" apt-get update -qq >/tmp/quillet-setup-apt.log 2>&1 ||
     ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
         >>/tmp/quillet-setup-apt.log 2>&1; then
    cat /tmp/quillet-setup-apt.log >&2
    echo "setup: installing packages failed" >&2
    exit 1
  fi
fi

# The embedded PowerShell scripts run for real under PowerShell 7, installed as a .NET tool once
# per machine into the shared tool folder that tools/pwsh_location.sh names (the build finds it
# there, never on PATH). Windows PowerShell 5.1 is what the program starts on Windows; the tests
# keep the scripts to its language.
#
# The tool ships its assemblies as portable code, which every start compiles again: half of a
# 1.5 s start, and the tests start PowerShell hundreds of times. So the assemblies a start loads
# are compiled ahead once, by crossgen2 (a NuGet package) for the .NET runtime here; the install is
# made and compiled in a folder beside the final one, which it replaces only when complete.
readonly pwsh_compiled_assemblies=(
  System.Management.Automation Microsoft.PowerShell.ConsoleHost Microsoft.PowerShell.Commands.Utility
  Microsoft.PowerShell.Commands.Management Microsoft.PowerShell.Security pwsh Newtonsoft.Json
)

# compile_pwsh_ahead FOLDER: compiles the listed assemblies of the PowerShell tool in FOLDER.
compile_pwsh_ahead() {
  local folder=$1 assemblies runtime_version runtime_folder architecture work crossgen name
  assemblies=$(echo "$folder/.store/powershell/$pwsh_version/powershell/$pwsh_version/tools"/net*/any/unix)
  [[ -d $assemblies ]] || { echo "setup: PowerShell $pwsh_version has no assemblies at $assemblies" >&2; return 1; }
  # The newest runtime of the tool's .NET version is the one PowerShell runs on.
  local framework=${assemblies%/any/unix}
  framework=${framework##*/net}
  read -r runtime_version runtime_folder < <(dotnet --list-runtimes |
    awk -v major="${framework%%.*}" '$1 == "Microsoft.NETCore.App" && index($2, major ".") == 1 {
      gsub(/[][]/, "", $3); print $2, $3 "/" $2 }' | sort -V | tail -n 1) || true
  if [[ -z ${runtime_version:-} || ! -d ${runtime_folder:-} ]]; then
    echo "setup: no .NET $framework runtime for PowerShell $pwsh_version (dotnet --list-runtimes)" >&2
    return 1
  fi
  case $(uname -m) in
    x86_64) architecture=x64 ;;
    aarch64) architecture=arm64 ;;
    *) echo "setup: no crossgen2 for this processor ($(uname -m))" >&2; return 1 ;;
  esac
  work=$(mktemp -d)
  printf '%s\n' '<Project Sdk="Microsoft.NET.Sdk">' \
    "  <PropertyGroup><TargetFramework>net$framework</TargetFramework></PropertyGroup>" \
    "  <ItemGroup><PackageDownload Include=\"Microsoft.NETCore.App.Crossgen2.linux-$architecture\" Version=\"[$runtime_version]\" /></ItemGroup>" \
    '</Project>' >"$work/crossgen.csproj"
  if ! dotnet restore "$work/crossgen.csproj" --packages "$work/packages" >"$work/restore.log" 2>&1; then
    cat "$work/restore.log" >&2
    rm -rf "$work"
    echo "setup: fetching crossgen2 $runtime_version failed" >&2
    return 1
  fi
  crossgen="$work/packages/microsoft.netcore.app.crossgen2.linux-$architecture/$runtime_version/tools/crossgen2"
  mkdir "$work/out"
  for name in "${pwsh_compiled_assemblies[@]}"; do
    if ! "$crossgen" "$assemblies/$name.dll" -o "$work/out/$name.dll" -r "$runtime_folder/" -r "$assemblies/" \
         --targetos linux --targetarch "$architecture" -O >"$work/crossgen.log" 2>&1; then
      cat "$work/crossgen.log" >&2
      rm -rf "$work"
      echo "setup: compiling $name.dll of PowerShell $pwsh_version ahead failed" >&2
      return 1
    fi
  done
  mv -f "$work/out/"*.dll "$assemblies/"
  rm -rf "$work"
  touch "$folder/$pwsh_compiled_mark"
}

# Two clones setting up at once take turns through a lock beside the folder; the one that waited
# finds the folder made and leaves it.
if ! pwsh_installed; then
  mkdir -p "$tools_cache"
  exec {pwsh_lock}>"$pwsh_folder.lock"
  if ! flock --nonblock "$pwsh_lock"; then
    echo "setup: waiting for another set-up to finish installing PowerShell $pwsh_version into $pwsh_folder" >&2
    flock "$pwsh_lock"
  fi
  if ! pwsh_installed; then
    echo "setup: installing PowerShell $pwsh_version into $pwsh_folder" >&2
    staging="$pwsh_folder.new"
    rm -rf "$staging"
    if ! dotnet tool install PowerShell --version "$pwsh_version" --tool-path "$staging" \
         >/tmp/quillet-setup-pwsh.log 2>&1; then
      cat /tmp/quillet-setup-pwsh.log >&2
      echo "setup: installing PowerShell $pwsh_version failed" >&2
      exit 1
    fi
    compile_pwsh_ahead "$staging"
    rm -rf "$pwsh_folder"
    mv "$staging" "$pwsh_folder"
  fi
  exec {pwsh_lock}>&-
fi

# A quiet run would end without a word; this line says the set-up finished and what it left.
echo "setup: in place: the Debian packages that building, testing and running need, Node.js $node_version," \
  "and PowerShell $pwsh_version in $pwsh_folder" >&2
