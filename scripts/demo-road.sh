#!/usr/bin/env bash
# The demo's road, walked with curl against the zarn at BASE (http://127.0.0.1:PORT) with both
# agents beside it: registers the user demo and makes a storage pool from two free devices, a
# disk in it, a VM and an attachment of the disk to the VM, printing each phase as it changes
# until all four are "DONE". Its names (demo-pool, demo-disk, demo-vm) are its own, so that the
# README's walk-through runs after it as written. scripts/demo.sh runs it; so does a test.
set -euo pipefail
base=${1:?usage: $0 http://127.0.0.1:PORT}

fail() {
  echo "demo: $*" >&2
  exit 1
}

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
      printf '  %-31s %s\n' "$1" "$phase"
      last=$phase
    fi
    [ "$phase" = DONE ] && return 0
    sleep 0.1
  done
  fail "$1 did not reach DONE"
}

user=$(curl -sS -X POST "$base/api/v1/auth/register" -d '{"login":"demo","password":"demo-pass"}' | jq -r .token)
echo "registered the user demo (password demo-pass); its session token: $user"
# Run by the demo on a terminal, the road waits (a minute at most) until its watcher has the web
# console open, so that they see it arrive there live.
if [ -n "${DEMO_CONSOLE:-}" ] && [ -t 0 ]; then
  echo "Watch the road arrive live in the web console: open $DEMO_CONSOLE and log in as demo (password demo-pass)."
  read -r -t 60 -p "Press Enter to start the road (it starts by itself in 60 s)... " || true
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

pool=$(created "the pool" "$(api POST /api/v1/storage-pool "{\"name\":\"demo-pool\",\"initialPvs\":$devices}")")
watch "storage pool demo-pool" "/api/v1/storage-pool/$pool"
disk=$(created "the disk" "$(api POST /api/v1/disk "{\"spec\":{\"name\":\"demo-disk\",\"sizeGb\":5,\"poolId\":\"$pool\"}}")")
watch "disk demo-disk" "/api/v1/disk/$disk"
vm=$(created "the VM" "$(api POST /api/v1/vm \
  '{"spec":{"name":"demo-vm","memoryMb":512,"cpuCores":1,"cpuPercent":50,"login":"root","password":"demo"}}')")
watch "vm demo-vm" "/api/v1/vm/$vm"
attachment=$(created "the attachment" \
  "$(api POST /api/v1/attachment "{\"spec\":{\"vmId\":\"$vm\",\"diskId\":\"$disk\"}}")")
watch "attachment demo-disk > demo-vm" "/api/v1/attachment/$attachment"

echo
api GET "/api/v1/storage-pool/$pool" |
  jq -r '"pool \(.spec.name): volume group \(.spec.vgName), \(.status.sizeBytes / 1073741824) GiB, \(.status.freeBytes / 1073741824) GiB free"'
api GET "/api/v1/disk/$disk" | jq -r '"disk \(.spec.name): \(.status.devicePath)"'
api GET "/api/v1/vm/$vm" | jq -r '"vm \(.spec.name): port \(.status.port)"'
echo "journal, newest first:"
api GET /api/v1/events | jq -r '.[] | "  \(.kind): \(.summary)"'
echo
echo "Everything keeps running; look around, e.g."
echo "  curl -s $base/api/v1/vm -H 'Authorization: Bearer $user'"
