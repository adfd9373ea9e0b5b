#!/usr/bin/env bash
# Does password hashing starve other requests? A paced client measures the latency of an
# authenticated GET /api/v1/auth/me on the running binary, first alone, then while a client keeps
# 100 connections of wrong-password logins in flight (each one a full bcrypt). Prints p50/p99
# of both and their ratio, one RESULT line per run, then the medians over the runs.
#
#   bench/login_flood.sh [seconds=10] [runs=3]
#
# ZARN_BIN=/path/to/zarn measures another build (say, an older commit's) instead of this tree's.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dur=${1:-10}
runs=${2:-3}

binary=${ZARN_BIN:-}
if [ -z "$binary" ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF >/dev/null
  cmake --build "$root/build/release" --target zarn -- -j2 >/dev/null
  binary="$root/build/release/cmd/zarn/zarn"
fi

work=$(mktemp -d /tmp/zarn-login-flood.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

cat >"$work/config.yaml" <<YAML
dqlite: {dataDir: data}
server: {address: 127.0.0.1, port: $port}
worker: {pollIntervalMs: 500, staleTaskSeconds: 60}
auth: {serviceToken: login-flood-bench}
YAML
(cd "$work" && ZARN_MIGRATIONS_PATH="$root/migrations" exec "$binary" >"$work/log" 2>&1) &
pids+=($!)

token=$(python3 - "$port" <<'PY'
import json, sys, time, urllib.request
base = f"http://127.0.0.1:{sys.argv[1]}"
for _ in range(200):
    try:
        urllib.request.urlopen(base + "/healthz").read()
        break
    except OSError:
        time.sleep(0.05)
req = urllib.request.Request(base + "/api/v1/auth/register",
                             data=json.dumps({"login": "flood", "password": "flood-password"}).encode(),
                             headers={"Content-Type": "application/json"})
print(json.load(urllib.request.urlopen(req))["token"])
PY
)

# A hundred keep-alive connections, each sending the next wrong-password login for an existing
# account as soon as the last one is answered: the server hashes every attempt. One thread
# drives them all and mostly waits, so the client costs little CPU. Prints "flooding" once every
# connection has a login in flight, and keeps the flood up for the given seconds from then on.
cat >"$work/flood.py" <<'PY'
import asyncio, sys, time

port, seconds, clients = int(sys.argv[1]), float(sys.argv[2]), 100
body = b'{"login":"flood","password":"not-the-password"}'
request = (b"POST /api/v1/auth/login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
           b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
answered = {}
end = float("inf")  # set once the flood is in full swing

async def client(sent):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    first = True
    while time.monotonic() < end:
        writer.write(request)
        if first:
            sent.release()
            first = False
        head = await reader.readuntil(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:"))
        await reader.readexactly(length)
        answered[status] = answered.get(status, 0) + 1
    writer.close()

async def main():
    global end
    sent = asyncio.Semaphore(0)
    began = time.monotonic()
    tasks = [asyncio.create_task(client(sent)) for _ in range(clients)]
    for _ in range(clients):
        await sent.acquire()
    end = time.monotonic() + seconds
    print("flooding", flush=True)
    await asyncio.gather(*tasks)
    total = sum(answered.values())
    print(f"logins_per_s={total / (time.monotonic() - began):.1f} statuses=" +
          ",".join(f"{s}x{n}" for s, n in sorted(answered.items())))

asyncio.run(main())
PY

# Four keep-alive connections, each sending one request every 20 ms (about 200 requests per
# second in all, far from what the server can do): the client costs little CPU, and a slow
# answer delays only its own connection's next request. Given a file, it creates it when ready
# and starts measuring once the file says "flooding": the client is started before the flood,
# since a process starting on CPUs that the flood keeps busy can take seconds to get going.
cat >"$work/paced.py" <<'PY'
import http.client, statistics, sys, threading, time
port, token, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
interval, clients = 0.020, 4
latencies, failures, lock = [], [0], threading.Lock()
if len(sys.argv) > 4:
    open(sys.argv[4], "w").close()
    while "flooding" not in open(sys.argv[4]).read():
        time.sleep(0.05)

def client():
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Authorization": "Bearer " + token}
    end = time.monotonic() + seconds
    while (start := time.monotonic()) < end:
        conn.request("GET", "/api/v1/auth/me", headers=headers)
        resp = conn.getresponse()
        resp.read()
        took = time.monotonic() - start
        with lock:
            latencies.append(took)
            failures[0] += resp.status != 200
        time.sleep(max(0.0, interval - took))

threads = [threading.Thread(target=client) for _ in range(clients)]
for t in threads: t.start()
for t in threads: t.join()
q = statistics.quantiles(latencies, n=100)
print(f"n={len(latencies)} failed={failures[0]} p50={q[49] * 1000:.2f} p99={q[98] * 1000:.2f}")
PY

paced() { python3 "$work/paced.py" "$port" "$token" "$dur" "$@"; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }

for _ in $(seq "$runs"); do
  alone=$(paced)
  rm -f "$work/flood.txt"
  paced "$work/flood.txt" >"$work/loaded.txt" &
  measuring=$!
  for _ in $(seq 300); do [ -e "$work/flood.txt" ] && break; sleep 0.1; done
  python3 "$work/flood.py" "$port" "$((dur + 1))" >"$work/flood.txt"
  wait "$measuring"
  loaded=$(cat "$work/loaded.txt")
  flooded=$(grep logins_per_s "$work/flood.txt")
  awk -v flooded="$flooded" \
    -v ap50="$(field p50 "$alone")" -v ap99="$(field p99 "$alone")" \
    -v lp50="$(field p50 "$loaded")" -v lp99="$(field p99 "$loaded")" \
    -v an="$(field n "$alone")" -v ln="$(field n "$loaded")" \
    -v af="$(field failed "$alone")" -v lf="$(field failed "$loaded")" 'BEGIN {
      printf "RESULT workload=auth-me-under-login-flood unloaded_p50_ms=%s unloaded_p99_ms=%s loaded_p50_ms=%s loaded_p99_ms=%s p99_ratio=%.2f requests=%s/%s failed=%s/%s %s\n",
        ap50, ap99, lp50, lp99, lp99 / ap99, an, ln, af, lf, flooded }' | tee -a "$work/results.txt"
done
python3 - "$work/results.txt" <<'PY'
import statistics, sys
runs = [dict(kv.split("=", 1) for kv in line.split()[1:]) for line in open(sys.argv[1])]
median = lambda key: statistics.median(float(r[key]) for r in runs)
print(f"RESULT workload=auth-me-under-login-flood:median runs={len(runs)} "
      f"unloaded_p99_ms={median('unloaded_p99_ms'):.2f} loaded_p99_ms={median('loaded_p99_ms'):.2f} "
      f"p99_ratio={median('p99_ratio'):.2f} goal=5")
PY
