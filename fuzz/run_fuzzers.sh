#!/usr/bin/env bash
# Runs libFuzzer targets from their seed corpora for a while each, all at once.
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS [TARGET...]
# BUILD_DIR holds the fuzz_* binaries (a build configured with CMAKE_CXX_COMPILER=clang++ and
# -DKORVELIN_FUZZ=ON).  New inputs go to a scratch copy of each corpus, not to the repository.
# A line "fuzz <target> executions <n>" per target goes to standard output; the exit code is
# nonzero when any target found a crash (the reproducer is left in the scratch directory).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"; seconds="$2"; shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$here"/fuzz_*.cc; do targets+=("$(basename "$f" .cc)"); done
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/korvelin-fuzz-run-XXXXXX")"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/crash"
  cp "$here/corpus/$t/"* "$work/$t/corpus/" 2>/dev/null
  (cd "$work/$t/crash" && "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 "$work/$t/corpus" "$here/corpus/$t" >"$work/$t/log" 2>&1) &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if ! wait "${pids[$i]}"; then
    status=1
    echo "fuzz $t FAILED: see $work/$t/log" >&2
    tail -40 "$work/$t/log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -1)
  echo "fuzz $t executions ${runs:-0} seconds $seconds"
done
[ $status -eq 0 ] && rm -rf "$work"
exit $status
