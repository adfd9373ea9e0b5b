#!/usr/bin/env bash
# Installs what zarn and its tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and the web console, and runs the whole test suite against real
# database nodes (the console's stories in headless chromium).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" --tests
"$root/scripts/build-console.sh"

build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON -DZARN_BENCH=OFF >/dev/null
cmake --build "$build"
cd "$build"
ctest --output-on-failure --timeout 600 -j2
