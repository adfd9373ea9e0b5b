#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UBSan in build/fuzz and
# runs each for the given time: fuzz/run.sh <target|all> <seconds>. A run starts from the
# checked-in corpus (fuzz/corpus/<target>/, never written) and keeps what it finds in
# build/fuzz/corpus/<target>/. A crash ends a run; its input is kept as
# build/fuzz/crashes/<target>/crash-* (or timeout-*, oom-*), and fuzzing resumes until the time is spent. Prints the
# executions and crashes of each target.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
targets=(json_decode config_load http_request wire_rows)

usage() { echo "usage: fuzz/run.sh <${targets[*]// /|}|all> <seconds>" >&2; exit 2; }
[ $# -eq 2 ] || usage
[[ "$2" =~ ^[1-9][0-9]*$ ]] || usage
if [ "$1" = all ]; then
  chosen=("${targets[@]}")
elif [[ " ${targets[*]} " == *" $1 "* ]]; then
  chosen=("$1")
else
  usage
fi
seconds=$2

"$root/scripts/install-deps.sh" clang libfuzzer-14-dev

build="$root/build/fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARN_SANITIZE=ON -DZARN_FUZZ=ON -DZARN_TESTS=OFF -DZARN_BENCH=OFF >/dev/null
nice cmake --build "$build" --target "${chosen[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$root/scripts/ubsan.supp"

# Runs one target until `seconds` have passed, starting again after each crash.
fuzz() {
  local target=$1 work="$build/corpus/$1" crashes="$build/crashes/$1" log="$build/$1.log"
  local run_log="$build/$1.run.log"
  mkdir -p "$work" "$crashes"
  : >"$log"
  local executions=0 runs=0 ran deadline=$((SECONDS + seconds))
  local earlier
  earlier=$(find "$crashes" -type f | wc -l)
  while [ $SECONDS -lt $deadline ]; do
    runs=$((runs + 1))
    nice "$build/fuzz/fuzz_$target" -max_total_time=$((deadline - SECONDS)) -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "$root/fuzz/corpus/$target" \
      >"$run_log" 2>&1 || true
    # A run cut short before its final stats counts what its last status line reached.
    ran=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$run_log" | grep -o '[0-9]*$' || true)
    [ -n "$ran" ] || ran=$(grep -o '^#[0-9]*' "$run_log" | tail -1 | tr -d '#' || true)
    executions=$((executions + ${ran:-0}))
    cat "$run_log" >>"$log"
  done
  rm -f "$run_log"
  local found
  found=$(($(find "$crashes" -type f | wc -l) - earlier))
  echo "$target: $executions executions in $seconds s, $runs runs, $found new crash inputs in $crashes (log: $log)"
}

for target in "${chosen[@]}"; do fuzz "$target"; done
