#!/usr/bin/env bash
# Installs the Debian packages zarn needs, and any extra packages named as arguments (the
# benchmark scripts name their load tools). Given --run first, only what building and running
# zarn, zarnctl, the web console and the agent simulators takes (scripts/run.sh); otherwise (or
# given --tests) also what the tests and benchmarks use: Debian's chromium for the browser
# stories and the npm packages of the tests (scripts/install-npm-deps.sh). Idempotent: packages
# already present are not fetched again.
set -euo pipefail

run_only=false
case "${1:-}" in
  --run) run_only=true; shift ;;
  --tests) shift ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config ca-certificates openssl
  libdqlite-dev libraft-dev libuv1-dev liblz4-dev libsqlite3-dev
  libboost-dev nlohmann-json3-dev libyaml-cpp-dev libssl-dev libcrypt-dev libicu-dev libexpected-dev
  libcli11-dev prometheus-cpp-dev
  "$@"
)
if ! $run_only; then
  # The tests and benchmarks; the raft guard's test; the demo's road, which a test walks again.
  packages+=(git libgtest-dev libgmock-dev libbenchmark-dev nftables iproute2 util-linux curl jq chromium)
fi
# Node builds the web console. It may come from elsewhere with its own npm; Debian's are needed
# only where there is none.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

$run_only || "$(dirname "${BASH_SOURCE[0]}")/install-npm-deps.sh"
