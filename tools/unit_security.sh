#!/usr/bin/env bash
# Checks the watcher's systemd unit: `systemd-analyze security --offline=yes` must score the
# shipped unit at 2.0 or below, and the system calls of a real watcher (an update after a new
# call, with web pages) must all pass the unit's SystemCallFilter=, with no socket opened and
# nothing mapped writable and executable, so that the hardening does not break the watcher.
#
#   tools/unit_security.sh [BUILD_DIR]     (default build; the traced run needs strace and
#                                           BUILD_DIR/korvelin and korvelin-sample)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
fail() { echo "unit_security: $*" >&2; exit 1; }
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (apt-get install systemd)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The unit as installed, under an instance name (the user it runs as).
unit="$work/korvelin-watch@bbs.service"
sed -e 's|@KORVELIN_WATCH_CONFIG_DIR@|/etc/korvelin|g' -e 's|@CMAKE_INSTALL_FULL_BINDIR@|/usr/bin|g' \
  packaging/korvelin-watch@.service.in > "$unit"
grep -q '@[A-Z_]*@' "$unit" && fail "the unit has a placeholder this check does not fill in"

echo "== systemd-analyze security --offline=yes"
report=$(cd "$work" && systemd-analyze security --offline=yes "$(basename "$unit")" 2>&1) \
  || { printf '%s\n' "$report"; fail "systemd-analyze failed"; }
printf '%s\n' "$report" | grep -E '✗|Overall' || true
score=$(printf '%s\n' "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$score" ] || fail "no exposure level in the report"
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "exposure $score is above 2.0"
echo "exposure $score (at most 2.0)"

echo "== the watcher's system calls against the unit's filter"
if ! command -v strace >/dev/null || [ ! -x "$build/korvelin" ] || [ ! -x "$build/korvelin-sample" ]; then
  echo "skipped: needs strace and $build/korvelin, $build/korvelin-sample"
  exit 0
fi
# A group and each of its members, nested groups expanded.
members() {
  systemd-analyze syscall-filter "$1" | sed -n '2,$p' | sed 's/^ *//' | grep -v '^#\|^$' |
    while read -r item; do
      case "$item" in @*) members "$item" ;; *) echo "$item" ;; esac
    done
}
allowed=() denied=()
while read -r line; do
  value=${line#SystemCallFilter=}
  if [ "${value#\~}" != "$value" ]; then denied+=(${value#\~}); else allowed+=($value); fi
done < <(grep '^SystemCallFilter=' "$unit")
for group in "${allowed[@]}"; do members "$group"; done | sort -u > "$work/allowed"
for group in "${denied[@]}"; do members "$group"; done | sort -u > "$work/denied"

"$build/korvelin-sample" "$work/BBS" >/dev/null
mkdir "$work/WWW"
trace="$work/trace"
EZY="$work/BBS" KORVELIN_HTML="$work/WWW" strace -f -qq -o "$trace" \
  "$build/korvelin" --watch --interval=1 > "$work/lines" 2>/dev/null &
tracer=$!
# Waits (a minute at most: strace slows a loaded machine down) for the watcher's nth line.
lines() {
  for _ in $(seq 600); do
    [ "$(wc -l < "$work/lines")" -ge "$1" ] && return 0
    sleep 0.1
  done
  kill "$tracer" 2>/dev/null || true
  fail "the watcher wrote fewer than $1 lines: $(cat "$work/lines")"
}
lines 1
cat "$work/BBS/TODAY.BBS" > "$work/today" && cat "$work/today" >> "$work/BBS/TODAY.BBS"
lines 2
# The watcher itself gets the signal, as systemd sends it; strace ends with it.
kill -TERM "$(pgrep -P "$tracer" -x korvelin)"
wait "$tracer" || fail "the watcher ended with $?"
cat "$work/lines"
grep -q 'Callers Added' "$work/lines" || fail "the watcher's update after the new calls added none"
awk '{ call = $2; sub(/\(.*/, "", call); if (call ~ /^[a-z_0-9]+$/) print call }' "$trace" |
  sort -u > "$work/used"
outside=$(comm -23 "$work/used" "$work/allowed")
[ -z "$outside" ] || fail "system calls the unit's filter does not allow: $outside"
refused=$(comm -12 "$work/used" "$work/denied")
[ -z "$refused" ] || fail "system calls the unit's filter refuses: $refused"
! grep -qE '^[0-9]+ +socket\(' "$trace" || fail "the watcher opened a socket (RestrictAddressFamilies=none)"
! grep -qE 'PROT_WRITE\|PROT_EXEC|PROT_EXEC\|PROT_WRITE' "$trace" \
  || fail "the watcher mapped memory writable and executable (MemoryDenyWriteExecute=)"
echo "$(wc -l < "$work/used") system calls, all allowed; no socket, no writable executable mapping"
