#!/usr/bin/env bash
# Cross-compiles selection-sort for 32- and 64-bit Windows with MinGW-w64,
# inspects both executables, and runs each under Wine of its width: piped,
# for the exact bytes, and on a pseudo-terminal, for the command
# processor's pause. Where this kernel cannot run 32-bit programs, the i686
# build runs under 32-bit Wine in a small virtual machine whose kernel can
# (tests/run_in_vm.sh).
# Needs: cmake, g++-mingw-w64-i686-posix, g++-mingw-w64-x86-64-posix, wine64,
# wine32 (i386), python3; for the virtual machine also qemu-system-x86 and
# busybox-static.
#
# `windows_check.sh --run ARCH EXE` only runs one built EXE under Wine, in a
# prefix of its own: what the virtual machine is asked to do.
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
# The Wine server makes its directory (wine-XXXXXX) under TMPDIR.
export TMPDIR="$work/tmp"
mkdir -p "$HOME" "$TMPDIR"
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

declare -A loader=([i686]="$wine_dir/wine" [x86_64]="$wine_dir/wine64")

# Runs one build under Wine (the prefix must exist): piped, then on a
# pseudo-terminal.
run_checks() { # ARCH EXE
  local arch=$1 exe=$2 status=0 trace_size
  sed 's/$/\r/' "$root/tests/expected_output.txt" >"$work/expected"
  trace_size=$(wc -c <"$work/expected")
  echo "-- running the $arch build under ${loader[$arch]##*/}, piped"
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
}

if [ "${1:-}" = --run ]; then
  [ $# -eq 3 ] || fail "usage: windows_check.sh --run ARCH EXE"
  arch=$2
  [ -n "${loader[$arch]:-}" ] || fail "no Wine for $arch"
  # A 32-bit prefix: a 64-bit one is over a gigabyte, a 32-bit one about
  # 600 MB. A Wine process kept alive spares each run the start of the
  # Wine session (wineserver and its services).
  [ "$arch" = x86_64 ] || export WINEARCH=win32
  echo "-- creating a Wine prefix"
  timeout 600 "${loader[$arch]}" wineboot --init >/dev/null 2>&1 || fail "Wine could not create its prefix"
  mkfifo "$work/hold"
  "${loader[$arch]}" cmd.exe <"$work/hold" >/dev/null 2>&1 &
  exec 9>"$work/hold"
  run_checks "$arch" "$3"
  exec 9>&-
  exit 0
fi

declare -A pe_magic=([i686]=010b [x86_64]=020b)
declare -A triple=([i686]=i686-w64-mingw32 [x86_64]=x86_64-w64-mingw32)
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
[ -x "${loader[i686]}" ] || fail "32-bit Wine (wine32:i386) is not installed"

echo "-- creating a Wine prefix"
timeout 300 "${loader[x86_64]}" wineboot --init >/dev/null 2>&1 || fail "Wine could not create its prefix"
timeout 300 "$wine_dir/wineserver" -w || true
run_checks x86_64 "$work/x86_64/selection-sort.exe"

# 32-bit Wine fails at once, "Exec format error", where the kernel has ia32
# emulation off.
not_run=""
if why=$("${loader[i686]}" --version 2>&1 >/dev/null); then
  run_checks i686 "$work/i686/selection-sort.exe"
  how="under Wine"
else
  why=${why##*: }
  echo "-- this kernel cannot run 32-bit programs ($why): the i686 build goes to a virtual machine"
  if ! command -v qemu-system-x86_64 >/dev/null; then
    not_run="this kernel cannot run 32-bit programs, and qemu-system-x86 is not installed for a virtual machine"
  elif ! file -L /bin/busybox 2>/dev/null | grep -q 'statically linked'; then
    not_run="this kernel cannot run 32-bit programs, and busybox-static is not installed for a virtual machine"
  else
    # The machine sees this one's files read-only, but a /tmp of its own:
    # what it needs is copied into the directory it shares writably.
    vm="$work/vm"
    mkdir -p "$vm/tests"
    cp "$root/tests/windows_check.sh" "$root/tests/pause_on_terminal.py" \
      "$root/tests/expected_output.txt" "$vm/tests/"
    cp "$work/i686/selection-sort.exe" "$vm/"
    started=$SECONDS
    "$root/tests/run_in_vm.sh" --timeout 900 "$vm" -- \
      bash "$vm/tests/windows_check.sh" --run i686 "$vm/selection-sort.exe" ||
      fail "i686: the check in the virtual machine failed"
    echo "-- the virtual machine took $((SECONDS - started)) s"
    how="under Wine, the i686 one in a virtual machine"
  fi
fi

if [ -n "$not_run" ]; then
  echo "-- Windows check passed, but the i686 build was NOT run: $not_run"
else
  echo "-- Windows check passed: both builds inspected and run $how"
fi
