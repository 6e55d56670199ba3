#!/usr/bin/env bash
# Measures what a run of selection-sort costs against reference programs in
# C: wall time with hyperfine, minor page faults, and, for information,
# user-space instructions with callgrind. The programs run in turns, stdin
# /dev/null and stdout a pipe, and each round's median counts. Targets
# (exits 1 if one is missed): a median wall time at most 1.25 times that of
# the trace written with printf by a static C program, and below that of
# the same program linked dynamically; at most 16 minor page faults more
# than an empty static C program. Wall times depend on the machine.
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

cmake --preset default -B "$work/build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" >/dev/null
program="$work/build/selection-sort"
gcc -O2 -static bench/empty.c -o "$work/empty-static"
gcc -O2 -static bench/trace_printf.c -o "$work/printf-static"
gcc -O2 bench/trace_printf.c -o "$work/printf-dynamic"
gcc -O2 bench/minor_faults.c -o "$work/minor-faults"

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
declare -A median faults instructions
valgrind=$(command -v valgrind)
for k in "${!names[@]}"; do
  name=${names[$k]}
  median[$name]=$(printf '%s\n' ${medians[$name]} | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  faults[$name]=$("$work/minor-faults" 200 "${binaries[$k]}")
  # Static glibc's start-up scans the environment, so the count is taken in
  # an empty one, the same for every program.
  instructions[$name]=$(env -i "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null \
    "${binaries[$k]}" 2>&1 >/dev/null </dev/null | sed -n 's/.*Collected : *//p')
done

printf '%-16s %12s %14s %14s\n' program "median ms" "minor faults" instructions
for name in "${names[@]}"; do
  printf '%-16s %12.3f %14s %14s\n' "$name" "$(awk -v s="${median[$name]}" 'BEGIN { print s * 1000 }')" \
    "${faults[$name]}" "${instructions[$name]}"
done
echo

status=0
# The value is compared as it is, and shown rounded: a ratio of 1.251
# misses a target of 1.25 even though it shows as 1.25 to two places.
check() { # label value comparison limit
  local verdict=ok shown
  if ! awk -v a="$2" -v op="$3" -v b="$4" 'BEGIN { exit !(op == "<" ? a < b : a <= b) }'; then
    verdict=MISSED
    status=1
  fi
  shown=$(awk -v a="$2" 'BEGIN { printf (a == int(a) ? "%d" : "%.3f"), a }')
  printf '%-48s %8s  (target %s %s)  %s\n' "$1" "$shown" "$3" "$4" "$verdict"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.9g", a / b }'; }

check "wall time vs static C printf trace (x)" \
  "$(ratio "${median[selection-sort]}" "${median[printf-static]}")" "<=" 1.25
check "wall time vs dynamic C printf trace (x)" \
  "$(ratio "${median[selection-sort]}" "${median[printf-dynamic]}")" "<" 1
check "minor page faults beyond empty static C program" \
  "$((faults[selection-sort] - faults[empty-static]))" "<=" 16
exit $status
