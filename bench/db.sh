#!/usr/bin/env bash
# Database hot paths through zarn's own client and pool, beside the same mixes through dqlite's
# Go client (../shared/anchors), in one sitting. Prints the medians of several runs and ratios.
#
#   bench/db.sh [runs=3] [seconds=5]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-3}
dur=${2:-5}
anchors="$root/../shared/anchors"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
cmake --build "$root/build/release" --target db_bench zarn >/dev/null

out=$(mktemp -d /tmp/zarn-db-bench-results.XXXXXX)
for i in $(seq "$runs"); do
  echo "run $i/$runs" >&2
  "$root/build/release/bench/db_bench" -w auth,create,create-stmts -n 1,8,32 -dur "$dur" -migrations "$root/migrations" \
    | sed 's/^RESULT /RESULT side=zarn /' >>"$out/results"
  # The baseline's schema lacks the index the service's project count reads, so only the
  # statements both clients run alike are compared on it.
  "$root/build/release/bench/db_bench" -w auth,create-stmts -n 1,8,32 -dur "$dur" -migrations "$root/bench/anchor-schema" \
    | sed 's/^RESULT workload=\([a-z-]*\) /RESULT side=zarn workload=\1@anchor-schema /' >>"$out/results"
  "$root/build/release/bench/db_bench" -w claim-history,claim-backlog,claimonly-history,claimonly-backlog -dur "$dur" -migrations "$root/migrations" \
    | sed 's/^RESULT /RESULT side=zarn /' >>"$out/results"
  "$anchors/go-client-bench.sh" -w auth,create:mutex,createtx,createtx:mutex,claim -n 1,8,32 -dur "${dur}s" 2>/dev/null \
    | sed 's/^RESULT /RESULT side=go /' >>"$out/results"
done
python3 "$root/bench/summarise.py" "$out/results"
echo "raw results: $out/results" >&2
"$root/bench/idle_rss.sh"
