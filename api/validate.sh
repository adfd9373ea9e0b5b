#!/usr/bin/env bash
# Checks openapi.yaml against the OpenAPI 3.1 schema, its references included.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
validator="$here/node_modules/.bin/validate-api"
if [ ! -x "$validator" ]; then
  echo "the OpenAPI validator is not installed: run scripts/install-deps.sh --tests" >&2
  exit 1
fi
"$validator" "$here/openapi.yaml"
