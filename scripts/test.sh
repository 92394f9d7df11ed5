#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

status=0
bash scripts/lint.sh || status=1
if [ -f CMakeLists.txt ]; then
  echo "== host tests (ctest)"
  ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1
fi
bash scripts/fuzz.sh || status=1
echo "== page and desktop tests (node --test)"
node tools/run-node-tests.js || status=1
exit $status
