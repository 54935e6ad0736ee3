#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests beside the code and the end-to-end tests
# that run build/korvelin against real temporary BBS installations.
set -euo pipefail
cd "$(dirname "$0")/.."
# A test build: its tests shorten the in-use lock's periods (see CMakeLists.txt).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELIN_TEST_PERIODS=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
