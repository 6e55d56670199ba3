#!/usr/bin/env bash
# Builds selection-sort and its whole test suite for other architectures
# with Debian's cross compilers (cmake/toolchain_<arch>.cmake), GoogleTest
# for each from Debian's source in /usr/src/googletest, and runs it under
# qemu-user: the whole suite for 32-bit ARM and big-endian s390x, which
# differ most from x86_64, and the tests that need no terminal for 64-bit
# ARM. About a minute and a half for each of the first two on two cores,
# under one for 64-bit ARM.
# The tests start the program themselves, so the kernel must hand foreign
# programs to qemu (binfmt_misc, as binfmt-support registers it); an
# architecture without that is not run, and the last line says so.
# Usage: tests/cross_check.sh [aarch64|armhf|s390x ...]
# Needs: cmake, libgtest-dev, qemu-user-static, binfmt-support,
# g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf, g++-s390x-linux-gnu.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A qemu=([aarch64]=aarch64 [armhf]=arm [s390x]=s390x)
declare -A triple=([aarch64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [s390x]=s390x-linux-gnu)
# What readelf calls the machine, so that a build that quietly came out
# native cannot pass for a cross build.
declare -A machine=([aarch64]=AArch64 [armhf]=ARM [s390x]="IBM S/390")
# The architectures that run only the tests that need no terminal.
declare -A only_no_terminal=([aarch64]=1)
if (($# == 0)); then
  set -- aarch64 armhf s390x
fi

fail() {
  echo "cross check: $*" >&2
  exit 1
}

# Why the kernel cannot start a program of this architecture; empty if it can.
why_not_runnable() { # arch
  local entry=/proc/sys/fs/binfmt_misc/qemu-${qemu[$1]}
  if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
    echo "binfmt_misc is not mounted"
  elif [ ! -e "$entry" ]; then
    echo "no binfmt_misc entry qemu-${qemu[$1]} (install qemu-user-static and binfmt-support)"
  elif ! grep -qx enabled "$entry"; then
    echo "the binfmt_misc entry qemu-${qemu[$1]} is disabled"
  fi
}

not_run=()
for arch in "$@"; do
  [ -n "${qemu[$arch]:-}" ] || fail "unknown architecture $arch (aarch64, armhf or s390x)"
  command -v "${triple[$arch]}-g++" >/dev/null || fail "${triple[$arch]}-g++ is not installed"
  command -v "qemu-${qemu[$arch]}-static" >/dev/null || fail "qemu-user-static is not installed"
  why=$(why_not_runnable "$arch")
  if [ -n "$why" ]; then
    echo "cross check: $arch NOT run: $why"
    not_run+=("$arch ($why)")
    continue
  fi
  toolchain="$root/cmake/toolchain_$arch.cmake"

  echo "-- $arch: GoogleTest from /usr/src/googletest"
  cmake -S /usr/src/googletest -B "$work/$arch/googletest" --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$work/$arch/gtest" >/dev/null
  cmake --build "$work/$arch/googletest" -j2 >/dev/null
  cmake --install "$work/$arch/googletest" >/dev/null

  echo "-- $arch: selection-sort and its tests"
  configure=$(cmake -S "$root" -B "$work/$arch/build" --toolchain "$toolchain" \
    -DGTest_DIR="$work/$arch/gtest/lib/cmake/GTest" -DSELECTION_SORT_WERROR=ON)
  if grep -q 'Tests are off' <<<"$configure"; then
    fail "$arch: $(grep 'Tests are off' <<<"$configure")"
  fi
  cmake --build "$work/$arch/build" -j2 >/dev/null
  for binary in selection-sort tests/selection-sort-tests; do
    readelf -h "$work/$arch/build/$binary" | grep -Eq "Machine: +${machine[$arch]}\$" ||
      fail "$arch: $binary is not a program for ${machine[$arch]}"
  done

  chosen=()
  what="the test suite"
  if [ -n "${only_no_terminal[$arch]:-}" ]; then
    chosen=(-L no_terminal)
    what="the tests that need no terminal"
  fi
  echo "-- $arch: $what under qemu-${qemu[$arch]}"
  status=0
  ctest --test-dir "$work/$arch/build" -j4 "${chosen[@]}" --output-on-failure --no-tests=error \
    >"$work/$arch/ctest.log" 2>&1 || status=$?
  grep -vE '^ +Start |  Passed ' "$work/$arch/ctest.log"
  ((status == 0)) || fail "$arch: the test suite failed"
  echo "-- $arch: passed"
done

if ((${#not_run[@]})); then
  echo "-- cross check passed, but these architectures were NOT run: ${not_run[*]}"
else
  echo "-- cross check passed: $* under qemu-user"
fi
