#!/usr/bin/env bash
# Builds selection-sort for the hosts that Zig's C and C++ toolchain reaches
# from this machine (cmake/toolchain_macos_*.cmake, toolchain_linux_musl.cmake):
# - macos-x86_64, macos-arm64: configured, compiled and linked with the
#   warnings as errors, the per-host files for macOS chosen; what comes out
#   must be a Mach-O executable for that processor. Nothing here can run it.
# - musl: Linux on x86_64 with musl, linked statically, with GoogleTest built
#   for it from Debian's source (/usr/src/googletest); the whole test suite
#   runs here, the pause on pseudo-terminals and the injection sweep included.
# Without zig (.ci/setup installs it) nothing is built, and the last line
# says so. Zig's cache goes to a temporary directory unless
# ZIG_GLOBAL_CACHE_DIR names one to keep: the first build for each target
# compiles its C++ library, a minute or two.
# Usage: tests/zig_check.sh [macos-x86_64] [macos-arm64] [musl]
# Needs: cmake, libgtest-dev, strace, zig 0.11.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZIG_GLOBAL_CACHE_DIR=${ZIG_GLOBAL_CACHE_DIR:-$work/zig-cache}
export ZIG_LOCAL_CACHE_DIR=$ZIG_GLOBAL_CACHE_DIR
if (($# == 0)); then
  set -- macos-x86_64 macos-arm64 musl
fi

fail() {
  echo "zig check: $*" >&2
  exit 1
}

# Where cmake/zig_cross.cmake looks for it.
zig_version=0.11.0
zig=$(PATH="$PATH:${SELECTION_SORT_ZIG_HOME:-/nonexistent}:${XDG_CACHE_HOME:-$HOME/.cache}/selection-sort/zig-$zig_version" \
  command -v zig || true)
if [ -z "$zig" ]; then
  echo "-- zig check skipped: no zig $zig_version (on PATH, in SELECTION_SORT_ZIG_HOME or where .ci/setup puts it)"
  exit 0
fi
echo "-- zig $("$zig" version) at $zig"

# What `file` calls the executable for each macOS target.
declare -A macho=([macos-x86_64]="Mach-O 64-bit x86_64 executable" [macos-arm64]="Mach-O 64-bit arm64 executable")

for target in "$@"; do
  case $target in
  macos-x86_64 | macos-arm64)
    echo "-- $target: configure, compile and link"
    build="$work/$target"
    cmake -S "$root" -B "$build" --toolchain "$root/cmake/toolchain_${target/-/_}.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DSELECTION_SORT_WERROR=ON -DSELECTION_SORT_ZIG="$zig" >/dev/null
    cmake --build "$build" -j2 >/dev/null
    file "$build/selection-sort" | grep -q "${macho[$target]}" ||
      fail "$target: not a ${macho[$target]}: $(file "$build/selection-sort")"
    for source in signal_defaults_bsd signal_watch_posix; do
      [ -e "$build/CMakeFiles/selection-sort.dir/src/$source.cpp.o" ] ||
        fail "$target: $source.cpp was not built"
    done
    echo "-- $target: ${macho[$target]}, from the macOS files"
    ;;
  musl)
    toolchain="$root/cmake/toolchain_linux_musl.cmake"
    echo "-- musl: GoogleTest from /usr/src/googletest"
    cmake -S /usr/src/googletest -B "$work/musl/googletest" --toolchain "$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$work/musl/gtest" \
      -DSELECTION_SORT_ZIG="$zig" >/dev/null
    cmake --build "$work/musl/googletest" -j2 >/dev/null
    cmake --install "$work/musl/googletest" >/dev/null
    echo "-- musl: selection-sort and its tests"
    configure=$(cmake -S "$root" -B "$work/musl/build" --toolchain "$toolchain" \
      -DGTest_DIR="$work/musl/gtest/lib/cmake/GTest" -DSELECTION_SORT_WERROR=ON \
      -DSELECTION_SORT_ZIG="$zig")
    if grep -q 'Tests are off' <<<"$configure"; then
      fail "musl: $(grep 'Tests are off' <<<"$configure")"
    fi
    cmake --build "$work/musl/build" -j2 >/dev/null
    for binary in selection-sort tests/selection-sort-tests; do
      file "$work/musl/build/$binary" | grep -q 'statically linked' ||
        fail "musl: $binary is not statically linked"
    done
    # glibc says who it is when run as a program, and puts its name in a
    # static program's strings; musl does neither.
    if strings "$work/musl/build/selection-sort" | grep -q 'GNU C Library'; then
      fail "musl: selection-sort was linked with glibc"
    fi
    echo "-- musl: the test suite"
    status=0
    ctest --test-dir "$work/musl/build" -j4 --output-on-failure --no-tests=error \
      >"$work/musl/ctest.log" 2>&1 || status=$?
    grep -vE '^ +Start |  Passed ' "$work/musl/ctest.log"
    ((status == 0)) || fail "musl: the test suite failed"
    echo "-- musl: passed"
    ;;
  *) fail "unknown target $target (macos-x86_64, macos-arm64 or musl)" ;;
  esac
done
echo "-- zig check passed: $*"
