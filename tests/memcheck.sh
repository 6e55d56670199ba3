#!/usr/bin/env bash
# The test suite under valgrind's memcheck, and every program it starts:
# fails on any memory error and on definite or indirect leaks (not on
# possible leaks, nor on memory still reachable at exit), and prints the
# reports. It builds the memcheck preset first: a Debug build with the
# shared C library, as memcheck cannot follow a static one. Answers are not
# timed (SELECTION_SORT_UNTIMED): valgrind runs the program many times
# slower. Takes about two minutes on two cores.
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
  '*ManyDescriptorsTest*StopThenFg'
  '*OutputSuspendedTest*/ContinueAtThePromptAfterFg'
  '*AStopDuringABlockedWriteWaitsForItAndTheHandBack'
  # For the same reason the race this case tries never comes up.
  '*AStopCloselyFollowedByAContinue*'
  # Nor is valgrind the host whose default actions the case holds the
  # program to: it keeps SIGRTMAX for itself, and a plain process under it
  # is not ended by SIGSTKFLT.
  '*EverySignalTest*'
  # valgrind cannot follow mount, which is setuid, into the namespace the
  # case makes.
  '*NoWaitTest*/NoDevTty'
  # They hold the program to the manual's times within tens of
  # milliseconds, and valgrind runs it many times slower.
  '*TypedTest*'
  '*RandomInputTest*'
  # strace, or the tests' own tracer, would trace valgrind, which runs the
  # program: the signals land in valgrind's own system calls, and valgrind
  # dies of them, and the calls they hold or count are valgrind's.
  '*SignalAtEveryCallTest*'
  '*FailureTest*'
  '*HandBackTest*'
  '*UnderStraceTest*'
)

cmake --preset memcheck >/dev/null
cmake --build --preset memcheck -j"$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One shard of the cases for each core. Reports go to descriptor 9, which
# every traced child inherits: a log file opened by valgrind itself would
# take descriptor 1 in the case that starts the program with standard output
# closed. The simulation's 100,000 schedules run in the other builds; 2,000
# here are as many paths for memcheck to look at.
shards=$(nproc)
pids=()
for ((shard = 0; shard < shards; ++shard)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard SELECTION_SORT_SEEDS=1-2000 SELECTION_SORT_UNTIMED=1 \
    timeout 1500 valgrind -q --trace-children=yes --vgdb=no --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --log-fd=9 \
    build-memcheck/tests/selection-sort-tests --gtest_brief=1 \
    --gtest_filter="-$(IFS=:; echo "${cannot_run_under_valgrind[*]}")" \
    >"$work/shard-$shard.log" 2>&1 9>&1 &
  pids+=($!)
done
status=0
for ((shard = 0; shard < shards; ++shard)); do
  wait "${pids[$shard]}" || status=$?
  cat "$work/shard-$shard.log"
done
((status == 0)) || exit "$status"
echo "-- memcheck: no errors and no leaks (answers' times not held)"
