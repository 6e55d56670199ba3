#!/usr/bin/env bash
# Checks what users get: `cmake --install` (the program and a manual page
# that groff accepts without warnings), the .deb (its fields and files, and
# the program in it writing the exact trace), the .tar.gz, and the Windows
# .zip from a MinGW build.
# Needs: cmake, dpkg-deb, groff, unzip, g++-mingw-w64-x86-64-posix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"

fail() {
  echo "package check: $*" >&2
  exit 1
}

# Compares the sorted file list on stdin with the arguments.
expect_files() { # what
  local what=$1 actual expected
  shift
  actual=$(sort)
  expected=$(printf '%s\n' "$@" | sort)
  [ "$actual" = "$expected" ] || fail "$what holds:"$'\n'"$actual"$'\n'"instead of:"$'\n'"$expected"
}

echo "-- Linux build, install and packages"
cmake --preset default -B "$work/linux" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/linux" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux/CMakeCache.txt")

cmake --install "$work/linux" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sed 's|^\./||') | expect_files "the install" \
  bin/selection-sort share/man/man1/selection-sort.1 share/doc/selection-sort/copyright
warnings=$(groff -man -ww -z "$work/prefix/share/man/man1/selection-sort.1" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"

cpack --config "$work/linux/CPackConfig.cmake" -B "$work/packages" >/dev/null
deb=$(echo "$work/packages"/selection-sort_"$version"_*.deb)
[ -f "$deb" ] || fail "no .deb for version $version"
for field in Package=selection-sort Version="$version" Section=education; do
  [ "$(dpkg-deb --field "$deb" "${field%%=*}")" = "${field#*=}" ] || fail ".deb field $field"
done
for field in Maintainer Description Architecture; do
  [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail ".deb has no $field"
done
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | expect_files "the .deb" \
  ./usr/bin/selection-sort ./usr/share/man/man1/selection-sort.1 \
  ./usr/share/doc/selection-sort/copyright
dpkg-deb -x "$deb" "$work/deb"
"$work/deb/usr/bin/selection-sort" </dev/null | cmp -s - tests/expected_output.txt ||
  fail "the program from the .deb does not write the expected trace"

tar -tzf "$work/packages/selection-sort-$version-Linux.tar.gz" | grep -v '/$' | sed 's|^[^/]*/||' |
  expect_files "the .tar.gz" bin/selection-sort share/man/man1/selection-sort.1 \
  share/doc/selection-sort/copyright

echo "-- Windows build and .zip"
cmake --preset mingw-x86_64 -B "$work/windows" >/dev/null
cmake --build "$work/windows" >/dev/null
cpack --config "$work/windows/CPackConfig.cmake" -B "$work/packages" >/dev/null
unzip -Z1 "$work/packages/selection-sort-$version-win64.zip" | grep -v '/$' | sed 's|^[^/]*/||' |
  expect_files "the .zip" selection-sort.exe README.md LICENSE.txt

echo "-- packages pass: install, .deb, .tar.gz and .zip hold what they should"
