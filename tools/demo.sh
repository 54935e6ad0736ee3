#!/usr/bin/env bash
# Builds the program, makes a fresh copy of the sample installation in build/sample-bbs, runs the
# main job on it and shows today's caller list as the BBS's callers see it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build >/dev/null
sample=build/sample-bbs
build/korvelin-sample "$sample"
cd "$sample"
export EZY="$PWD"
../korvelin -U || { echo "korvelin ended with code $?"; exit 1; }
echo
echo "== DISPLAY/KRVTODAY.ASC, as the callers see it =="
../korvelin-show DISPLAY/KRVTODAY.ASC
echo
echo "Display files: $PWD/DISPLAY   Database: $PWD/KORVELIN.DAT and KORVELIN.IDX"
