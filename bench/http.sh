#!/usr/bin/env bash
# HTTP load on the running binary with wrk (2 threads, 32 connections): GET /healthz and an
# authenticated GET /api/v1/auth/me, beside nginx (one worker) answering a static "ok" on
# loopback as the ceiling, all in one sitting. Prints requests per second and p50/p99 latency.
#
#   bench/http.sh [seconds=10] [runs=3]
#
# ZARN_BIN=/path/to/zarn measures another build (say, the commit before a change) and skips the
# database's line, which does not depend on the binary.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dur=${1:-10}
runs=${2:-3}

"$root/scripts/install-deps.sh" wrk nginx-light
binary=${ZARN_BIN:-}
if [ -z "$binary" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
  cmake --build "$root/build/release" --target zarn db_bench >/dev/null
  binary="$root/build/release/cmd/zarn/zarn"
fi

work=$(mktemp -d /tmp/zarn-http-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx, one worker, "ok" from memory.
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  server { listen 127.0.0.1:$nginx_port; location / { return 200 "ok"; } }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)

# zarn on a fresh directory, with one registered user.
zarn_port=$(free_port)
mkdir -p "$work/zarn"
cat >"$work/zarn/config.yaml" <<YAML
dqlite: {dataDir: data}
server: {address: 127.0.0.1, port: $zarn_port}
worker: {pollIntervalMs: 500, staleTaskSeconds: 60}
auth: {serviceToken: http-bench}
YAML
(cd "$work/zarn" && ZARN_MIGRATIONS_PATH="$root/migrations" exec "$binary" >"$work/zarn/log" 2>&1) &
pids+=($!)
token=$(python3 - "$zarn_port" "$nginx_port" <<'PY'
import json, sys, time, urllib.request
zarn, nginx = sys.argv[1], sys.argv[2]
for _ in range(200):
    try:
        urllib.request.urlopen(f"http://127.0.0.1:{zarn}/healthz").read()
        urllib.request.urlopen(f"http://127.0.0.1:{nginx}/").read()
        break
    except OSError:
        time.sleep(0.05)
req = urllib.request.Request(f"http://127.0.0.1:{zarn}/api/v1/auth/register",
                             data=json.dumps({"login": "bench", "password": "bench-password"}).encode(),
                             headers={"Content-Type": "application/json"})
print(json.load(urllib.request.urlopen(req))["token"])
PY
)

measure() {  # name url [header]
  local name=$1 url=$2 header=${3:-}
  for i in $(seq "$runs"); do
    local args=(-t2 -c32 -d"${dur}s" --latency)
    [ -n "$header" ] && args+=(-H "$header")
    wrk "${args[@]}" "$url" >"$work/wrk.txt"
    awk -v name="$name" '
      /Requests\/sec/ { rps = $2 }
      $1 == "50%" { p50 = $2 } $1 == "99%" { p99 = $2 }
      END { printf "RESULT workload=%s rps=%s p50=%s p99=%s\n", name, rps, p50, p99 }' "$work/wrk.txt"
  done
}

measure nginx-ok "http://127.0.0.1:$nginx_port/"
measure healthz "http://127.0.0.1:$zarn_port/healthz"
measure auth-me "http://127.0.0.1:$zarn_port/api/v1/auth/me" "Authorization: Bearer $token"
[ -n "${ZARN_BIN:-}" ] && exit 0
echo "# the database's own rate for the two reads of a token check (session, user), 32 threads:"
"$root/build/release/bench/db_bench" -w token -n 32 -dur "$dur" -migrations "$root/migrations" | grep RESULT
