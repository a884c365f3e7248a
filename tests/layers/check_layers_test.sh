#!/usr/bin/env bash
# The layer check on small trees (it must fail on each kind of fault), then on the project.
#   check_layers_test.sh <source-dir>
set -euo pipefail
src=$1
check=$src/scripts/check-layers.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0

# tree <name> <file>=<included path>... : a tree whose files each include one header.
tree() {
  local dir=$tmp/$1
  shift
  mkdir -p "$dir"
  for spec in "$@"; do
    local file=${spec%%=*} inc=${spec#*=}
    mkdir -p "$dir/$(dirname "$file")" "$dir/$(dirname "$inc")"
    touch "$dir/$inc"
    echo "#include \"$inc\"" >>"$dir/$file"
  done
  echo "$dir"
}

expect() {  # expect pass|fail <tree> <what>
  local want=$1 dir=$2 what=$3 got=pass
  bash "$check" "$dir" >/dev/null 2>&1 || got=fail
  if [[ $got != "$want" ]]; then
    echo "FAIL: $what: the check said $got" >&2
    fails=1
  fi
}

expect pass "$(tree dag a/x.cpp=b/y.h b/y.cpp=c/z.h a/w.cpp=c/z.h)" "a DAG"
expect fail "$(tree pair a/x.cpp=b/y.h b/y.cpp=a/w.h)" "two folders including each other"
expect fail "$(tree ring a/x.cpp=b/y.h b/y.cpp=c/z.h c/z.cpp=a/w.h)" "a loop of three folders"
expect fail "$(tree lib_market a/x.cpp=sample_market/server.h)" "a library including the sample market"
expect pass "$(tree prog_market programs/p/main.cpp=sample_market/server.h tests/t/t.cpp=sample_market/demo.h \
  sample_market/s.cpp=a/x.h)" "programs and tests including the sample market"
expect fail "$(tree lib_test a/x.cpp=tests/support/s.h)" "a library including a test header"
ordered=$(tree ordered a/x.cpp=b/y.h)
echo "set(RAON_MODULES b a)" >"$ordered/CMakeLists.txt"
expect pass "$ordered" "a folder including one listed before it"
misordered=$(tree misordered a/x.cpp=b/y.h)
printf 'set(RAON_MODULES c\n    a b)\n' >"$misordered/CMakeLists.txt"
expect fail "$misordered" "a folder including one listed after it"

bash "$check" "$src" || fails=1
exit $fails
