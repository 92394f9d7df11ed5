#!/usr/bin/env bash
# Installs what is missing, builds and starts Velkora QR.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/velkora-qr ]; then
  exec build/velkora-qr
fi
# Until the desktop host is built, the page runs in any browser.
exec node tools/serve.js
