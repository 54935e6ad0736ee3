#!/usr/bin/env bash
# Builds the Debian source and binary packages with the documented command (dpkg-buildpackage
# -us -uc) from a clean copy of the tree, checks them with lintian, installs the package with
# apt as a sysop would, checks the installed program, helpers, manual page, documentation and
# unit, runs the package's autopkgtest on the installed package, removes it again and checks
# that nothing of it is left.  Runs as root (CI) or through sudo.
#
#   tools/package_test.sh [BUILD_DIR]        (default build-deb)
#
# DEB_BUILD_OPTIONS passes through: CI, whose suite has run already, sets "nocheck parallel=N".
# Needs: dpkg-dev debhelper cmake ninja-build g++ libgtest-dev lintian autopkgtest, and apt.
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

# The version is the project's (CMakeLists.txt); the package's changelog must name it.
version=$(sed -n 's/^project(korvelin VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
package_version=$(dpkg-parsechangelog -S Version)
[ "$package_version" = "$version" ] ||
  fail "debian/changelog names $package_version, CMakeLists.txt $version"

# debian/copyright carries LICENSE's grant word for word, its paragraphs apart by " .".
licence=$(sed -n '/^Permission is hereby granted/,$p' LICENSE | sed 's/^$/./; s/^/ /')
copyright=$(sed -n '/^License: Expat$/,$p' debian/copyright | sed -n '/^ Permission/,$p')
[ "$licence" = "$copyright" ] || fail "debian/copyright's licence text is not LICENSE's"

echo "== building the packages (dpkg-buildpackage -us -uc, DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-})"
# A clean copy of the tree (what git tracks, and new files it does not ignore), so that no
# build directory of the checkout goes into the source package; the packages land in $build.
rm -rf "$build"
source_dir="$build/korvelin-$version"
mkdir -p "$source_dir"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null --files-from=- -cf - | tar -xf - -C "$source_dir"
else
  tar --exclude='./build*' --exclude="./$build" -cf - . | tar -xf - -C "$source_dir"
fi
started=$(date +%s)
(cd "$source_dir" && dpkg-buildpackage -us -uc) >"$build/dpkg-buildpackage.log" 2>&1 ||
  { tail -n 60 "$build/dpkg-buildpackage.log"; fail "dpkg-buildpackage failed (see $build/dpkg-buildpackage.log)"; }
echo "dpkg-buildpackage took $(( $(date +%s) - started )) s"
arch=$(dpkg --print-architecture)
changes=$(realpath "$build/korvelin_${version}_${arch}.changes")
deb=$(realpath "$build/korvelin_${version}_${arch}.deb")
for file in "$changes" "$deb" "$build/korvelin_${version}.dsc" "$build/korvelin_${version}.tar.xz"; do
  [ -s "$file" ] || fail "dpkg-buildpackage made no $file"
done
dpkg-deb --info "$deb"

echo "== the package's files"
listed=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$' | sort)
printf '%s\n' "$listed"
expected=$(printf '%s\n' /usr/bin/korvelin /usr/libexec/korvelin/korvelin-sample \
  /usr/libexec/korvelin/korvelin-bbs-sim /usr/libexec/korvelin/korvelin-show \
  /usr/share/doc/korvelin/README.md.gz /usr/share/doc/korvelin/sysop-guide.md.gz \
  /usr/share/doc/korvelin/copyright /usr/share/doc/korvelin/changelog.gz \
  /usr/share/man/man1/korvelin.1.gz \
  /lib/systemd/system/korvelin-watch@.service | sort)
[ "$listed" = "$expected" ] || fail "the package holds other files than expected"
[ "$(dpkg-deb --field "$deb" Package)" = korvelin ] || fail "package name"
[ -n "$(dpkg-deb --field "$deb" Maintainer)" ] || fail "no Maintainer field"
[ -n "$(dpkg-deb --field "$deb" Depends)" ] || fail "no Depends field"
# The watcher is a template unit: nothing enables or starts an instance before the sysop has
# configured a BBS for it (dh_installsystemd leaves templates alone).
control_dir=$(mktemp -d)
dpkg-deb --control "$deb" "$control_dir"
for script in preinst postinst prerm postrm; do
  if [ -e "$control_dir/$script" ] && grep -q 'korvelin-watch\|deb-systemd\|systemctl' "$control_dir/$script"; then
    fail "the package's $script enables or starts the watcher"
  fi
done
rm -rf "$control_dir"

echo "== lintian on the source and binary packages"
# Every tag down to the pedantic and experimental ones is shown.  An error or a warning fails,
# and so does any other tag but those docs/packaging.md lists with their reasons.
command -v lintian >/dev/null || fail "lintian is not installed (apt-get install lintian)"
known_tags='^I: korvelin: (spelling-error-in-binary Reseting Resetting|hardening-no-fortify-functions) \[usr/bin/korvelin\]$'
set +e
report=$(lintian --fail-on error,warning --display-info --pedantic --display-experimental \
  --tag-display-limit 0 "$changes" 2>&1)
lintian_status=$?
set -e
printf '%s\n' "$report"
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (exit $lintian_status)"
unexpected=$(printf '%s\n' "$report" | grep -E '^[EWIPX]: ' | grep -vE "$known_tags" || true)
[ -z "$unexpected" ] || fail "lintian tags that docs/packaging.md does not account for: $unexpected"

echo "== apt install"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb"
dpkg-query -W -f='${Status}\n' korvelin | grep -q 'install ok installed' || fail "not installed"
[ "$(command -v korvelin)" = /usr/bin/korvelin ] || fail "korvelin is not /usr/bin/korvelin"
title=$(korvelin --version)
echo "korvelin --version: $title"
[ "$title" = "Korvelin v$version" ] || fail "unexpected version text"
korvelin --help | grep -q "Valid Command Line Options" || fail "korvelin --help"
for file in $listed; do
  [ -s "$file" ] || fail "$file is missing"
done
gzip -dc /usr/share/man/man1/korvelin.1.gz | cmp -s - man/korvelin.1 \
  || fail "the installed manual page is not man/korvelin.1"
gzip -dc /usr/share/doc/korvelin/sysop-guide.md.gz | cmp -s - docs/sysop-guide.md \
  || fail "the installed sysop guide is not docs/sysop-guide.md"
if command -v man >/dev/null; then
  [ "$(man -w korvelin)" = /usr/share/man/man1/korvelin.1.gz ] || fail "man does not find korvelin(1)"
fi
unit=/lib/systemd/system/korvelin-watch@.service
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

echo "== the package's autopkgtest on this machine (autopkgtest -- null)"
command -v autopkgtest >/dev/null || fail "autopkgtest is not installed (apt-get install autopkgtest)"
"${as_root[@]}" autopkgtest --no-built-binaries "$deb" "$(realpath "$source_dir")/" -- null ||
  fail "the autopkgtest failed"

echo "== apt remove"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q korvelin
if dpkg-query -W -f='${Status}' korvelin 2>/dev/null | grep -q 'installed'; then
  fail "korvelin is still installed"
fi
for file in $listed /usr/share/doc/korvelin /usr/libexec/korvelin; do
  [ ! -e "$file" ] || fail "$file is left behind"
done
echo "package_test: OK ($changes)"
