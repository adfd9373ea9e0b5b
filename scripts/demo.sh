#!/usr/bin/env bash
# What `./scripts/run.sh --demo` runs once zarn, the agent simulators and the web console are
# built: starts all three from a fresh run/demo directory, prints the console's address, walks one
# user's road with curl (a storage pool, a disk, a VM and an attachment), printing each phase as
# it changes while the console shows the same road arriving, and keeps everything running until
# Ctrl-C, which stops the three with SIGTERM.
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
ZARN_MIGRATIONS_PATH="$root/migrations" ZARN_UI_PATH="$root/web/dist" "$bin/cmd/zarn/zarn" > zarn.log 2>&1 &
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

user=""
# api METHOD PATH [BODY]: one request as the demo user; the answer's body on standard output.
api() {
  curl -sS -X "$1" "$base$2" -H "Authorization: Bearer $user" -H 'Content-Type: application/json' ${3:+-d "$3"}
}
# created WHAT ANSWER: the new record's id, or the server's answer and the end of the demo.
created() {
  local id
  id=$(jq -r '.status.id // empty' <<< "$2")
  [ -n "$id" ] || fail "creating $1 was refused: $2"
  echo "$id"
}
# watch LABEL PATH: prints the record's phase each time it changes, until it is "DONE".
watch() {
  local last="" phase
  for _ in $(seq 600); do
    phase=$(api GET "$2" | jq -r '.status.phase')
    if [ "$phase" != "$last" ]; then
      printf '  %-24s %s\n' "$1" "$phase"
      last=$phase
    fi
    [ "$phase" = DONE ] && return 0
    sleep 0.1
  done
  fail "$1 did not reach DONE"
}

user=$(curl -sS -X POST "$base/api/v1/auth/register" -d '{"login":"demo","password":"demo-pass"}' | jq -r .token)
echo "registered the user demo (password demo-pass); its session token: $user"
echo
echo "Watch the road arrive live in the web console: open $base/ui/ and log in as demo (password demo-pass)."
if [ -t 0 ]; then
  read -r -t 60 -p "Press Enter to start the road (it starts by itself in 60 s)… " || true
  echo
fi

devices="[]"
for _ in $(seq 100); do
  devices=$(api GET /api/v1/block-device | jq -c '[.[] | select(.state == "free") | .stableId][:2]')
  [ "$(jq length <<< "$devices")" -eq 2 ] && break
  sleep 0.1
done
[ "$(jq length <<< "$devices")" -eq 2 ] || fail "the block-storage agent reported no free devices"
echo "the block-storage agent reported the host's devices; the pool takes $devices"

pool=$(created "the pool" "$(api POST /api/v1/storage-pool "{\"name\":\"demo\",\"initialPvs\":$devices}")")
watch "storage pool demo" "/api/v1/storage-pool/$pool"
disk=$(created "the disk" "$(api POST /api/v1/disk "{\"spec\":{\"name\":\"data\",\"sizeGb\":5,\"poolId\":\"$pool\"}}")")
watch "disk data" "/api/v1/disk/$disk"
vm=$(created "the VM" "$(api POST /api/v1/vm \
  '{"spec":{"name":"web-1","memoryMb":512,"cpuCores":1,"cpuPercent":50,"login":"root","password":"demo"}}')")
watch "vm web-1" "/api/v1/vm/$vm"
attachment=$(created "the attachment" \
  "$(api POST /api/v1/attachment "{\"spec\":{\"vmId\":\"$vm\",\"diskId\":\"$disk\"}}")")
watch "attachment data > web-1" "/api/v1/attachment/$attachment"

echo
api GET "/api/v1/storage-pool/$pool" |
  jq -r '"pool \(.spec.name): volume group \(.spec.vgName), \(.status.sizeBytes / 1073741824) GiB, \(.status.freeBytes / 1073741824) GiB free"'
api GET "/api/v1/disk/$disk" | jq -r '"disk \(.spec.name): \(.status.devicePath)"'
api GET "/api/v1/vm/$vm" | jq -r '"vm \(.spec.name): port \(.status.port)"'
echo "journal, newest first:"
api GET /api/v1/events | jq -r '.[] | "  \(.kind): \(.summary)"'
echo
echo "Everything keeps running; look around in the web console at $base/ui/, or e.g."
echo "  curl -s $base/api/v1/vm -H 'Authorization: Bearer $user'"
echo "or with zarnctl (password demo-pass):"
echo "  $bin/tools/zarnctl/zarnctl --server $base login demo"
echo "  $bin/tools/zarnctl/zarnctl vm list"
echo "Ctrl-C stops zarn and both agents."
wait "${pids[0]}"
