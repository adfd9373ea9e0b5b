#!/usr/bin/env bash
# Installs the build given as $1 into a temporary prefix and checks that every file lands where
# Debian expects it and where the installed unit looks for it.
set -euo pipefail
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
expect() {
  local test="$1" path="$2"
  if [ ! "$test" "$prefix/$path" ]; then
    echo "missing or wrong kind ($test): $path"
    failed=1
  fi
}
expect -x bin/zarn
expect -x libexec/zarn/zarn-raft-guard
expect -f lib/systemd/system/zarn.service
expect -f lib/sysusers.d/zarn.conf
expect -f share/doc/zarn/examples/config.yaml
expect -f share/doc/zarn/README.md
expect -f share/zarn/ui/index.html
for asset in "$(dirname "$0")"/../web/dist/assets/*; do
  expect -f "share/zarn/ui/assets/$(basename "$asset")"
done
for migration in "$(dirname "$0")"/../migrations/*.up.sql; do
  expect -f "share/zarn/migrations/$(basename "$migration")"
done

# The unit names the installed paths of the configured prefix.
unit="$prefix/lib/systemd/system/zarn.service"
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
for line in "ExecStart=$configured/bin/zarn" \
  "Environment=ZARN_MIGRATIONS_PATH=$configured/share/zarn/migrations" \
  "Environment=ZARN_UI_PATH=$configured/share/zarn/ui" \
  "ExecStartPost=+$configured/libexec/zarn/zarn-raft-guard apply %S/zarn zarn 60" \
  "ExecStopPost=+$configured/libexec/zarn/zarn-raft-guard remove"; do
  if ! grep -qxF "$line" "$unit"; then
    echo "the unit lacks: $line"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "installed layout as expected"
exit "$failed"
