#!/usr/bin/env bash
# How the listings grow with the rows behind them, and zarn's memory over many creations, against
# the running binary on loopback:
#   list-user     GET /api/v1/vm by a user who owns ROWS VMs
#   list-admin    GET /api/v1/vm by the administrator, with ROWS VMs in all
#   compute-all   GET /api/v1/vm/compute/all (the compute agent), ROWS VM twins
#   bs-all        GET /api/v1/disk/bs/all (the block-storage agent), ROWS disk twins
# p50/p99 at one connection for ROWS = 100, 1,000 and 10,000, rows seeded in SQL through the
# node with go-dqlite's shell (the worker stays idle). Then, on a fresh zarn, CREATIONS VMs made
# through POST /api/v1/vm (32 connections, 100 users) while the worker runs their tasks (no agent
# answers): zarn's RSS after every 10 s round, at its peak, and after two minutes without requests.
#
#   bench/scale.sh [seconds=5] [creations=100000]
#
# ZARN_BIN=/path/to/zarn measures another build (say, the commit before a change).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dur=${1:-5}
creations=${2:-100000}

"$root/scripts/install-deps.sh" wrk go-dqlite
binary=${ZARN_BIN:-}
if [ -z "$binary" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
  cmake --build "$root/build/release" --target zarn >/dev/null
  binary="$root/build/release/cmd/zarn/zarn"
fi

work=$(mktemp -d /tmp/zarn-scale-bench.XXXXXX)
zarn_pid=
stop_zarn() { [ -n "$zarn_pid" ] && kill "$zarn_pid" 2>/dev/null; wait 2>/dev/null || true; zarn_pid=; }
trap 'stop_zarn; rm -rf "$work"' EXIT
source "$root/bench/start_zarn.sh"

# Starts zarn on a fresh directory; sets base and node.
fresh_zarn() {  # name
  stop_zarn
  mkdir -p "$work/$1"
  start_zarn "$binary" "$work/$1" "{serviceToken: scale-bench, bootstrapAdmin: {login: admin, password: admin-password}}"
  base="http://127.0.0.1:$zarn_port"
  node=$(cat "$work/$1/data/raft-addr")
}

# Prints the token of a registered user (`register LOGIN`) or of the administrator (`login admin`).
token() {  # register|login name password
  python3 - "$base" "$@" <<'PY'
import json, sys, urllib.request
base, action, login, password = sys.argv[1:]
req = urllib.request.Request(f"{base}/api/v1/auth/{action}", data=json.dumps({"login": login, "password": password}).encode(),
                             headers={"Content-Type": "application/json"})
print(json.load(urllib.request.urlopen(req))["token"])
PY
}

user_id() {  # token
  python3 - "$base" "$1" <<'PY'
import json, sys, urllib.request
req = urllib.request.Request(sys.argv[1] + "/api/v1/auth/me", headers={"Authorization": "Bearer " + sys.argv[2]})
print(json.load(urllib.request.urlopen(req))["id"])
PY
}

sql() { dqlite -s "$node" quarn "$1"; }

# Rows FROM to TO of each kind, 1,000 per statement: the user's VMs, their compute twins and
# block-storage disk twins, all at rest.
seed() {  # from to project
  local from to
  for ((from = $1; from <= $2; from += 1000)); do
    to=$(( from + 999 < $2 ? from + 999 : $2 ))
    local rows="WITH RECURSIVE n(i) AS (SELECT $from UNION ALL SELECT i + 1 FROM n WHERE i < $to)"
    local at="'2024-01-01 00:00:00+00:00'"
    sql "INSERT INTO vm (id, kind, spec_name, spec_memory_mb, spec_cpu_cores, spec_login, spec_password,
      created_at, updated_at, phase, project_id) $rows
      SELECT printf('vm-%07d', i), 'VM', printf('vm-%d', i), 0, 0, 'root', 'pw', $at, $at, 'DONE', '$3' FROM n" >/dev/null
    sql "INSERT INTO vm (id, kind, spec_name, spec_memory_mb, spec_cpu_cores, spec_login, spec_password,
      status_port, created_at, updated_at, phase, owner_id) $rows
      SELECT printf('cvm-%07d', i), 'ComputeVM', printf('vm-%d', i), 512, 1, 'root', 'pw', 5900, $at, $at, 'DONE',
        printf('vm-%07d', i) FROM n" >/dev/null
    sql "INSERT INTO disk (id, kind, spec_name, spec_size_gb, status_size_gb, created_at, updated_at, phase,
      owner_id, pool_id, device_path, lv_name) $rows
      SELECT printf('bsd-%07d', i), 'BlockStorageDisk', printf('disk-%d', i), 5, 5, $at, $at, 'DONE',
        printf('disk-%07d', i), 'pool-1', printf('/dev/vg/lv-%d', i), printf('lv-%d', i) FROM n" >/dev/null
  done
}

to_ms() { awk '{ v = $1; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) }
  else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } printf "%.3f", v }'; }

measure() {  # workload rows path header
  wrk -t1 -c1 -d"${dur}s" --latency -H "$4" "$base$3" >"$work/wrk.txt"
  local rps p50 p99 non2xx
  rps=$(awk '/Requests\/sec/ { print $2 }' "$work/wrk.txt")
  p50=$(awk '$1 == "50%" { print $2 }' "$work/wrk.txt" | to_ms)
  p99=$(awk '$1 == "99%" { print $2 }' "$work/wrk.txt" | to_ms)
  non2xx=$(awk '/Non-2xx/ { print $5 }' "$work/wrk.txt")
  echo "RESULT workload=$1 rows=$2 ops_per_s=$rps p50_ms=$p50 p99_ms=$p99 errors=${non2xx:-0}"
}

fresh_zarn lists
user=$(token register scale-user bench-password)
admin=$(token login admin admin-password)
project=$(user_id "$user")
seeded=0
for rows in 100 1000 10000; do
  seed $(( seeded + 1 )) "$rows" "$project"
  seeded=$rows
  measure list-user "$rows" /api/v1/vm "Authorization: Bearer $user"
  measure list-admin "$rows" /api/v1/vm "Authorization: Bearer $admin"
  measure compute-all "$rows" /api/v1/vm/compute/all "X-Service-Token: scale-bench"
  measure bs-all "$rows" /api/v1/disk/bs/all "X-Service-Token: scale-bench"
done

# Creations: rounds of 10 s at 32 connections, each connection sending as the 100 users in turn
# (no user's list grows past what the others' do), until CREATIONS VMs exist; zarn's RSS after
# every round.
fresh_zarn creations
: >"$work/tokens"
for i in $(seq 100); do token register "maker-$i" bench-password >>"$work/tokens"; done
cat >"$work/post.lua" <<'LUA'
local tokens = {}
for line in io.lines(os.getenv("ZARN_TOKENS")) do tokens[#tokens + 1] = line end
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("writer", threads)
end
local sent = 0
function request()
  sent = sent + 1
  local body = string.format('{"spec":{"name":"c%s-%d-%d","memoryMb":0,"cpuCores":0,"login":"u","password":"p"}}',
                             os.getenv("ZARN_ROUND"), writer, sent)
  return wrk.format("POST", "/api/v1/vm", {["Authorization"] = "Bearer " .. tokens[(sent + writer) % #tokens + 1],
                                             ["Content-Type"] = "application/json"}, body)
end
LUA
rss_mib() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$zarn_pid/status"; }
hwm_mib() { awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$zarn_pid/status"; }
count() { sql "SELECT count(*) FROM $1" | tail -1 | tr -d ' '; }
echo "RESULT workload=rss creations=0 rss_mib=$(rss_mib)"
made=0
round=0
while [ "$made" -lt "$creations" ]; do
  round=$(( round + 1 ))
  ZARN_TOKENS="$work/tokens" ZARN_ROUND=$round wrk -t4 -c32 -d10s -s "$work/post.lua" "$base/api/v1/vm" >"$work/wrk.txt"
  errors=$(awk '/Non-2xx/ { print $5 }' "$work/wrk.txt")
  made=$(count "vm WHERE kind = 'VM'")
  echo "RESULT workload=rss creations=$made rss_mib=$(rss_mib) peak_mib=$(hwm_mib)" \
    "ready_tasks=$(count "task WHERE phase = 'CREATED'") data_mib=$(du -sm "$work/creations/data" | cut -f1) errors=${errors:-0}"
done
# Then two minutes with no requests while the worker runs what is left of their tasks.
sleep 120
echo "RESULT workload=rss-idle creations=$(count "vm WHERE kind = 'VM'") rss_mib=$(rss_mib) peak_mib=$(hwm_mib)" \
  "ready_tasks=$(count "task WHERE phase = 'CREATED'") data_mib=$(du -sm "$work/creations/data" | cut -f1)"
