#!/usr/bin/env bash
# Lint and format check: ESLint over our JavaScript, clang-format over the host's C++.
# Exits non-zero on any finding. `--fix` rewrites what both tools can fix instead.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
[ "${1:-}" = "--fix" ] && fix=1

status=0
echo "== lint (eslint)"
if [ $fix = 1 ]; then
  npx --no-install eslint --fix . || status=1
else
  npx --no-install eslint --max-warnings=0 . || status=1
fi

echo "== format (clang-format)"
mapfile -t sources < <(git ls-files -co --exclude-standard -- 'src/*.cc' 'src/*.h' 'bench/*.cc' \
  | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ $fix = 1 ]; then
  clang-format -i "${sources[@]}"
else
  clang-format --dry-run --Werror "${sources[@]}" || status=1
fi
exit $status
