#!/usr/bin/env bash
# Cross-compiles selection-sort for 32- and 64-bit Windows with MinGW-w64,
# inspects both executables, and runs each under Wine (the i686 one under
# 32-bit Wine): piped, for the exact bytes, and on a pseudo-terminal, for the
# command processor's pause.
# Needs: cmake, g++-mingw-w64-i686-posix, g++-mingw-w64-x86-64-posix, wine64,
# wine32 (i386), python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
wine_dir=/usr/lib/wine
# Wine writes menu entries and file associations into the home and XDG
# directories as well as the prefix: all of them are temporary, and the
# menu builder is off.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"
unset DISPLAY

# The Wine server outlives the programs and writes to the prefix; it is
# stopped before the prefix is removed, and a cleanup that fails fails the
# check.
cleanup() {
  local status=$?
  if [ -d "$WINEPREFIX" ]; then
    "$wine_dir/wineserver" -k 2>/dev/null || true
    timeout 60 "$wine_dir/wineserver" -w 2>/dev/null || true
  fi
  if ! rm -rf "$work"; then
    echo "windows check: could not remove $work" >&2
    status=1
  fi
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "windows check: $*" >&2
  exit 1
}

declare -A pe_magic=([i686]=010b [x86_64]=020b)
declare -A triple=([i686]=i686-w64-mingw32 [x86_64]=x86_64-w64-mingw32)
declare -A loader=([i686]="$wine_dir/wine" [x86_64]="$wine_dir/wine64")
for arch in i686 x86_64; do
  echo "-- building for ${triple[$arch]}"
  cmake --preset "mingw-$arch" -B "$work/$arch" -DSELECTION_SORT_WERROR=ON >/dev/null
  cmake --build "$work/$arch" >/dev/null
  exe="$work/$arch/selection-sort.exe"

  headers=$("${triple[$arch]}-objdump" -p "$exe")
  grep -Eq "^Magic[[:space:]]+${pe_magic[$arch]}" <<<"$headers" ||
    fail "$arch: not the expected PE format (magic ${pe_magic[$arch]})"
  grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" || fail "$arch: not a console program"
  # The wide-character start-up is what calls wmain.
  grep -q '__wgetmainargs' <<<"$headers" || fail "$arch: not started through wmain"
  grep -Eq '[[:space:]]system$' <<<"$headers" || fail "$arch: does not call the command processor"
  # Only DLLs that every Windows has: the C++ runtime is linked in.
  foreign=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' |
    grep -vxE 'kernel32\.dll|msvcrt\.dll' || true)
  [ -z "$foreign" ] || fail "$arch: needs DLLs a bare Windows lacks: $foreign"
  echo "-- $arch: console PE, wmain, no foreign DLLs"
done

[ -x "${loader[x86_64]}" ] || fail "wine64 is not installed"
not_run=""
if [ ! -x "${loader[i686]}" ]; then
  not_run="32-bit Wine (wine32) is not installed"
elif ! why=$("${loader[i686]}" --version 2>&1 >/dev/null); then
  not_run="this kernel cannot run 32-bit programs (${why##*: })"
fi

echo "-- creating a Wine prefix"
timeout 300 "${loader[x86_64]}" wineboot --init >/dev/null 2>&1 || fail "Wine could not create its prefix"
timeout 300 "$wine_dir/wineserver" -w || true

sed 's/$/\r/' "$root/tests/expected_output.txt" >"$work/expected"
trace_size=$(wc -c <"$work/expected")
for arch in x86_64 i686; do
  if [ "$arch" = i686 ] && [ -n "$not_run" ]; then
    echo "windows check: the i686 build was NOT run: $not_run"
    continue
  fi
  exe="$work/$arch/selection-sort.exe"
  echo "-- running the $arch build under ${loader[$arch]##*/}, piped"
  status=0
  timeout 120 "${loader[$arch]}" "$exe" ignored arguments </dev/null >"$work/out" 2>"$work/err" ||
    status=$?
  [ "$status" -eq 0 ] || fail "$arch: exit status $status"
  head -c "$trace_size" "$work/out" | cmp -s - "$work/expected" ||
    fail "$arch: the trace differs from tests/expected_output.txt with CRLF line ends"
  # Then the command processor's pause, which returns at once because
  # standard input is not a console.
  tail -c +"$((trace_size + 1))" "$work/out" | grep -q '^Press any key to continue' ||
    fail "$arch: no pause prompt from the command processor after the trace"
  [ ! -s "$work/err" ] || fail "$arch: unexpected standard error: $(cat "$work/err")"

  echo "-- running the $arch build under ${loader[$arch]##*/}, on a terminal"
  python3 "$root/tests/pause_on_terminal.py" "$root/tests/expected_output.txt" \
    "Press any key to continue" -- "${loader[$arch]}" "$exe" || fail "$arch: on a terminal"
  echo "-- $arch: exact trace with CRLF, the pause waits for one key, exit status 0"
done

if [ -n "$not_run" ]; then
  echo "-- Windows check passed, except that the i686 build was inspected, not run: $not_run"
else
  echo "-- Windows check passed: both builds inspected and run under Wine"
fi
