# Sourced by the bench scripts. start_zarn BINARY DIR AUTH starts zarn in DIR (fresh) on a free
# loopback port with `auth: AUTH` in its config, waits until it accepts connections and sets
# zarn_pid and zarn_port; its log is DIR/log. The caller stops it. The per-project limits are far
# above what any bench creates, so that benches measure work rather than refusals.
start_zarn() {
  local binary=$1 dir=$2 auth=$3 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  zarn_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$dir/config.yaml" <<YAML
dqlite: {dataDir: data}
server: {address: 127.0.0.1, port: $zarn_port}
worker: {pollIntervalMs: 500, staleTaskSeconds: 60}
auth: $auth
limits: {vmsPerProject: 100000000, disksPerProject: 100000000, attachmentsPerProject: 100000000}
YAML
  (cd "$dir" && ZARN_MIGRATIONS_PATH="$root/migrations" exec "$binary" >"$dir/log" 2>&1) &
  zarn_pid=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $zarn_port), 0.2)" 2>/dev/null && return
    sleep 0.1
  done
}
