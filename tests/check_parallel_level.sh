#!/usr/bin/env bash
# Runs scripts/test and scripts/run against stand-ins of cmake, ctest and the programs they
# start, and fails unless CMAKE_BUILD_PARALLEL_LEVEL (and CTEST_PARALLEL_LEVEL for ctest) set
# how many jobs they ask for, with the machine's processor count when unset.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/build/src"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$tmp" > "$tmp/bin/$tool"
  chmod +x "$tmp/bin/$tool"
done
printf '#!/bin/sh\nexit 0\n' > "$tmp/build/src/quillpost"
chmod +x "$tmp/build/src/quillpost"
# The dependency check answers that everything is installed.
printf '#!/bin/sh\nprintf "install ok installed"\n' > "$tmp/bin/dpkg-query"
chmod +x "$tmp/bin/dpkg-query"

jobs_asked() {
  : > "$tmp/calls"
  env PATH="$tmp/bin:$PATH" QUILLPOST_BUILD_DIR="$tmp/build" "$@" >/dev/null
  grep -o -- "^$tool .*-j[0-9]*" "$tmp/calls" | grep -o -- '-j[0-9]*$' | sort -u | tr '\n' ' '
}

bad=0
expect() {
  local what="$1" want="$2" got="$3"
  if [ "$got" != "$want" ]; then
    echo "$what: asked for '$got', expected '$want'"
    bad=1
  fi
}
processors="$(nproc)"
tool=cmake
expect "scripts/test, unset" "-j$processors " "$(jobs_asked env -u CMAKE_BUILD_PARALLEL_LEVEL "$root/scripts/test")"
expect "scripts/test, set" "-j3 " "$(jobs_asked env CMAKE_BUILD_PARALLEL_LEVEL=3 "$root/scripts/test")"
expect "scripts/run, set" "-j2 " "$(jobs_asked env CMAKE_BUILD_PARALLEL_LEVEL=2 "$root/scripts/run")"
tool=ctest
expect "ctest, unset" "-j$processors " "$(jobs_asked env -u CTEST_PARALLEL_LEVEL "$root/scripts/test")"
expect "ctest, set" "-j5 " "$(jobs_asked env CTEST_PARALLEL_LEVEL=5 "$root/scripts/test")"
exit $bad
