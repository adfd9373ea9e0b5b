#!/usr/bin/env bash
# Builds the web console into web/dist, which zarn serves under /ui/: installs the packages the
# build needs (never the test packages) as web/package-lock.json pins them, generates the API's
# types from api/openapi.yaml, type-checks the console against them and bundles it with esbuild.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/npm-packages.sh"

npmInstalled "$root/web" run
node "$root/web/build.mjs"
