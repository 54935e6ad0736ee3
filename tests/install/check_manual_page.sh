#!/bin/sh
# Formats the manual page with every groff warning on, for the default device and for the
# terminal, and through man(1) when it is there, as `man -l` would show it.  Any warning fails.
#
#   check_manual_page.sh GROFF PAGE
set -u
groff=$1
page=$2
status=0
check() {
  what=$1
  shift
  out=$("$@" 2>&1 >/dev/null)
  if [ -n "$out" ]; then
    printf '%s:\n%s\n' "$what" "$out"
    status=1
  fi
}
check "groff -man -ww -z" "$groff" -man -ww -z "$page"
check "groff -man -ww -Tutf8" "$groff" -man -ww -Tutf8 "$page"
if command -v man >/dev/null 2>&1; then
  check "man --warnings -l" env MANWIDTH=80 MAN_KEEP_FORMATTING=1 man --warnings -l "$page"
fi
exit $status
