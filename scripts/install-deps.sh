#!/usr/bin/env bash
# Installs every Debian package zarn needs to build, test and benchmark, and any extra packages
# named as arguments (the benchmark scripts name their load tools). Given --tests first, also what
# only the test command needs: Debian's chromium for the browser stories, and the npm packages of
# the tests (scripts/install-npm-deps.sh). Idempotent: packages already present are not fetched again.
set -euo pipefail
tests=false
if [ "${1:-}" = --tests ]; then
  tests=true
  shift
fi

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  libdqlite-dev libraft-dev libuv1-dev liblz4-dev libsqlite3-dev
  libboost-dev nlohmann-json3-dev libyaml-cpp-dev libssl-dev libcrypt-dev libicu-dev libexpected-dev
  libcli11-dev prometheus-cpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nftables iproute2 util-linux
  "$@"
)
# Node builds the web console. It may come from elsewhere with its own npm; Debian's are needed
# only where there is none.
command -v npm >/dev/null || packages+=(nodejs npm)
$tests && packages+=(chromium)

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

if $tests; then "$(dirname "${BASH_SOURCE[0]}")/install-npm-deps.sh"; fi
