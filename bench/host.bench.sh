#!/usr/bin/env bash
# Benchmarks of the desktop host under load; prints figures, passes or fails nothing.
# Needs the build of scripts/build.sh. The asset store and message reading figures come from
# small programs linked against build/'s libraries, the rest from the test build under Xvfb.
# VELKORA_BENCH_BUILDS and VELKORA_BENCH_ROUNDS: see bench/host-load.bench.js.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/velkora-qr-e2e ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }

mkdir -p build-bench
g++ -O2 -std=c++20 -Isrc bench/asset_get.bench.cc \
  build/libvelkora_assets.a build/libvelkora_core.a build/libvelkora_permissions.a \
  $(pkg-config --libs libbrotlidec libbrotlienc simdjson) -o build-bench/asset_get_bench
build-bench/asset_get_bench
g++ -O2 -std=c++20 -Isrc bench/call_message.bench.cc build/libvelkora_core.a build/libvelkora_permissions.a \
  $(pkg-config --libs simdjson) -o build-bench/call_message_bench
build-bench/call_message_bench
node bench/host-load.bench.js
