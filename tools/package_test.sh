#!/usr/bin/env bash
# Builds the Debian package with the documented command, checks it with lintian, installs it
# with apt as a sysop would, checks the installed program, manual page and documentation,
# removes the package again and checks that nothing of it is left.  Runs as root (CI) or
# through sudo.
#
#   tools/package_test.sh [BUILD_DIR]        (default build-deb)
#
# Needs: cmake ninja-build g++ libgtest-dev dpkg-dev file lintian, and apt.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "package_test: run as root or install sudo" >&2; exit 1; }
  as_root=(sudo)
fi
fail() { echo "package_test: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' korvelin 2>/dev/null | grep -q 'install ok installed'; then
  fail "korvelin is installed already; remove it first (apt remove korvelin)"
fi

echo "== building the package"
rm -f "$build"/korvelin_*.deb
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target package
debs=("$build"/korvelin_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one korvelin_*.deb in $build"
deb=$(realpath "${debs[0]}")
dpkg-deb --info "$deb"

echo "== the package's files"
listed=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$' | sort)
printf '%s\n' "$listed"
expected=$(printf '%s\n' /usr/bin/korvelin /usr/share/doc/korvelin/README.md \
  /usr/share/doc/korvelin/sysop-guide.md /usr/share/doc/korvelin/copyright \
  /usr/share/doc/korvelin/changelog.Debian.gz /usr/share/lintian/overrides/korvelin \
  /usr/share/man/man1/korvelin.1.gz /usr/lib/systemd/system/korvelin-watch@.service | sort)
[ "$listed" = "$expected" ] || fail "the package holds other files than expected"
[ "$(dpkg-deb --field "$deb" Package)" = korvelin ] || fail "package name"
[ -n "$(dpkg-deb --field "$deb" Maintainer)" ] || fail "no Maintainer field"
[ -n "$(dpkg-deb --field "$deb" Depends)" ] || fail "no Depends field"

echo "== lintian"
# Every tag down to the pedantic and experimental ones is shown.  An error or a warning fails,
# and so does any other tag but those the README lists with their reasons: the hardening and
# stripping tags are only informational, and they must not come back unseen.
command -v lintian >/dev/null || fail "lintian is not installed (apt-get install lintian)"
known_tags='^I: korvelin: spelling-error-in-binary Reseting Resetting \[usr/bin/korvelin\]$'
set +e
report=$(lintian --fail-on error,warning --display-info --pedantic --display-experimental \
  --tag-display-limit 0 "$deb" 2>&1)
lintian_status=$?
set -e
printf '%s\n' "$report"
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (exit $lintian_status)"
unexpected=$(printf '%s\n' "$report" | grep -E '^[EWIPX]: ' | grep -vE "$known_tags" || true)
[ -z "$unexpected" ] || fail "lintian tags that the README does not account for: $unexpected"

echo "== apt install"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt install -y "$deb"
dpkg-query -W -f='${Status}\n' korvelin | grep -q 'install ok installed' || fail "not installed"
[ "$(command -v korvelin)" = /usr/bin/korvelin ] || fail "korvelin is not /usr/bin/korvelin"
version=$(korvelin --version)
echo "korvelin --version: $version"
[ "$version" = "Korvelin v1.00" ] || fail "unexpected version text"
korvelin --help | grep -q "Valid Command Line Options" || fail "korvelin --help"
for file in $listed; do
  [ -s "$file" ] || fail "$file is missing"
done
gzip -dc /usr/share/man/man1/korvelin.1.gz | cmp -s - man/korvelin.1 \
  || fail "the installed manual page is not man/korvelin.1"
if command -v man >/dev/null; then
  [ "$(man -w korvelin)" = /usr/share/man/man1/korvelin.1.gz ] || fail "man does not find korvelin(1)"
fi
unit=/usr/lib/systemd/system/korvelin-watch@.service
grep -qx 'ExecStart=/usr/bin/korvelin --watch $KORVELIN_OPTIONS' "$unit" || fail "$unit: ExecStart"
grep -qx 'EnvironmentFile=/etc/korvelin/%i.env' "$unit" || fail "$unit: EnvironmentFile"
if command -v systemd-analyze >/dev/null; then
  instance_dir=$(mktemp -d)
  cp "$unit" "$instance_dir/korvelin-watch@bbs.service"
  systemd-analyze verify "$instance_dir/korvelin-watch@bbs.service" || fail "systemd-analyze verify"
  rm -rf "$instance_dir"
else
  echo "systemd-analyze is not installed: the unit is not verified"
fi

echo "== apt remove"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt remove --purge -y korvelin
if dpkg-query -W -f='${Status}' korvelin 2>/dev/null | grep -q 'installed'; then
  fail "korvelin is still installed"
fi
for file in $listed /usr/share/doc/korvelin; do
  [ ! -e "$file" ] || fail "$file is left behind"
done
echo "package_test: OK ($deb)"
