#!/usr/bin/env bash
# Installs the npm packages the tests use (the OpenAPI validator of api/), exactly as
# api/package-lock.json pins them. Idempotent: nothing is fetched while the installed packages
# match the lockfile.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
api="$root/api"
stamp="$api/node_modules/.installed-lock.json"

cmp -s "$api/package-lock.json" "$stamp" 2>/dev/null && exit 0
echo "installing npm packages of api/"
npm ci --prefix "$api" --no-audit --no-fund --loglevel=error >/dev/null
cp "$api/package-lock.json" "$stamp"
