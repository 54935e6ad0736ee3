#!/usr/bin/env bash
# Refuses a C++ file that does not follow the tree's .clang-format (one version of clang-format
# decides, since each release lays out a few constructs its own way: the one named below), and a
# line of a text file longer than lintian lets a source package have (512 characters; the fuzz
# targets' seed inputs aside, as debian/source/lintian-overrides has them).
# Usage: tools/check_format.sh [--fix]      exit 1 and the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$format" >/dev/null; then
  echo "check_format: $format is not installed (apt-get install clang-format-14)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cc' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
differing=$("$format" --dry-run -Werror "${files[@]}" 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: error' |
             cut -d: -f1 | sort -u || true)
long=$(git ls-files -z | grep -zv '^fuzz/corpus/' | xargs -0 grep -IlE '^.{513}' || true)
if [ -n "$long" ]; then
  echo "check_format: these files have a line longer than 512 characters (lintian refuses it):" >&2
  echo "$long" >&2
  exit 1
fi
if [ -n "$differing" ]; then
  echo "check_format: these files differ from .clang-format (tools/check_format.sh --fix):" >&2
  echo "$differing" >&2
  exit 1
fi
