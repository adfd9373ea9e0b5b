#!/usr/bin/env bash
# Resident memory of an idle zarn process: started on a fresh directory, left alone for a few
# seconds once it serves, then measured from /proc and stopped.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary="$root/build/release/cmd/zarn/zarn"
[ -x "$binary" ] || { echo "build first: bench/db.sh or scripts/run.sh" >&2; exit 1; }
source "$root/bench/start_zarn.sh"

dir=$(mktemp -d /tmp/zarn-idle.XXXXXX)
zarn_pid=""
trap '[ -n "$zarn_pid" ] && kill "$zarn_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
start_zarn "$binary" "$dir" "{serviceToken: idle-bench, bootstrapAdmin: {login: admin, password: idle-bench}}"
pid=$zarn_pid
sleep "${1:-5}"
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
awk -v rss="$rss" -v hwm="$hwm" -v threads="$(ls "/proc/$pid/task" | wc -l)" \
  'BEGIN { printf "RESULT workload=idle_rss rss_mib=%.1f peak_mib=%.1f threads=%d\n", rss / 1024, hwm / 1024, threads }'
