#!/usr/bin/env bash
# What `./scripts/run.sh --demo` runs once zarn, the agent simulators and the web console are
# built: starts all three from a fresh run/demo directory, prints the console's address, walks one
# user's road with curl (scripts/demo-road.sh: a storage pool, a disk, a VM and an attachment),
# printing each phase as it changes, and keeps everything running until Ctrl-C, which stops the
# three with SIGTERM.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$root/build/release"
demo="$root/run/demo"
port=${ZARN_PORT:-8080}
base="http://127.0.0.1:$port"

rm -rf "$demo"
mkdir -p "$demo"
token=$(openssl rand -hex 32)
cat > "$demo/config.yaml" <<YAML
dqlite:
  dataDir: data
server:
  address: 127.0.0.1
  port: $port
worker:
  pollIntervalMs: 200
  staleTaskSeconds: 5
auth:
  serviceToken: $token
YAML

pids=()
stop() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait
}
trap stop EXIT
trap 'echo; echo "stopping zarn and both agents"; exit 0' INT TERM

cd "$demo"
ZARN_MIGRATIONS_PATH="$root/migrations" "$bin/cmd/zarn/zarn" > zarn.log 2>&1 &
pids+=($!)
export ZARN_SERVICE_TOKEN=$token
"$bin/tools/compute_agent/compute_agent" --server "$base" --poll-ms 500 --provision-delay-ms 1500 \
  > compute-agent.log 2>&1 &
pids+=($!)
"$bin/tools/blockstorage_agent/blockstorage_agent" --server "$base" --poll-ms 500 > blockstorage-agent.log 2>&1 &
pids+=($!)

fail() {
  echo "demo: $*; the logs are in $demo" >&2
  exit 1
}

for _ in $(seq 150); do
  curl -sf "$base/healthz" > /dev/null && break
  kill -0 "${pids[0]}" 2> /dev/null || { tail -n 5 zarn.log >&2; fail "zarn did not start"; }
  sleep 0.2
done
curl -sf "$base/healthz" > /dev/null || fail "zarn does not answer on $base"
echo "zarn runs on $base with both agent simulators (logs in $demo)"

echo "the web console: $base/ui/ (the demo's user: demo, password demo-pass)"
DEMO_CONSOLE="$base/ui/" "$root/scripts/demo-road.sh" "$base" || fail "the road stopped short"
echo "or with zarnctl (password demo-pass):"
echo "  $bin/tools/zarnctl/zarnctl --server $base login demo"
echo "  $bin/tools/zarnctl/zarnctl vm list"
echo "or walk the README's \"First five minutes with zarnctl\" as a user of your own."
echo "Ctrl-C stops zarn and both agents."
wait "${pids[0]}"
