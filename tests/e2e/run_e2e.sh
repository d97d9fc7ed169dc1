#!/usr/bin/env bash
# Builds the development flavour and runs end-to-end test files against it, without ctest.
#   tests/e2e/run_e2e.sh                    every test_*.py
#   tests/e2e/run_e2e.sh test_tray [...]    the named files (unittest module names or
#                                           module.Class.test_name)
# QUILLPOST_BUILD_DIR picks the build folder (default: build); QUILLPOST_E2E_KEEP=1 keeps each
# run's temporary home (logs, screenshots) and prints where it is.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(realpath -m "${QUILLPOST_BUILD_DIR:-$root/build}")"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target quillpost-dev -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if [ $# -eq 0 ]; then
  set -- $(cd "$here" && ls test_*.py | sed 's/\.py$//')
fi
cd "$here"
QUILLPOST_BINARY="$build/src/quillpost-dev" PYTHONDONTWRITEBYTECODE=1 \
  exec "$python" -m unittest -v "$@"
