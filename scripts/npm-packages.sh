# npmInstalled DIR all|run: installs DIR's npm packages as its package-lock.json pins them, all
# of them or only those the build needs (no devDependencies). Nothing is fetched while what is
# installed matches the lockfile and covers what is asked; a full install covers a build's.
npmInstalled() {
  local dir="$1" want="$2"
  local stamp="$dir/node_modules/.installed-lock.json" kind="$dir/node_modules/.installed-kind"
  if cmp -s "$dir/package-lock.json" "$stamp" 2>/dev/null; then
    [ "$want" = run ] && return 0
    [ "$(cat "$kind" 2>/dev/null)" = all ] && return 0
  fi
  echo "installing npm packages of ${dir#"$root"/} ($want)"
  local omit=()
  [ "$want" = run ] && omit=(--omit=dev)
  npm ci --prefix "$dir" "${omit[@]}" --no-audit --no-fund --loglevel=error >/dev/null
  cp "$dir/package-lock.json" "$stamp"
  echo "$want" > "$kind"
}
