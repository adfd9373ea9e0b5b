#!/usr/bin/env bash
# What an idle zarn writes: the Release binary with both agent simulators polling every second
# and no user resources, for [seconds] (60 by default) once the agents have sent their first
# reports. Counts the write statements (BEGIN, COMMIT and ROLLBACK among them) from GET /metrics,
# per minute; the baseline is the same zarn without the agents, measured just before (its task
# worker's empty claims). ZARN_BUILD_DIR measures another build tree.
#
#   bench/idle_writes.sh [seconds=60]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZARN_BUILD_DIR:-$root/build/release}
span=${1:-60}

if [ -z "${ZARN_BUILD_DIR:-}" ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
  cmake --build "$build" --target zarn compute_agent blockstorage_agent >/dev/null
fi
source "$root/bench/start_zarn.sh"

work=$(mktemp -d /tmp/zarn-idle-writes.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_zarn "$build/cmd/zarn/zarn" "$work" "{serviceToken: idle-writes}"
pids+=("$zarn_pid")
base="http://127.0.0.1:$zarn_port"

writes() { curl -s "$base/metrics" | awk '/^zarn_db_statement_duration_seconds_count\{kind="write"\}/ {print $2}'; }
# Write statements per minute over `span` seconds.
measure() {
  local before
  before=$(writes)
  sleep "$span"
  awk -v w="$(($(writes) - before))" -v s="$span" 'BEGIN { printf "%.1f", w * 60 / s }'
}

alone=$(measure)
echo "RESULT workload=idle-zarn writes_per_min=$alone seconds=$span"

export ZARN_SERVICE_TOKEN=idle-writes
"$build/tools/compute_agent/compute_agent" --server="$base" >"$work/compute.log" 2>&1 &
pids+=($!)
"$build/tools/blockstorage_agent/blockstorage_agent" --server="$base" >"$work/blockstorage.log" 2>&1 &
pids+=($!)
sleep 5  # their first reports bring the inventory and the report times in
agents=$(measure)
echo "RESULT workload=idle-agents writes_per_min=$agents seconds=$span"
awk -v a="$agents" -v z="$alone" 'BEGIN { printf "RESULT workload=idle-reports writes_per_min=%.1f\n", a - z }'
