#!/usr/bin/env bash
# Installs the npm packages the tests use, exactly as each package-lock.json pins them: the
# OpenAPI validator of api/, and the web console's packages with its test ones (playwright-core,
# axe-core) in web/. Idempotent: nothing is fetched while the installed packages match the lockfile.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/npm-packages.sh"

npmInstalled "$root/api" all
npmInstalled "$root/web" all
