#!/usr/bin/env bash
# Connection pressure against the running binary on loopback (see connection_pressure.cpp):
# 2,000 idle connections and 200 that trickle their header a byte every half second, while a
# probing client is served; zarn is started under the soft limit of open files a fresh login has.
# Prints the probe's times idle and under pressure, and zarn's descriptors and resident memory
# idle, during, once the crowd is cut off, and five seconds later.
#
#   bench/connection_pressure.sh [idle=2000] [trickling=200] [interval ms=500] [probes=20]
#   ZARN_BINARY=/path/to/zarn bench/connection_pressure.sh   # another build
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/start_zarn.sh"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
cmake --build "$root/build/release" --target zarn connection_pressure >/dev/null
binary=${ZARN_BINARY:-$root/build/release/cmd/zarn/zarn}

dir=$(mktemp -d /tmp/zarn-pressure.XXXXXX)
zarn_pid=""
trap '[ -n "$zarn_pid" ] && kill "$zarn_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
ulimit -Sn 1024
start_zarn "$binary" "$dir" "{serviceToken: pressure-bench}"
sleep 2
"$root/build/release/bench/connection_pressure" "$zarn_pid" "$zarn_port" "$@"
