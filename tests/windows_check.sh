#!/usr/bin/env bash
# Cross-compiles selection-sort for 32- and 64-bit Windows with MinGW-w64,
# inspects both executables and runs the 64-bit one under Wine. The 32-bit
# one is only inspected: a 64-bit-only kernel cannot run it.
# Needs: cmake, g++-mingw-w64-i686-posix, g++-mingw-w64-x86-64-posix, wine64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "windows check: $*" >&2
  exit 1
}

declare -A pe_magic=([i686-w64-mingw32]=010b [x86_64-w64-mingw32]=020b)
for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
  echo "-- building for $triple"
  cmake -S "$root" -B "$work/$triple" -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_CXX_COMPILER="$triple-g++" -DCMAKE_C_COMPILER="$triple-gcc" \
    -DCMAKE_RC_COMPILER="$triple-windres" -DBUILD_TESTING=OFF -DSELECTION_SORT_WERROR=ON \
    --no-warn-unused-cli >/dev/null
  cmake --build "$work/$triple" >/dev/null
  exe="$work/$triple/selection-sort.exe"

  headers=$("$triple-objdump" -p "$exe")
  grep -Eq "^Magic[[:space:]]+${pe_magic[$triple]}" <<<"$headers" ||
    fail "$triple: not the expected PE format (magic ${pe_magic[$triple]})"
  grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" || fail "$triple: not a console program"
  # The wide-character start-up is what calls wmain.
  grep -q '__wgetmainargs' <<<"$headers" || fail "$triple: not started through wmain"
  grep -Eq '[[:space:]]system$' <<<"$headers" || fail "$triple: does not call the command processor"
  # Only DLLs that every Windows has: the C++ runtime is linked in.
  foreign=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' |
    grep -vxE 'kernel32\.dll|msvcrt\.dll' || true)
  [ -z "$foreign" ] || fail "$triple: needs DLLs a bare Windows lacks: $foreign"
  echo "-- $triple: console PE, wmain, no foreign DLLs"
done

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || fail "wine64 is not installed"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
echo "-- creating a Wine prefix"
timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || fail "Wine could not create its prefix"
timeout 300 "$(dirname "$wine")/wineserver" -w || true

echo "-- running the 64-bit build under Wine"
status=0
timeout 120 "$wine" "$work/x86_64-w64-mingw32/selection-sort.exe" ignored arguments \
  </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
sed 's/$/\r/' "$root/tests/expected_output.txt" >"$work/expected"
head -c "$(wc -c <"$work/expected")" "$work/out" | cmp -s - "$work/expected" ||
  fail "the trace differs from tests/expected_output.txt with CRLF line ends"
# Then the real command processor's pause, which returns at once because
# standard input is not a console.
tail -c +"$(($(wc -c <"$work/expected") + 1))" "$work/out" | grep -q '^Press any key to continue' ||
  fail "no pause prompt from the command processor after the trace"
[ ! -s "$work/err" ] || fail "unexpected standard error: $(cat "$work/err")"
echo "-- Windows builds pass: trace with CRLF, pause prompt, exit status 0"
