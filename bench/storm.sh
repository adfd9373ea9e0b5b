#!/usr/bin/env bash
# The fault tests at scale: the crash test's rounds (kill -9 of zarn, and of the agents, in the
# middle of a storm; restart; everything acknowledged is there and all work settles; at the end
# everything is torn down) and the shutdown test (SIGTERM under load), with more clients,
# requests and rounds than the suite runs. Optimised build, no sanitizers. Prints each round's
# figures: requests answered, acknowledged, refused, in doubt, unreachable while zarn was down,
# and cut (answers that ended half-way: must be 0); a lost acknowledgement fails the run.
#
# Beside the clients, creators (users that only create VMs) keep the write lane committing in
# groups, and each kill waits for writers queued behind a group.
#
#   bench/storm.sh [clients=16] [requests per client and round=100] [rounds=6] [creators=16]
#   ZARN_BUILD_DIR=build/dev bench/storm.sh ...   runs an existing build's binaries instead
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZARN_BUILD_DIR:-$root/build/storm}
build=$(cd "$root" && mkdir -p "$build" && cd "$build" && pwd)

if [ -z "${ZARN_BUILD_DIR:-}" ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=ON -DZARN_SANITIZE=OFF -DZARN_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target zarn compute_agent blockstorage_agent crash_durability_test shutdown_under_load_test >/dev/null

export ZARN_SOURCE_DIR=$root ZARN_BINARY_DIR=$build
export ZARN_STORM_CLIENTS=${1:-16} ZARN_STORM_REQUESTS=${2:-100} ZARN_STORM_ROUNDS=${3:-6} ZARN_STORM_CREATORS=${4:-16}
echo "clients=$ZARN_STORM_CLIENTS creators=$ZARN_STORM_CREATORS requests=$ZARN_STORM_REQUESTS rounds=$ZARN_STORM_ROUNDS"
cd "$root"
status=0
for test in crash_durability_test shutdown_under_load_test; do
  start=$(date +%s)
  if "$build/tools/storm/$test" >"$build/$test.log" 2>&1; then verdict=passed; else verdict=FAILED; status=1; fi
  grep -E '^(round [0-9]+|answered|acknowledged creations)' "$build/$test.log" | sed "s/^/$test: /" || true
  echo "RESULT $test $verdict in $(( $(date +%s) - start )) s (log: $build/$test.log)"
done
exit $status
