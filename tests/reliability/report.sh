#!/usr/bin/env bash
# Prints the figures of tests/reliability/README.md: kill points tried and survived per maintaining
# run, faults injected, node runs, fuzz executions.  Every figure comes from a run of the tests
# made here and now.
#
#   tests/reliability/report.sh [FUZZ_SECONDS]
#
# Builds build/ (the test build) and runs the crash, fault and many-node programs from it.  With
# FUZZ_SECONDS (default 0: no fuzzing) it also builds build-fuzz with clang and KORVELIN_FUZZ=ON
# and runs every fuzz target that long, all at once.  Needs strace (and clang with its fuzzer
# runtime for the fuzzing).
set -euo pipefail
cd "$(dirname "$0")/../.."
fuzz_seconds="${1:-0}"
out="$(mktemp -d "${TMPDIR:-/tmp}/korvelin-report-XXXXXX")"
trap 'rm -rf "$out"' EXIT

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target korvelin korvelin-crash_fault_test korvelin-many_nodes_test >/dev/null
build/korvelin-crash_fault_test --crash >"$out/crash" || { cat "$out/crash" >&2; exit 1; }
build/korvelin-crash_fault_test --faults >"$out/faults" || { cat "$out/faults" >&2; exit 1; }
build/korvelin-many_nodes_test >"$out/nodes" || { cat "$out/nodes" >&2; exit 1; }
if [ "$fuzz_seconds" -gt 0 ]; then
  compiler="$(command -v clang++-16 || command -v clang++)"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$compiler" -DKORVELIN_FUZZ=ON >/dev/null
  cmake --build build-fuzz --target korvelin_fuzzers >/dev/null
  fuzz/run_fuzzers.sh build-fuzz "$fuzz_seconds" >"$out/fuzz"
fi

echo "| Maintaining run | Kill points tried | Survived | ENOSPC at one call | EIO at one call | Disk full from a call on | Faults that failed cleanly (or fell back) and recovered |"
echo "|---|---|---|---|---|---|---|"
awk '
  $1 == "crash" { order[++n] = $2; tried[$2] = $4; survived[$2] = $8 }
  $1 == "fault" { inj[$2, $3] = $5; ok[$2] += $11 }
  END {
    for (i = 1; i <= n; i++) {
      s = order[i]
      a = inj[s, "ENOSPC"]; b = inj[s, "EIO"]; c = inj[s, "ENOSPC-onward"]
      printf "| %s | %d | %d | %d | %d | %d | %d |\n", s, tried[s], survived[s], a, b, c, ok[s]
      t1 += tried[s]; t2 += survived[s]; t3 += a; t4 += b; t5 += c; t6 += ok[s]
    }
    printf "| **all** | **%d** | **%d** | **%d** | **%d** | **%d** | **%d** |\n", t1, t2, t3, t4, t5, t6
  }' "$out/crash" "$out/faults"
grep -q '^order' "$out/crash" && awk '$1 == "order" && $3 == "calls" { c += $4; p += $6 }
  END { printf "\nOrder on the traces of these runs: %d system calls checked, %d renames or index writes out of order.\n", c, p }' "$out/crash"
awk '$1 == "nodes" { printf "\nMany nodes: %d `-U` runs on 8 nodes after %d calls over %d days, beside %d viewer runs and %d exports; %d failures.\n", $3, $9, $11, $5, $7, $13 }' "$out/nodes"
if [ -f "$out/fuzz" ]; then
  echo
  echo "| Fuzz target | Executions | Seconds |"
  echo "|---|---|---|"
  awk '$1 == "fuzz" { printf "| %s | %d | %d |\n", $2, $4, $6 }' "$out/fuzz"
fi
