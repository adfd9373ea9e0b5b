#!/usr/bin/env bash
# What folding one agent report costs: the compute agent's VM report at 100, 2,000 and 10,000
# twins and the block-storage agent's disk report at 2,000, each unchanged and with 1% of the twins
# changed, timed around the services' fold calls on a node inside the bench program. Prints the
# median of several folds per case (RESULT lines). ZARN_BUILD_DIR measures another build tree
# (say a checkout of an earlier commit built the same way).
#
#   bench/fold.sh [runs=5]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZARN_BUILD_DIR:-$root/build/release}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
cmake --build "$build" --target fold_bench >/dev/null
"$build/bench/fold_bench" -runs "${1:-5}" -migrations "$root/migrations"
