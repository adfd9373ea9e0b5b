#!/usr/bin/env bash
# Clients that hold request bodies open, against the running binary on loopback (see
# slow_bodies.py): 40 stalled near-limit bodies, then 1,000 bodies trickling a byte a second.
# Prints zarn's resident memory idle, at its peak and a minute after the stalled clients left,
# and how many connections the server closed, and when.
#
#   bench/slow_bodies.sh [hold seconds=30] [trickle seconds=90]
#   ZARN_BINARY=/path/to/zarn bench/slow_bodies.sh   # another build, e.g. of an older commit
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/start_zarn.sh"
binary=${ZARN_BINARY:-}
if [ -z "$binary" ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
  cmake --build "$root/build/release" --target zarn >/dev/null
  binary="$root/build/release/cmd/zarn/zarn"
fi

dir=$(mktemp -d /tmp/zarn-slow-bodies.XXXXXX)
zarn_pid=""
trap '[ -n "$zarn_pid" ] && kill "$zarn_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
start_zarn "$binary" "$dir" "{serviceToken: slow-bodies-bench}"
python3 "$root/bench/slow_bodies.py" "$zarn_pid" "$zarn_port" --hold "${1:-30}" --trickle "${2:-90}"
awk '/VmHWM/ { printf "RESULT workload=process peak_mib=%.1f\n", $2 / 1024 }' "/proc/$zarn_pid/status"
