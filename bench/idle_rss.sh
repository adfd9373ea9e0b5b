#!/usr/bin/env bash
# Resident memory of an idle zarn process: started on a fresh directory, left alone for a few
# seconds after "zarn ready", then measured from /proc and stopped.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary="$root/build/release/cmd/zarn/zarn"
[ -x "$binary" ] || { echo "build first: bench/db.sh or scripts/run.sh" >&2; exit 1; }

dir=$(mktemp -d /tmp/zarn-idle.XXXXXX)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$dir/config.yaml" <<YAML
dqlite: {dataDir: data}
server: {address: 127.0.0.1, port: $port}
worker: {pollIntervalMs: 500, staleTaskSeconds: 60}
auth: {serviceToken: idle-bench, bootstrapAdmin: {login: admin, password: idle-bench}}
YAML
(cd "$dir" && ZARN_MIGRATIONS_PATH="$root/migrations" exec "$binary" >"$dir/log" 2>&1) &
pid=$!
for _ in $(seq 100); do grep -q 'zarn ready' "$dir/log" 2>/dev/null && break; sleep 0.1; done
sleep "${1:-5}"
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
awk -v rss="$rss" -v hwm="$hwm" -v threads="$(ls "/proc/$pid/task" | wc -l)" \
  'BEGIN { printf "RESULT workload=idle_rss rss_mib=%.1f peak_mib=%.1f threads=%d\n", rss / 1024, hwm / 1024, threads }'
