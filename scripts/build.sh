#!/usr/bin/env bash
# Installs the pinned npm packages when they are missing, builds the page libraries into
# app/lib/ and, when the host sources are there, the desktop host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/npm-deps.sh
node tools/build-page.js
if [ -f CMakeLists.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j"$(nproc)"
fi
