#!/usr/bin/env bash
# Installs the pinned npm packages (package-lock.json) when any is missing or differs.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -d node_modules ] || ! npm ls --depth=0 >/dev/null 2>&1; then
  npm ci --no-audit --no-fund
fi
