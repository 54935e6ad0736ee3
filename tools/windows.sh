#!/usr/bin/env bash
# Builds build-win/korvelin.exe for 32-bit Windows (7 and later) with Debian's mingw-w64 and
# the download build-win/korvelin-<version>-win32.zip, runs the tests that do not need Linux
# itself under wine and the race of its nodes beside the Linux build's on one directory, then
# unpacks the download into a fresh directory and runs its program on a sample installation.
#
#   tools/windows.sh            build and test
#   tools/windows.sh --build    build only
#
# What it needs: g++-mingw-w64-i686-posix, googletest (the sources), and wine with its 32-bit
# part (wine32 of the i386 architecture: a 64-bit-only wine starts a 32-bit program as nothing
# and exits 0).  Run as root, it installs what is missing; otherwise it says what to install.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=false
if [ "${1:-}" = "--build" ]; then build_only=true; fi

have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need=()
for package in cmake ninja-build g++-mingw-w64-i686-posix googletest groff-base; do
  have_package "$package" || need+=("$package")
done
if ! $build_only; then
  for package in wine wine32:i386; do
    have_package "$package" || need+=("$package")
  done
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "tools/windows.sh: missing packages: ${need[*]}" >&2
    echo "  install them with: dpkg --add-architecture i386 && apt-get update &&" \
         "apt-get install --no-install-recommends ${need[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then dpkg --add-architecture i386; fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win
if $build_only; then exit 0; fi

# One wine prefix for the build, a 32-bit one, and one wine server kept for the whole run:
# without it every test program would start its own, at two and a half seconds each.
export WINEPREFIX="$PWD/build-win/wine" WINEARCH=win32 WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot --init >/dev/null 2>&1 || true; fi
# A server still lingering (after wineboot, or another run) gives way to a persistent one.
timeout 30 wineserver --wait || wineserver --kill || true
wineserver --persistent
trap 'wineserver --kill || true' EXIT

# A wine that cannot run a 32-bit program prints nothing and exits 0: the run fails instead.
if ! wine build-win/korvelin.exe --version | grep -q '^Korvelin'; then
  echo "tools/windows.sh: wine printed nothing for build-win/korvelin.exe;" \
       "is the 32-bit wine (wine32:i386) installed?" >&2
  exit 1
fi

# Every test checks that its program printed GoogleTest's result (see cmake/windows.cmake).
ctest --test-dir build-win --output-on-failure -j "$(nproc)" --timeout 600

# Nodes of both builds on one directory: the Linux build's end-to-end test starts this
# korvelin.exe under this wine beside nodes of its own (the Linux build is made as
# tools/test.sh makes it, when it is not there yet).
if [ -d build ] || have_package libgtest-dev; then
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELIN_TEST_PERIODS=ON >/dev/null
  fi
  cmake --build build --target korvelin_e2e_tests
  set +e
  race=$(KORVELIN_WINDOWS_PROGRAM="$PWD/build-win/korvelin.exe" \
         build/korvelin_e2e_tests --gtest_filter='WindowsBesideLinuxTest.*' 2>&1)
  race_status=$?
  set -e
  # A skipped test would say nothing of the race: it fails here as a failed one does.
  if [ "$race_status" -ne 0 ] || ! printf '%s\n' "$race" | grep -q '^\[  PASSED  \] 1 test' ||
     printf '%s\n' "$race" | grep -q '^\[  SKIPPED \]'; then
    printf '%s\n' "$race" >&2
    echo "tools/windows.sh: the race of both builds' nodes on one directory failed" >&2
    exit 1
  fi
  echo "tools/windows.sh: nodes of both builds raced on one directory: passed"
else
  echo "tools/windows.sh: no Linux build and no libgtest-dev: the race of both builds'" \
       "nodes on one directory did not run" >&2
fi

# The download as a sysop gets it: unpacked into a fresh directory with nothing of the build
# beside it, its texts with CR LF line ends, its program run on a sample installation (the
# first update creates the database, a second finds nothing new, --status finds all well).
version=$(sed -n 's/^project(korvelin VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
download="$PWD/build-win/korvelin-$version-win32.zip"
fail() { echo "tools/windows.sh: the download: $*" >&2; exit 1; }
[ -s "$download" ] || fail "$download was not made"
# A short directory of its own: the sample's display path goes into LANGUAGE.EZY's 61-byte
# field, which a deep checkout's build directory would overrun.
unpacked=$(mktemp -d /tmp/korvelin-download.XXXXXX)
trap 'wineserver --kill || true; rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$download")
top="$unpacked/korvelin-$version"
listed=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
expected="./korvelin-$version/KORVELIN.EXE ./korvelin-$version/KORVELIN.TXT ./korvelin-$version/KRVSAMPL.EXE ./korvelin-$version/LICENSE.TXT ./korvelin-$version/README.TXT "
[ "$listed" = "$expected" ] || fail "holds $listed"
for text in README.TXT KORVELIN.TXT LICENSE.TXT; do
  [ "$(grep -c $'\r$' "$top/$text")" -eq "$(wc -l < "$top/$text")" ] ||
    fail "$text has line ends other than CR LF"
done
grep -q "^Korvelin v$version for Windows"$'\r$' "$top/README.TXT" || fail "README.TXT names no version"
grep -q 'KORVELIN.EXE -U' "$top/README.TXT" || fail "README.TXT has no NTVDM batch line"
grep -q 'korvelin --watch' "$top/README.TXT" || fail "README.TXT has no --watch"
grep -q '^NAME' "$top/KORVELIN.TXT" || fail "KORVELIN.TXT is not the manual"
grep -q 'KRVSAMPL C:\\KRVTEST' "$top/README.TXT" || fail "README.TXT does not say how to try it"
# The sample installation as README.TXT makes it, with the maker from the download.
sample="$unpacked/bbs"
wine "$top/KRVSAMPL.EXE" "$(winepath -w "$sample")" >/dev/null
run_download() {
  (cd "$sample" && EZY="$(winepath -w "$sample")" wine "$top/KORVELIN.EXE" "$@")
}
set +e
first=$(run_download -U); first_status=$?
second=$(run_download -U); second_status=$?
status=$(run_download --status); status_status=$?
set -e
[ "$first_status" -eq 0 ] || fail "the first update ended with $first_status: $first"
[ -s "$sample/KORVELIN.DAT" ] && [ -s "$sample/DISPLAY/KRVTODAY.ASC" ] ||
  fail "the first update made no database or display files: $first"
[ "$second_status" -eq 0 ] || fail "the second update ended with $second_status: $second"
[ "$status_status" -eq 0 ] || fail "--status ended with $status_status: $status"
printf '%s\n' "$status" | grep -q '^All is well\.' || fail "--status: $status"
echo "tools/windows.sh: $download unpacked and run: the updates and --status ended 0"
