#!/usr/bin/env bash
# clang-format and clang-tidy over the sources, as CI runs them, and the
# mutation check's list against the sources and the rules; prints what they
# object to and fails if anything. clang-tidy reads the compile
# commands of the strict-clang build, which this configures if it has none.
# Usage: tests/lint.sh   (needs clang, clang-format, clang-tidy, python3)
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.c' |
  xargs -0 clang-format --dry-run --Werror
echo "-- clang-format: clean"

# Each mutant's code is still there once, and its rule names tests.
tests/mutation_check.py --list >/dev/null
echo "-- the mutation check's list applies"

[ -f build-strict-clang/compile_commands.json ] || cmake --preset strict-clang >/dev/null
# The Windows and BSD files cannot be compiled here. Only the findings are shown,
# not clang-tidy's count of the warnings it filtered out.
if ! findings=$(git ls-files -z 'src/*.cpp' 'tests/*.cpp' | grep -zvE '_(windows|bsd)\.cpp$' |
  xargs -0 -n 4 -P "$(nproc)" clang-tidy -p build-strict-clang --quiet 2>&1); then
  grep -v ' warnings generated\.$' <<<"$findings"
  echo "-- clang-tidy: see above" >&2
  exit 1
fi
echo "-- clang-tidy: clean"
