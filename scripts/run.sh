#!/usr/bin/env bash
# Installs what zarn needs (no test-only packages), builds it, zarnctl and the web console
# optimised and runs zarn from run/, with run/data as the database directory and the console
# under /ui/. On first use it writes run/config.yaml with a fresh service token and
# administrator password, and prints them once.
#
# With --demo it also builds the two agent simulators and runs scripts/demo.sh instead: zarn and
# both agents from a fresh run/demo, and one user's road walked with curl until everything is
# "DONE".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case "${1:-}" in
  "") demo=false ;;
  --demo) demo=true ;;
  *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac
if $demo; then "$root/scripts/install-deps.sh" curl jq; else "$root/scripts/install-deps.sh"; fi

"$root/scripts/build-console.sh"
export ZARN_UI_PATH="$root/web/dist"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=OFF >/dev/null
if $demo; then
  cmake --build "$root/build/release" --target zarn zarnctl compute_agent blockstorage_agent
  exec "$root/scripts/demo.sh"
fi
cmake --build "$root/build/release" --target zarn zarnctl

run="$root/run"
mkdir -p "$run"
if [ ! -f "$run/config.yaml" ]; then
  token=$(openssl rand -hex 32)
  password=$(openssl rand -base64 18 | tr -d '/+=')
  port=${ZARN_PORT:-8080}
  touch "$run/config.yaml" && chmod 600 "$run/config.yaml"  # it holds secrets
  cat > "$run/config.yaml" <<YAML
dqlite:
  dataDir: data
server:
  address: 127.0.0.1
  port: $port
worker:
  pollIntervalMs: 500
  staleTaskSeconds: 60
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

port=$(sed -n 's/^  port: *\([0-9]*\)$/\1/p' "$run/config.yaml")
echo "the web console: http://127.0.0.1:${port:-8080}/ui/"
cd "$run"
export ZARN_MIGRATIONS_PATH="$root/migrations"
exec "$root/build/release/cmd/zarn/zarn"
