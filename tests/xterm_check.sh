#!/usr/bin/env bash
# The pause in a real terminal emulator: xterm under Xvfb, with dash and with
# bash inside, each time with and without a stop and fg first. A few hundred
# lines of shell commands are pasted at the prompt by a real middle-click
# (the X selection set with xsel), as a person pastes. It shows that none of
# them ran, that `stty -g` is the same before and after, and, under dash,
# which sets no paste mode of its own, that pastes are no longer marked
# afterwards (a paste into cat -v shows no ^[[200~). First, with each shell,
# that the same paste does run when no program waits.
# Usage: tests/xterm_check.sh PROGRAM
# Needs: Xvfb (Debian: xvfb), xterm, xdotool, xsel, dash, bash. Where one
# is missing it skips, and its last line says why.
set -euo pipefail
program=$(realpath "$1")

missing=()
for command in Xvfb xterm xdotool xsel dash bash; do
  command -v "$command" >/dev/null || missing+=("$command")
done
if ((${#missing[@]})); then
  echo "-- xterm check skipped: not installed: ${missing[*]}"
  exit 0
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

run=""
fail() {
  echo "xterm check: $*" >&2
  [ -z "$run" ] || echo "xterm check: pasted lines that ran in the shell: $(ran_count)" >&2
  exit 1
}
ran_count() { find "$run" -name 'ran*' | wc -l; }

# xdotool, with a deadline: --sync waits for the X server.
xdo() {
  timeout 20 xdotool "$@" || fail "xdotool $* failed or timed out"
}

# Waits until COMMAND succeeds, for at most SECONDS; fails with WHAT.
wait_for() { # SECONDS WHAT COMMAND [ARG...]
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || fail "$what, after ${seconds}s"
    sleep 0.05
  done
}

# The X server picks a free display and says which on descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 20 "Xvfb did not start" test -s "$work/display"
export DISPLAY=":$(cat "$work/display")"

# 300 lines that each leave a file behind if a shell runs them, in the
# shell's directory.
for k in $(seq 300); do
  echo ">ran$k"
done >"$work/commands"

select_text() { # FILE: what a middle-click pastes
  xsel --nodetach --primary --input <"$1" 2>/dev/null &
  pids+=($!)
  wait_for 10 "xsel did not take the selection" sh -c "xsel --primary --output | cmp -s - '$1'"
}

type_line() { # TEXT: typed at the focused xterm, then Enter
  xdo type --delay 2 "$1"
  xdo key Return
}

# The pointer is moved first and the click sent once it is there: sent
# together, the click can come before the pointer is over the window. It
# comes from outside the window, as xdotool's --sync waits for a move to a
# place where the pointer already is.
paste_by_middle_click() {
  xdo mousemove --sync 1000 700
  xdo mousemove --sync --window "$window" 100 100
  xdo click 2
}

program_pid() { pgrep -t "${tty#/dev/}" -x selection-sort; }
program_gone() { ! program_pid >/dev/null; }
# xterm logs all that it shows (-l): whether the prompt has come COUNT times.
prompts_shown() { # COUNT
  (($(grep -o 'Press any key to continue' "$run/screen" | wc -l) >= $1))
}
job_stopped() {
  local pid
  pid=$(program_pid) && [ "$(ps -o stat= -p "$pid" | cut -c1)" = T ]
}

# Opens xterm with SHELL inside, in a directory of its own named NAME, and
# waits until the shell has run a first line.
open_xterm() { # SHELL NAME
  local shell=$1
  run="$work/$2"
  mkdir "$run"
  # PS1 and ENV are set so that neither shell reads a start-up file.
  xterm -l -lf "$run/screen" -geometry 100x30 -e env -i HOME="$run" TERM=xterm PATH=/usr/bin:/bin PS1='$ ' ENV= \
    PROG="$program" "$shell" -i 2>"$run/xterm.log" &
  xterm_pid=$!
  pids+=("$xterm_pid")
  window=$(xdo search --sync --onlyvisible --pid "$xterm_pid" | head -1)
  xdo windowfocus --sync "$window"
  type_line "cd '$run'; tty >tty; stty -g >before"
  wait_for 20 "$shell: the shell did not run the first line" test -s "$run/before"
  tty=$(cat "$run/tty")
}

# A last line, once any pasted line that reached the shell has run.
shell_has_read_all() { # SHELL
  type_line 'echo >end'
  wait_for 20 "$1: the shell did not run the last line" test -e "$run/end"
}

close_xterm() { # SHELL
  type_line exit
  wait_for 10 "$1: xterm did not close" sh -c "! kill -0 $xterm_pid 2>/dev/null"
}

# The check would see a pasted line that ran: with no program waiting, the
# same paste does run in the same shell. (bash holds a marked paste until
# Enter.)
control_run() { # SHELL
  local shell=$1
  open_xterm "$shell" "$shell-control"
  select_text "$work/commands"
  paste_by_middle_click
  xdo key Return
  shell_has_read_all "$shell"
  (($(ran_count) == 300)) || fail "$shell: with no program waiting, not every pasted line ran"
  close_xterm "$shell"
  echo "-- $shell, no program waiting: all 300 pasted lines ran"
}

one_run() { # SHELL STOP: whether to stop and fg the program before the paste
  local shell=$1 stop=$2
  open_xterm "$shell" "$shell-$stop"

  type_line '"$PROG"'
  wait_for 20 "$shell: no prompt" prompts_shown 1
  if [ "$stop" = stop ]; then
    kill -TSTP "$(program_pid)"
    wait_for 10 "$shell: the program did not stop" job_stopped
    type_line fg
    wait_for 10 "$shell: fg did not bring the prompt back" prompts_shown 2
  fi
  select_text "$work/commands"
  paste_by_middle_click
  wait_for 30 "$shell: the paste did not end the pause" program_gone

  type_line 'stty -g >after'
  wait_for 20 "$shell: the shell did not run the line after the program" test -s "$run/after"
  shell_has_read_all "$shell"
  (($(ran_count) == 0)) || fail "$shell: pasted lines ran in the shell"
  cmp -s "$run/before" "$run/after" ||
    fail "$shell: stty -g was $(cat "$run/before"), and is $(cat "$run/after") after"

  if [ "$shell" = dash ]; then
    printf 'pasted\n' >"$run/short"
    select_text "$run/short"
    type_line 'cat -v >cat; echo >cat-done'
    wait_for 10 "cat did not start" sh -c "ps -t '${tty#/dev/}' -o comm= | grep -qx cat"
    paste_by_middle_click
    wait_for 10 "cat did not get the paste" grep -q pasted "$run/cat"
    xdo key Return ctrl+d
    wait_for 10 "cat did not end" test -e "$run/cat-done"
    if grep -qF '^[[200~' "$run/cat"; then
      fail "dash: pastes are still marked after the program: $(cat "$run/cat")"
    fi
  fi
  close_xterm "$shell"
  echo "-- $shell$([ "$stop" = stop ] && echo ', stopped and fg first'): 300 pasted lines," \
    "none ran; stty -g the same$([ "$shell" = dash ] && echo '; pastes unmarked after')"
}

for shell in dash bash; do
  control_run "$shell"
  for stop in no stop; do
    one_run "$shell" "$stop"
  done
done
echo "-- xterm check passed: dash and bash, with and without a stop, none skipped"
