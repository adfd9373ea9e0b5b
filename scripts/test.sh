#!/usr/bin/env bash
# Installs what zarn needs, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite against real database nodes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON -DZARN_BENCH=OFF >/dev/null
cmake --build "$build"
cd "$build"
ctest --output-on-failure --timeout 600 -j2
