#!/usr/bin/env bash
# Keeps the platform boundary: the system's own headers are included only by the
# Linux platform layer (src/platform/linux/, the stand-in programs included), the tools and
# the tests and benchmarks, which build their fixtures with them; and the Linux layer's headers
# are included only there, never by product code.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly os_headers='unistd|fcntl|poll|spawn|dirent|pwd|grp|signal|pthread|dlfcn|termios|syslog|sched|semaphore|netdb|ifaddrs|sys/[a-z_/]+|netinet/[a-z_]+|arpa/[a-z_]+|linux/[a-z_/]+'
readonly allowed='^(src/platform/linux/|tools/|tests/|bench/)'
# The fuzz targets of readers that only the Linux layer has (the trust stand-in's) reach them there,
# and the benchmarks, like the tests, lay their fixtures out over the stand-in machine root.
readonly linux_layer_users='^(src/platform/linux/|tools/|tests/|bench/|fuzz/)'

found=0
while IFS= read -r hit; do
  file=${hit%%:*}
  if [[ ! $file =~ $allowed ]]; then
    echo "check_os_headers: $hit: system headers belong in src/platform/linux/" >&2
    found=1
  fi
done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($os_headers)\.h>" src bench fuzz tools tests \
           --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' || true)

while IFS= read -r hit; do
  file=${hit%%:*}
  if [[ ! $file =~ $linux_layer_users ]]; then
    echo "check_os_headers: $hit: product code uses the portable headers of src/platform/" >&2
    found=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/linux/' src bench fuzz tools tests \
           --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' || true)

exit "$found"
