#!/usr/bin/env bash
# The two VM hot paths over HTTP against the running binary, loopback only, beside the Go
# client's database mixes (../shared/anchors) measured in the same sitting:
#   vm-get   authenticated GET /api/v1/vm, one caller owning 10 VMs   (baseline: Go "auth" read mix)
#   vm-post  POST /api/v1/vm with unique names, one user per connection, every VM of size 0 so
#            each user stays under the capacity line              (baseline: Go "create:mutex" write mix)
# at 1, 8 and 32 connections, while other projects hold 10,000 VMs (seeded in SQL through the
# node with go-dqlite's shell). vm-get@10 is the same read while other projects hold only 10.
# Prints RESULT lines, then medians and ratios.
#
#   bench/vm.sh [seconds=8] [runs=3]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dur=${1:-8}
runs=${2:-3}
conns=(1 8 32)

"$root/scripts/install-deps.sh" wrk go-dqlite
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
cmake --build "$root/build/release" --target zarn >/dev/null

work=$(mktemp -d /tmp/zarn-vm-bench.XXXXXX)
zarn_pid=
cleanup() { [ -n "$zarn_pid" ] && kill "$zarn_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
out=$work/results
: >"$out"

source "$root/bench/start_zarn.sh"
mkdir -p "$work/zarn"
start_zarn "$root/build/release/cmd/zarn/zarn" "$work/zarn" "{serviceToken: vm-bench}"
base="http://127.0.0.1:$zarn_port"

# Accounts: the reader owns 10 VMs. Writers are registered fresh for every measurement, one per
# connection, so each starts with no VMs as the reader did.
accounts() {  # reader | writers COUNT FILE
  python3 - "$base" "$work" "$@" <<'PY'
import json, sys, urllib.request
base, work, what = sys.argv[1], sys.argv[2], sys.argv[3]
def post(path, body, token=None):
    headers = {"Content-Type": "application/json"}
    if token: headers["Authorization"] = "Bearer " + token
    req = urllib.request.Request(base + path, data=json.dumps(body).encode(), headers=headers)
    return json.load(urllib.request.urlopen(req))
def register(login):
    return post("/api/v1/auth/register", {"login": login, "password": "bench-password"})["token"]
if what == "reader":
    reader = register("reader")
    for i in range(10):
        post("/api/v1/vm", {"spec": {"name": f"reader-{i}", "memoryMb": 0, "cpuCores": 0}}, reader)
    open(f"{work}/reader", "w").write(reader)
else:
    count, path = int(sys.argv[4]), sys.argv[5]
    tag = path.rsplit("/", 1)[-1]
    open(path, "w").write("\n".join(register(f"{tag}-{i}") for i in range(count)) + "\n")
PY
}
accounts reader

# Other projects' VMs, written straight into the node: 1,000 rows per statement keeps each
# transaction's dirty pages small.
seed() {  # from to (row numbers)
  dqlite -s "$(cat "$work/zarn/data/raft-addr")" quarn "INSERT INTO vm (id, kind, spec_name, spec_memory_mb,
    spec_cpu_cores, spec_login, spec_password, created_at, updated_at, phase, project_id)
    WITH RECURSIVE n(i) AS (SELECT $1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
    SELECT printf('seed-%06d', i), 'VM', printf('vm-%d', i % 500), 512, 1, 'root', 'pw',
      '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00', 'DONE', printf('other-project-%d', i % 9)
    FROM n" >/dev/null
}

to_ms() { awk '{ v = $1; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) }
  else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } printf "%.3f", v }'; }

report() {  # workload connections wrk-output
  local rps p50 p99 non2xx
  rps=$(awk '/Requests\/sec/ { print $2 }' "$3")
  p50=$(awk '$1 == "50%" { print $2 }' "$3" | to_ms)
  p99=$(awk '$1 == "99%" { print $2 }' "$3" | to_ms)
  non2xx=$(awk '/Non-2xx/ { print $5 }' "$3")
  echo "RESULT side=zarn workload=$1 n=$2 ops_per_s=$rps p50_ms=$p50 p99_ms=$p99 errors=${non2xx:-0}" | tee -a "$out"
}

measure_get() {  # workload connections
  local threads=$(( $2 < 2 ? $2 : 2 ))
  wrk -t"$threads" -c"$2" -d"${dur}s" --latency -H "Authorization: Bearer $(cat "$work/reader")" \
    "$base/api/v1/vm" >"$work/wrk.txt"
  report "$1" "$2" "$work/wrk.txt"
}

# One wrk thread per connection, so each connection is one writer with its own token.
cat >"$work/post.lua" <<'LUA'
local tokens = {}
for line in io.lines(os.getenv("ZARN_TOKENS")) do tokens[#tokens + 1] = line end
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("writer", threads)
  thread:set("token", tokens[threads])
end
local sent = 0
function request()
  sent = sent + 1
  local body = string.format('{"spec":{"name":"r%s-%d-%d","memoryMb":0,"cpuCores":0,"login":"u","password":"p"}}',
                             os.getenv("ZARN_RUN"), writer, sent)
  return wrk.format("POST", "/api/v1/vm", {["Authorization"] = "Bearer " .. token,
                                             ["Content-Type"] = "application/json"}, body)
end
LUA
measure_post() {  # connections run
  accounts writers "$1" "$work/w$2x$1"
  ZARN_TOKENS="$work/w$2x$1" ZARN_RUN="$2x$1" wrk -t"$1" -c"$1" -d"${dur}s" --latency -s "$work/post.lua" \
    "$base/api/v1/vm" >"$work/wrk.txt"
  report vm-post "$1" "$work/wrk.txt"
}

seed 1 10
for run in $(seq "$runs"); do
  for n in "${conns[@]}"; do measure_get vm-get@10 "$n"; done
done
for from in $(seq 11 1000 10010); do seed "$from" $(( from + 999 < 10010 ? from + 999 : 10010 )); done
for run in $(seq "$runs"); do
  for n in "${conns[@]}"; do measure_get vm-get "$n"; done
  for n in "${conns[@]}"; do measure_post "$n" "$run"; done
done
echo "# other projects' VMs: $(dqlite -s "$(cat "$work/zarn/data/raft-addr")" quarn \
  "SELECT count(*) FROM vm WHERE project_id LIKE 'other-project-%'")"

"$root/../shared/anchors/go-client-bench.sh" -w auth,create:mutex -n 1,8,32 -dur "${dur}s" 2>/dev/null \
  | sed 's/^RESULT /RESULT side=go /' | tee -a "$out"
for run in $(seq 2 "$runs"); do
  "$root/../shared/anchors/go-client-bench.sh" -w auth,create:mutex -n 1,8,32 -dur "${dur}s" 2>/dev/null \
    | sed 's/^RESULT /RESULT side=go /' >>"$out"
done
python3 "$root/bench/summarise.py" "$out"
