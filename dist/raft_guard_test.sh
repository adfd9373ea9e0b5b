#!/usr/bin/env bash
# zarn-raft-guard keeps other users off the database node's port while zarn serves on.
#
#   raft_guard_test.sh ZARN_BINARY MIGRATIONS_DIR
#
# Runs in a network namespace of its own, so the rule it installs touches nothing outside. zarn
# runs as the user daemon, as the unit runs it as zarn; the user nobody plays another local
# account. Needs root, nft, unshare and setpriv: without them it is skipped (exit 77).
set -euo pipefail

zarn="$1"
migrations="$2"
guard="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/zarn-raft-guard"
zarn_user=daemon
other_user=nobody
http_port=18080

skip() {
  echo "SKIPPED: $1"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (a network namespace, nftables and switching users)"
for tool in nft unshare setpriv ip; do
  command -v "$tool" >/dev/null || skip "needs $tool (scripts/install-deps.sh installs it)"
done

if [ -z "${ZARN_RAFT_GUARD_NETNS:-}" ]; then
  ZARN_RAFT_GUARD_NETNS=1 exec unshare --net "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
zarn_pid=""
cleanup() {
  [ -n "$zarn_pid" ] && kill "$zarn_pid" 2>/dev/null && wait "$zarn_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
chown "$zarn_user" "$work"
cat >"$work/config.yaml" <<YAML
dqlite:
  dataDir: data
server:
  address: 127.0.0.1
  port: $http_port
worker:
  pollIntervalMs: 200
  staleTaskSeconds: 30
YAML

fail() {
  echo "FAILED: $1"
  echo "--- zarn's log"
  cat "$work/zarn.log" || true
  exit 1
}

# Waits up to 60 s for a condition given as a command.
await() {
  local what="$1"
  shift
  for _ in $(seq 300); do
    "$@" && return 0
    [ -n "$zarn_pid" ] && ! kill -0 "$zarn_pid" 2>/dev/null && fail "zarn exited while waiting for $what"
    sleep 0.2
  done
  fail "$what did not happen within 60 s"
}

# setpriv's flags that run a command as USER, with that user's group and no other.
as_user() { echo "--reuid=$(id -u "$1") --regid=$(id -g "$1") --clear-groups"; }

# Whether USER can open a TCP connection to PORT on the loopback address.
connects() {
  # shellcheck disable=SC2046
  timeout 10 setpriv $(as_user "$1") bash -c "exec 3<>/dev/tcp/127.0.0.1/$2" 2>/dev/null
}

# The status code of an HTTP request to zarn's API, or nothing when it cannot connect.
http_status() (
  method="$1" path="$2" body="${3:-}"
  exec 5<>"/dev/tcp/127.0.0.1/$http_port" 2>/dev/null || exit 0
  printf '%s %s HTTP/1.1\r\nHost: zarn\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$method" "$path" "${#body}" "$body" >&5
  read -r -t 30 line <&5 || exit 0
  line=${line#HTTP/1.1 }
  echo "${line%% *}"
)

healthy() { [ "$(http_status GET /healthz)" = 200 ]; }

(
  cd "$work"
  # The sanitizers' leak check needs to trace the process, which an unprivileged user may not.
  # shellcheck disable=SC2046
  exec setpriv $(as_user "$zarn_user") env ZARN_MIGRATIONS_PATH="$migrations" ASAN_OPTIONS=detect_leaks=0 "$zarn"
) >"$work/zarn.log" 2>&1 &
zarn_pid=$!
await "zarn's API" healthy

raft_port=$(tr -d '[:space:]' <"$work/data/raft-addr")
raft_port=${raft_port##*:}
connects "$other_user" "$raft_port" || fail "without the rule $other_user should reach port $raft_port (the test proves nothing)"

"$guard" apply "$work/data" "$zarn_user" 60
connects "$other_user" "$raft_port" && fail "$other_user reached the node's port $raft_port through the rule"
connects "$zarn_user" "$raft_port" || fail "$zarn_user was refused on its own node's port"
for login in alice bob carol; do
  status=$(http_status POST /api/v1/auth/register "{\"login\":\"$login\",\"password\":\"secret1\"}")
  [ "$status" = 200 ] || fail "registering $login behind the rule answered $status"
done
healthy || fail "/healthz behind the rule"

"$guard" remove
connects "$other_user" "$raft_port" || fail "the rule stayed after remove"
"$guard" remove || fail "removing twice"

kill -TERM "$zarn_pid"
wait "$zarn_pid" && status=0 || status=$?
zarn_pid=""
[ "$status" -eq 0 ] || fail "zarn exited with $status after SIGTERM"
echo "PASSED: $other_user refused on 127.0.0.1:$raft_port while zarn, as $zarn_user, served its API"
