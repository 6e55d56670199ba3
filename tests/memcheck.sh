#!/usr/bin/env bash
# The test suite under valgrind's memcheck, and every program it starts:
# fails on any memory error and on definite or indirect leaks (not on
# possible leaks, nor on memory still reachable at exit), and prints the
# reports. It builds the memcheck preset first: a Debug build with the
# shared C library, as memcheck cannot follow a static one. Takes about
# four minutes.
# Usage: tests/memcheck.sh   (needs valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."

# The cases memcheck cannot run, each under its reason.
cannot_run_under_valgrind=(
  # valgrind writes files of its own at start-up, so a file-size limit of 0
  # kills it.
  '*FileSizeLimitZero'
  # valgrind does not carry out the default action of SIGTSTP, SIGTTIN or
  # SIGTTOU: the program is never stopped.
  '*SuspendTest*/TerminalStop'
  '*SuspendTest*/TerminalInput'
  '*SuspendTest*/TerminalOutput'
  '*WayOutTest*/StopThen*'
  '*PasteInFlightTest*/TerminalStop'
  '*TheRestOfAPasteIsDiscardedAfterAStopAndFg'
  '*ManyDescriptorsTest*/StopThenFg'
  '*OutputSuspendedTest*/ContinueAtThePromptAfterFg'
  # For the same reason the race this case tries never comes up.
  '*AStopCloselyFollowedByAContinue*'
  # They hold the program to the manual's times within tens of
  # milliseconds, and valgrind runs it many times slower.
  '*TypedTest*'
  '*RandomInputTest*'
  # strace would trace valgrind, which runs the program: its signals land
  # in valgrind's own system calls, and valgrind dies of them.
  '*InjectionTest*'
)

cmake --preset memcheck >/dev/null
cmake --build --preset memcheck -j2 >/dev/null
# Reports go to descriptor 9, which every traced child inherits: a log file
# opened by valgrind itself would take descriptor 1 in the case that starts
# the program with standard output closed.
timeout 1500 valgrind -q --trace-children=yes --vgdb=no --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --log-fd=9 \
  build-memcheck/tests/selection-sort-tests --gtest_brief=1 \
  --gtest_filter="-$(IFS=:; echo "${cannot_run_under_valgrind[*]}")" 9>&1
echo "-- memcheck: no errors and no leaks"
