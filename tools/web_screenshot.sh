#!/usr/bin/env bash
# Makes docs/web-pages.png, the screenshot of a caller list's web page that the README shows:
# the demo's three days of calls with KORVELIN_HTML set, today's page in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build >/dev/null
web=$PWD/build/sample-web
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
rm -rf "$web" && mkdir -p "$web"
KORVELIN_HTML=$web build/korvelin-bbs-sim build/sample-bbs --korvelin build/korvelin \
  --days 3 --calls 4 --nodes 3 >/dev/null
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)  # Chromium's sandbox cannot start as root
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" \
  --hide-scrollbars --window-size=740,330 --screenshot="$PWD/docs/web-pages.png" \
  "file://$web/KRVDAY1.HTM" 2>/dev/null
echo "docs/web-pages.png from $web/KRVDAY1.HTM"
