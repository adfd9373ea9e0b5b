#!/usr/bin/env bash
# Installs what running zarn needs (no test packages), builds zarn, zarnctl and the web console
# optimised and runs zarn from run/, with run/data as the database directory and the console under
# /ui/. On first use it writes run/config.yaml with a fresh service token and administrator
# password, and prints them once.
#
# With --agents it builds and runs the two agent simulators instead, against the zarn that
# `./scripts/run.sh` serves (the port and service token of run/config.yaml), until Ctrl-C.
#
# With --demo it also builds the two agent simulators and runs scripts/demo.sh instead: zarn and
# both agents from a fresh run/demo, and one user's road walked with curl until everything is
# "DONE".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
run="$root/run"
bin="$root/build/release"
case "${1:-}" in
  "") mode=zarn ;;
  --agents) mode=agents ;;
  --demo) mode=demo ;;
  *) echo "usage: $0 [--agents | --demo]" >&2; exit 2 ;;
esac
if [ "$mode" = agents ] && [ ! -f "$run/config.yaml" ]; then
  echo "no $run/config.yaml yet: start zarn with $0 first, then the agents beside it" >&2
  exit 1
fi
if [ "$mode" = demo ]; then "$root/scripts/install-deps.sh" --run curl jq; else "$root/scripts/install-deps.sh" --run; fi

if [ "$mode" != agents ]; then
  "$root/scripts/build-console.sh"
  export ZARN_UI_PATH="$root/web/dist"
fi
cmake -S "$root" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=OFF >/dev/null
case "$mode" in
  demo)
    cmake --build "$bin" --target zarn zarnctl compute_agent blockstorage_agent
    exec "$root/scripts/demo.sh"
    ;;
  agents) cmake --build "$bin" --target compute_agent blockstorage_agent ;;
  zarn) cmake --build "$bin" --target zarn zarnctl ;;
esac

mkdir -p "$run"
if [ ! -f "$run/config.yaml" ]; then
  token=$(openssl rand -hex 32)
  password=$(openssl rand -base64 18 | tr -d '/+=')
  port=${ZARN_PORT:-8080}
  touch "$run/config.yaml" && chmod 600 "$run/config.yaml"  # it holds secrets
  # A claimed task is taken up again once staleTaskSeconds old: a detach first runs then, and a
  # task waiting for something (a pool to be ready, a disk to be detached) looks again that often.
  cat > "$run/config.yaml" <<YAML
dqlite:
  dataDir: data
server:
  address: 127.0.0.1
  port: $port
worker:
  pollIntervalMs: 500
  staleTaskSeconds: 5
auth:
  serviceToken: $token
  bootstrapAdmin:
    login: admin
    password: $password
YAML
  echo "wrote $run/config.yaml (shown once, kept only in that file):"
  echo "  administrator: admin / $password"
  echo "  service token: $token"
fi

cd "$run"
# config VALUE: the value of a key of run/config.yaml, by its name at any depth ("port").
config() { sed -n "s/^ *$1: *//p" config.yaml | head -n 1; }
base="http://127.0.0.1:$(config port)"

if [ "$mode" = agents ]; then
  export ZARN_SERVICE_TOKEN
  ZARN_SERVICE_TOKEN=$(config serviceToken)
  "$bin/tools/compute_agent/compute_agent" --server "$base" > compute-agent.log 2>&1 &
  compute=$!
  "$bin/tools/blockstorage_agent/blockstorage_agent" --server "$base" > blockstorage-agent.log 2>&1 &
  storage=$!
  trap 'kill -TERM $compute $storage 2>/dev/null || true' INT TERM EXIT
  echo "the compute and block-storage agent simulators run against $base"
  echo "(their logs in $run); Ctrl-C stops them"
  wait
  exit 0
fi

echo "the web console: $base/ui/"
cat <<TEXT
zarn starts on $base without agents. The compute and block-storage agents
do the work zarn hands out: until they run, nothing reaches "DONE" (pools,
disks, VMs and attachments stay "CREATED" or "PROCESSING") and
"zarnctl devices" lists nothing. Start the two agent simulators beside it,
in another terminal:
    ./scripts/run.sh --agents
or stop this one and run ./scripts/run.sh --demo: zarn with both simulators
and a first road walked through them.
TEXT
export ZARN_MIGRATIONS_PATH="$root/migrations"
exec "$root/build/release/cmd/zarn/zarn"
