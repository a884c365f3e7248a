#!/usr/bin/env bash
# Fails when the folders' includes form a cycle, when a folder includes one listed after it in
# RAON_MODULES (the build and link order of the top CMakeLists.txt), or when product code outside
# the programs includes the sample market.   scripts/check-layers.sh [source-dir]
# A folder is a node; `#include "a/x.h"` in a file of folder b is an edge b -> a.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Folders that may reach everything: the tests, the benchmarks, the programs.
is_top() { [[ $1 == tests || $1 == bench || $1 == programs ]]; }

# The sources: a repository's own files (tracked or new, not ignored), else every file.
sources() {
  if git rev-parse --show-toplevel >/dev/null 2>&1 && [[ $(git rev-parse --show-toplevel) == "$PWD" ]]; then
    git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -z
  else
    find . \( -name '*.cpp' -o -name '*.h' \) -type f -printf '%P\0' | sort -z
  fi
}

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
status=0
while IFS= read -r -d '' f; do
  [[ -f $f ]] || continue
  from=${f%%/*}
  is_top "$from" && continue
  while IFS= read -r inc; do
    to=${inc%%/*}
    [[ $to == "$inc" || $to == "$from" || ! -d $to ]] && continue
    if [[ $to == sample_market || $to == tests || $to == programs || $to == bench ]]; then
      echo "$f: includes $inc (only the programs and the tests may)" >&2
      status=1
    fi
    echo "$from $to $f" >>"$edges"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
done < <(sources)

# tsort names a loop's members on stderr; each edge of the loop is then listed with a file.
if ! loops=$(cut -d' ' -f1,2 "$edges" | sort -u | tsort 2>&1 >/dev/null); then :; fi
if [[ -n $loops ]]; then
  members=$(sed -n 's/^tsort: //p' <<<"$loops" | grep -v 'input contains a loop' | sort -u)
  echo "folder include cycle among: $(tr '\n' ' ' <<<"$members")" >&2
  # One file per edge between the loop's folders.
  sort -u -k1,2 "$edges" | while read -r a b f; do
    if grep -qx "$a" <<<"$members" && grep -qx "$b" <<<"$members"; then echo "  $a -> $b  ($f)" >&2; fi
  done
  status=1
fi
# The module order: a folder may include only folders listed before it.
if [[ -f CMakeLists.txt ]]; then
  read -r -a order < <(sed -n '/^set(RAON_MODULES/,/)/p' CMakeLists.txt | tr '()\n' '   ' | tr -s ' ' |
                       sed 's/^ *set RAON_MODULES *//') || true  # the list ends without a line break
  declare -A place=()
  for i in "${!order[@]}"; do place[${order[$i]}]=$i; done
  while read -r a b f; do
    if [[ -n ${place[$a]:-} && -n ${place[$b]:-} ]] && ((place[$b] > place[$a])); then
      echo "$f: $a includes $b, which RAON_MODULES lists after it" >&2
      status=1
    fi
  done < <(sort -u -k1,2 "$edges")
fi
exit $status
