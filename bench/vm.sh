#!/usr/bin/env bash
# The two VM hot paths over HTTP against the running binary, loopback only, beside the Go
# client's database mixes (../shared/anchors) measured in the same sitting:
#   vm-get         authenticated GET /api/v1/vm, one caller owning 10 VMs, while other projects
#                  hold 10,000 VMs (vm-get@10: while they hold only 10)   (baseline: Go "auth")
#   vm-get@own100  the same by a caller owning 100 VMs, whose answer spans several messages of
#                  the node                                             (baseline: Go "auth")
#   vm-post        POST /api/v1/vm with unique names, one user per connection, every VM of size
#                  0 so each user stays under the capacity line     (baseline: Go "create:mutex")
#   vm-post@own100 the same by users who already own 100 VMs each: the connection takes turns
#                  between 20 of them, so each owns 100 to some 150 while it is measured
# at 1, 8 and 32 connections (the @own100 cases at one). Rows are seeded in SQL through the node
# with go-dqlite's shell, so the worker has nothing to do while the reads are measured; every
# read runs before the first creation queues tasks, and zarn is stopped before the Go client runs.
# Prints RESULT lines, then medians and ratios.
#
#   bench/vm.sh [seconds=8] [runs=3]
#
# ZARN_BIN=/path/to/zarn measures another build (say, the commit before a change).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dur=${1:-8}
runs=${2:-3}
conns=(1 8 32)

"$root/scripts/install-deps.sh" wrk go-dqlite
binary=${ZARN_BIN:-}
if [ -z "$binary" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
  cmake --build "$root/build/release" --target zarn >/dev/null
  binary="$root/build/release/cmd/zarn/zarn"
fi

work=$(mktemp -d /tmp/zarn-vm-bench.XXXXXX)
zarn_pid=
stop_zarn() { [ -n "$zarn_pid" ] && kill "$zarn_pid" 2>/dev/null; wait 2>/dev/null || true; zarn_pid=; }
trap 'stop_zarn; rm -rf "$work"' EXIT
out=$work/results
: >"$out"

source "$root/bench/start_zarn.sh"
mkdir -p "$work/zarn"
start_zarn "$binary" "$work/zarn" "{serviceToken: vm-bench}"
base="http://127.0.0.1:$zarn_port"
node=$(cat "$work/zarn/data/raft-addr")

# Registers users (`tag`-0 … `tag`-COUNT-1) and writes "token id" lines to FILE.
register() {  # count tag file
  python3 - "$base" "$@" <<'PY'
import json, sys, urllib.request
base, count, tag, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def call(path, body=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token: headers["Authorization"] = "Bearer " + token
    data = json.dumps(body).encode() if body is not None else None
    return json.load(urllib.request.urlopen(urllib.request.Request(base + path, data=data, headers=headers)))
lines = []
for i in range(count):
    token = call("/api/v1/auth/register", {"login": f"{tag}-{i}", "password": "bench-password"})["token"]
    lines.append(f"{token} {call('/api/v1/auth/me', token=token)['id']}")
open(path, "w").write("\n".join(lines) + "\n")
PY
}

# A statement through the node's shell, which gives up on "database is locked": tried again a
# few times, as zarn's worker may be writing.
sql() {
  local attempt
  for attempt in 1 2 3 4 5; do
    dqlite -s "$node" quarn "$1" >"$work/sql.out" 2>&1 && { cat "$work/sql.out"; return; }
    sleep 0.2
  done
  head -1 "$work/sql.out" >&2
  return 1
}

# VMs written straight into the node, numbered FROM to TO: 1,000 rows per statement keeps each
# transaction's dirty pages small. PROJECT is an SQL expression of the row number i; SIZE is the
# memory of each (size-0 VMs keep their project under the capacity line).
seed() {  # from to project size
  sql "INSERT INTO vm (id, kind, spec_name, spec_memory_mb,
    spec_cpu_cores, spec_login, spec_password, created_at, updated_at, phase, project_id)
    WITH RECURSIVE n(i) AS (SELECT $1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
    SELECT printf('seed-%07d', i), 'VM', printf('vm-%d', i), $4, $(( $4 ? 1 : 0 )), 'root', 'pw',
      '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00', 'DONE', $3
    FROM n" >/dev/null
}
seed_others() {  # from to
  for ((from = $1; from <= $2; from += 1000)); do
    seed "$from" $(( from + 999 < $2 ? from + 999 : $2 )) "printf('other-project-%d', i % 9)" 512
  done
}
next_row=10000001  # row numbers of users' own seeded VMs, apart from the other projects'
seed_own() {  # accounts-file count
  local id
  for id in $(awk '{ print $2 }' "$1"); do
    seed "$next_row" $(( next_row + $2 - 1 )) "'$id'" 0
    next_row=$(( next_row + $2 ))
  done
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

measure_get() {  # workload connections accounts-file
  local threads=$(( $2 < 2 ? $2 : 2 ))
  wrk -t"$threads" -c"$2" -d"${dur}s" --latency -H "Authorization: Bearer $(awk 'NR == 1 { print $1 }' "$3")" \
    "$base/api/v1/vm" >"$work/wrk.txt"
  report "$1" "$2" "$work/wrk.txt"
}

# One wrk thread per connection, so each connection is one writer; connection c takes turns
# between the accounts on lines c, c + connections, c + 2 * connections, …
cat >"$work/post.lua" <<'LUA'
local tokens = {}
for line in io.lines(os.getenv("ZARN_TOKENS")) do tokens[#tokens + 1] = line:match("^(%S+)") end
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("writer", threads)
  thread:set("tokens", tokens)
end
local sent = 0
function request()
  sent = sent + 1
  local connections = tonumber(os.getenv("ZARN_CONNECTIONS"))
  local turns = math.floor(#tokens / connections)
  local token = tokens[writer + connections * (sent % turns)]
  local body = string.format('{"spec":{"name":"r%s-%d-%d","memoryMb":0,"cpuCores":0,"login":"u","password":"p"}}',
                             os.getenv("ZARN_RUN"), writer, sent)
  return wrk.format("POST", "/api/v1/vm", {["Authorization"] = "Bearer " .. token,
                                             ["Content-Type"] = "application/json"}, body)
end
LUA
measure_post() {  # workload connections accounts-file run
  ZARN_TOKENS="$3" ZARN_CONNECTIONS="$2" ZARN_RUN="$4x$2" wrk -t"$2" -c"$2" -d"${dur}s" --latency \
    -s "$work/post.lua" "$base/api/v1/vm" >"$work/wrk.txt"
  report "$1" "$2" "$work/wrk.txt"
}

register 1 reader "$work/reader"
seed_own "$work/reader" 10
register 1 reader100 "$work/reader100"
seed_own "$work/reader100" 100
seed_others 1 10
for run in $(seq "$runs"); do
  for n in "${conns[@]}"; do measure_get vm-get@10 "$n" "$work/reader"; done
done
seed_others 11 10010
for run in $(seq "$runs"); do
  for n in "${conns[@]}"; do measure_get vm-get "$n" "$work/reader"; done
  measure_get vm-get@own100 1 "$work/reader100"
done
echo "# other projects' VMs: $(sql "SELECT count(*) FROM vm WHERE project_id LIKE 'other-project-%'")"
# Writers are registered fresh for every measurement, so each starts as the reader did; all of
# them before the first creation, while the worker is idle.
for run in $(seq "$runs"); do
  for n in "${conns[@]}"; do register "$n" "w${run}x$n" "$work/w${run}x$n"; done
  register 20 "o$run" "$work/o$run"
  seed_own "$work/o$run" 100
done
for run in $(seq "$runs"); do
  for n in "${conns[@]}"; do measure_post vm-post "$n" "$work/w${run}x$n" "$run"; done
  measure_post vm-post@own100 1 "$work/o$run" "o$run"
done
stop_zarn

for run in $(seq "$runs"); do
  "$root/../shared/anchors/go-client-bench.sh" -w auth,create:mutex -n 1,8,32 -dur "${dur}s" 2>/dev/null \
    | sed 's/^RESULT /RESULT side=go /' >>"$out"
done
python3 "$root/bench/summarise.py" "$out"
