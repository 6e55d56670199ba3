#!/usr/bin/env bash
# Measures what a run of selection-sort costs against reference programs:
# wall time with hyperfine and user-space instructions with callgrind.
# Usage: bench/run.sh [rounds] [runs per round]   (needs hyperfine, valgrind, gcc, cmake)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-9}
runs=${2:-300}
for tool in hyperfine valgrind gcc cmake; do
  command -v "$tool" >/dev/null || {
    echo "bench/run.sh needs $tool (Debian: apt-get install $tool)" >&2
    exit 2
  }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DSELECTION_SORT_STATIC=ON >/dev/null
cmake --build "$work/build" >/dev/null
program="$work/build/selection-sort"
gcc -O2 -static bench/empty.c -o "$work/empty-static"
gcc -O2 -static bench/trace_printf.c -o "$work/printf-static"
gcc -O2 bench/trace_printf.c -o "$work/printf-dynamic"

for binary in "$program" "$work/printf-static" "$work/printf-dynamic"; do
  if ! "$binary" </dev/null | cmp -s - tests/expected_output.txt; then
    echo "$binary does not write the expected trace" >&2
    exit 1
  fi
done

names=(empty-static printf-static printf-dynamic selection-sort)
binaries=("$work/empty-static" "$work/printf-static" "$work/printf-dynamic" "$program")

# Standard input and output are not terminals: stdin /dev/null, stdout a pipe.
# The machine's speed drifts, so the programs take turns over several rounds
# and each figure is the median of the rounds' medians.
declare -A medians
for ((round = 0; round < rounds; round++)); do
  hyperfine -N --style basic --warmup 50 --runs "$runs" --output pipe \
    --export-csv "$work/times.csv" "${binaries[@]}" </dev/null >/dev/null 2>&1
  i=0
  while IFS=, read -r _ _ _ med _; do
    medians[${names[$i]}]+="$med "
    i=$((i + 1))
  done < <(tail -n +2 "$work/times.csv")
done
declare -A median
for name in "${names[@]}"; do
  median[$name]=$(printf '%s\n' ${medians[$name]} | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
done

# Static glibc's start-up scans the environment, so the count is taken in an
# empty one: the same figure for everyone, and the hardest case for the ratio.
valgrind=$(command -v valgrind)
declare -A instructions
for k in "${!names[@]}"; do
  instructions[${names[$k]}]=$(env -i "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null \
    "${binaries[$k]}" 2>&1 >/dev/null </dev/null | sed -n 's/.*Collected : *//p')
done

status=0
report() { # label value reference comparison limit
  local ratio verdict=ok
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", a / b }')
  if ! awk -v r="$ratio" -v l="$5" -v c="$4" 'BEGIN { exit !(c == "<" ? r < l : r <= l) }'; then
    verdict="OVER TARGET"
    status=1
  fi
  printf '%-40s %6sx  (target %s %s)  %s\n' "$1" "$ratio" "$4" "$5" "$verdict"
}

printf '%-16s %12s %14s\n' program "median ms" instructions
for name in "${names[@]}"; do
  printf '%-16s %12.3f %14s\n' "$name" "$(awk -v s="${median[$name]}" 'BEGIN { print s * 1000 }')" \
    "${instructions[$name]}"
done
echo
report "wall time vs empty static C program" "${median[selection-sort]}" "${median[empty-static]}" "<=" 1.3
report "wall time vs dynamic C printf trace" "${median[selection-sort]}" "${median[printf-dynamic]}" "<" 1
report "instructions vs static C printf trace" "${instructions[selection-sort]}" \
  "${instructions[printf-static]}" "<=" 1.5
exit $status
