#!/usr/bin/env bash
# Refuses an include that runs back up the layers.  The layers, bottom to top:
#   platform, support, config, database, display, viewer, driver
# A layer's code includes its own headers and those of the layers below it, nothing else of the
# project (tools/, tests/, bench/ and fuzz/ stand above them all).  Tests and the headers of
# test support (*_test.cc, *test_support.h) may use what they test with.
# Usage: tools/check_layers.sh [SOURCE_DIR]      exit 1 and one line per upward include
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

layers=(platform support config database display viewer driver)
rank_of() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo 99  # not a layer: above every layer
}

failures=0
for rank in "${!layers[@]}"; do
  layer=${layers[$rank]}
  for file in "$layer"/*.cc "$layer"/*.h; do
    [ -e "$file" ] || continue
    case "$file" in *_test.cc | *test_support.h) continue ;; esac
    while IFS=: read -r line included; do
      target=${included#*\"}
      target=${target%%/*}
      target_rank=$(rank_of "$target")
      if [ "$target_rank" -gt "$rank" ]; then
        echo "$file:$line: $layer/ includes ${included#*\"}" | sed 's/"$//'
        failures=$((failures + 1))
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' "$file" |
             sed 's/^\([0-9]*\):[^"]*\("[^"]*"\).*/\1:\2/' || true)
  done
done
if [ "$failures" -gt 0 ]; then
  echo "check_layers: $failures include(s) run back up the layers" >&2
  exit 1
fi
echo "check_layers: every include runs down the layers"
