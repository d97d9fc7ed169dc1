#!/usr/bin/env bash
# Fails when a C++ file of the repository is not in the house format (.clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r file; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "not formatted: $file (clang-format -i fixes it)"
    bad=1
  fi
done < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src platform tests tools bench -name '*.cpp' -o -name '*.h')
exit $bad
