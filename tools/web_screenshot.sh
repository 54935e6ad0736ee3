#!/usr/bin/env bash
# Makes docs/web-pages.png and docs/web-index.png, the screenshots of the web pages that the
# README shows: the demo's three days of calls with KORVELIN_HTML set, yesterday's page, and
# the index with its chart as a 360-pixel phone shows it, in headless Chromium.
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
screenshot() {  # PAGE PNG WIDTH,HEIGHT
  chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" \
    --hide-scrollbars --window-size="$3" --screenshot="$PWD/docs/$2" "file://$web/$1" 2>/dev/null
  echo "docs/$2 from $web/$1"
}
screenshot KRVDAY1.HTM web-pages.png 740,330
screenshot INDEX.HTM web-index.png 360,500
