#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine (run as root), then the pinned npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake pkg-config git ca-certificates
  # host libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libsimdjson-dev
  # tests
  libgtest-dev googletest chromium xvfb xauth xdotool x11-utils python3 unzip zbar-tools zxing-cpp-tools python3-vobject
  # the repaint benchmark's and the screen comparison's X helper (tools/x-window.c)
  libx11-dev libxdamage-dev x11-xkb-utils
  # the Debian package, its lintian check and the checks of the installed desktop files
  dpkg-dev file desktop-file-utils appstream lintian
  # Windows pieces compiled in the test command
  mingw-w64
  # format check
  clang-format
  # fuzzing with sanitizers
  clang libclang-rt-14-dev
)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash scripts/npm-deps.sh
