#!/usr/bin/env bash
# Regenerates src/link_order.txt, the functions that one run of the static
# program executes, which the linker places side by side so that a run
# touches few pages. Run it after a change of compiler or C library.
# Needs valgrind and cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DSELECTION_SORT_STATIC=ON >/dev/null
cmake --build "$work/build" >/dev/null
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/profile" \
  "$work/build/selection-sort" </dev/null >/dev/null 2>&1

# Each name appears once in full, as "fn=(id) name" or "cfn=(id) name";
# "'2" marks a recursion level and is not part of the symbol.
sed -nE "s/^c?fn=\([0-9]+\) ([^(0][^']*)('[0-9]+)?$/\1/p" "$work/profile" |
  sort -u >src/link_order.txt
echo "src/link_order.txt: $(wc -l <src/link_order.txt) functions"
