#!/usr/bin/env bash
# Builds the program, then plays three days of calls on a fresh copy of the sample installation
# (build/sample-bbs) across three nodes: after every call the BBS simulator appends the caller
# to TODAY.BBS and runs `korvelin -U` on that node, as Ezycom does.  At the end it shows today's
# and the best day's display files as the callers see them.
#
# The installation is the root of drive C: as a DOS emulator would mount it (EZY=C:\ and
# KORVELIN_DRIVE_C naming build/sample-bbs), so the display directory the BBS's files name is
# C:\DISPLAY wherever the source tree lies.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Building korvelin in build/ (a minute or two the first time) ..."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
echo
build/korvelin-bbs-sim build/sample-bbs --drive C --korvelin build/korvelin --days 3 --calls 4 \
  --nodes 3 --show
cat <<MSG

The installation is in build/sample-bbs, seen as drive C: the display files in DISPLAY/, the
database in KORVELIN.DAT and KORVELIN.IDX.  Browse the lists yourself with
  KORVELIN_DRIVE_C="\$PWD/build/sample-bbs" EZY='C:\\' build/korvelin -L
and see "Trying it first" in docs/sysop-guide.md for what else to try on it.
MSG
