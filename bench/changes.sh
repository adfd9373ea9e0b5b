#!/usr/bin/env bash
# The change streams' cost (see change_bench.cpp): delivery latency from a commit to the clients
# following the stream, at 100 changes a second with 100 streams, and the write path's creations
# a second with no stream open and with 100. Prints each run's results, then the medians.
#
#   bench/changes.sh [runs=3] [seconds=10]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-3}
dur=${2:-10}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
cmake --build "$root/build/release" --target change_bench >/dev/null

out=$(mktemp /tmp/zarn-change-bench.XXXXXX)
for i in $(seq "$runs"); do
  echo "run $i/$runs" >&2
  "$root/build/release/bench/change_bench" -w latency,throughput -streams 100 -rate 100 -threads 8 -dur "$dur" \
    -migrations "$root/migrations" | tee -a "$out"
done
python3 - "$out" <<'PY'
import re, statistics, sys
rows = [dict(re.findall(r"(\w+)=(\S+)", line)) for line in open(sys.argv[1]) if line.startswith("RESULT")]
def median(workload, key, **match):
    values = [float(r[key]) for r in rows if r["workload"] == workload and all(r.get(k) == str(v) for k, v in match.items())]
    return statistics.median(values) if values else float("nan")
print("MEDIAN latency p50_ms=%.2f p99_ms=%.2f" % (median("latency", "p50_ms"), median("latency", "p99_ms")))
print("MEDIAN throughput none=%.1f streams100=%.1f ratio=%.3f (goal >= 0.95)" % (
    median("throughput", "creations_per_s", streams=0), median("throughput", "creations_per_s", streams=100),
    median("throughput-ratio", "with_streams_vs_none")))
PY
echo "raw results: $out" >&2
