#!/usr/bin/env python3
"""Plants small bugs (mutants) in the pause's code, one at a time, and runs
the tests against each: first the tests that need no terminal (seconds),
then the real-time tests that doc/pause_rules.md names for the rule that the
mutant breaks, then, for a mutant that still lives, the whole suite. A
mutant that only the whole suite kills shows a rule whose "Tests:" miss a
test, and fails the check; so does one that survives, unless the list below
shows it to be equivalent, and so does an equivalent one that some test
kills after all.

It works on a copy of the files that Git tracks, so the work tree is never
touched, and builds there (more builds for the mutants of the path without
signalfd and of the hardened flags). All of it (113 mutants) took 28
minutes with --jobs 6 on fifteen cores, and takes longer on two, so it is
not part of .ci/run; a maintainer runs it after a change to the pause.

Usage: tests/mutation_check.py [--list] [--jobs N] [--keep DIR] [ID...]
  --list   print the mutants and the rules they break, and check that each
           applies to the sources, without building
  ID...    run only these mutants (all by default)
Needs what the test suite needs, and python3. Exits 0 if every mutant is
killed by its rule's tests, or survives as its entry says it must."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PAUSE = "src/pause_posix.cpp"
SIGNALS = "src/pause_signals_posix.cpp"
TERMINAL = "src/pause_terminal_posix.cpp"
RULES = "src/pause_rules.cpp"
MARKS = "src/paste_marks.cpp"
DEFAULTS = "src/signal_defaults_linux.cpp"
WATCH = "src/signal_watch_linux.cpp"
POLL_WATCH = "src/signal_watch_posix.cpp"


class Mutant:
    def __init__(self, ident, path, rules, old, new, equivalent=None, build="default"):
        self.ident = ident
        self.path = path
        self.rules = rules.split()
        self.old = old
        self.new = new
        # Why no test can tell it from the program, where it survives.
        self.equivalent = equivalent
        self.build = build


M = Mutant
MUTANTS = [
    # The driver.
    M("prompt-not-on-its-own-line", PAUSE, "P1",
      "if (open && !writeToTerminal(\"\\n\")) {", "if (false) {"),
    M("prompt-line-never-closed", PAUSE, "P1",
      "        open = false;\n    }", "    }"),
    M("line-end-in-the-background", PAUSE, "S5",
      "if (open && inForeground()) {", "if (open) {"),
    M("marking-not-asked-again", PAUSE, "W3",
      "        if (marking) {\n            startMarkingPastes();\n        }", ""),
    M("failed-wait-ignored", PAUSE, "S8",
      "if (wakeup.failed || !inForeground()) {", "if (!inForeground()) {"),
    M("no-foreground-look", PAUSE, "S8",
      "if (wakeup.failed || !inForeground()) {", "if (wakeup.failed) {"),
    M("failed-read-ignored", PAUSE, "S8",
      "        if (n < 0) {\n            rules.terminalGone(now);\n            return;\n        }", ""),
    M("one-read-per-wake", PAUSE, "D6", "more = n > 0;", "more = false;"),
    M("end-told-before-continue", PAUSE, "D6",
      "    if (wakeup.continued) {\n        rules.continued(now);\n    }\n"
      "    if (wakeup.endRequested) {\n        rules.endRequested(now);\n    }",
      "    if (wakeup.endRequested) {\n        rules.endRequested(now);\n    }\n"
      "    if (wakeup.continued) {\n        rules.continued(now);\n    }"),
    M("stop-told-before-end", PAUSE, "D6",
      "    if (wakeup.endRequested) {\n        rules.endRequested(now);\n    }\n"
      "    if (wakeup.stopPending) {\n        rules.stopPending(now);\n    }",
      "    if (wakeup.stopPending) {\n        rules.stopPending(now);\n    }\n"
      "    if (wakeup.endRequested) {\n        rules.endRequested(now);\n    }",
      equivalent="the rules let an ending signal told after a stop of the same moment take "
                 "its place, so the two come out the same in either order"),
    M("no-wait-where-dev-tty-will-not-open", PAUSE, "W1",
      "    if (!input.isOpen()) {\n        return;\n    }", ""),
    M("mode-refused-ignored", PAUSE, "W2",
      "    if (!enterPauseMode()) {\n        return;\n    }", "    enterPauseMode();"),
    M("stop-line-not-ended", PAUSE, "S2",
      "            prompt.end();\n            handBack();\n            signals.letStopIn();",
      "            handBack();\n            signals.letStopIn();"),
    M("stopped-without-hand-back", PAUSE, "S2",
      "            prompt.end();\n            handBack();\n            signals.letStopIn();",
      "            prompt.end();\n            signals.letStopIn();"),
    M("stopped-before-hand-back", PAUSE, "S2",
      "            handBack();\n            signals.letStopIn();",
      "            signals.letStopIn();\n            handBack();"),
    M("retaken-in-the-background", PAUSE, "S5",
      "            if (inForeground()) {\n                rules.resumed(",
      "            if (true) {\n                rules.resumed("),
    M("failed-retake-ignored", PAUSE, "S8",
      "            if (retakePauseMode()) {\n                rules.modeRetaken(PauseClock::now());\n"
      "            } else {\n                rules.terminalGone(PauseClock::now());\n            }",
      "            retakePauseMode();\n            rules.modeRetaken(PauseClock::now());"),
    M("fg-ends-the-wait", PAUSE, "S4",
      "            if (inForeground()) {\n                rules.resumed(",
      "            if (false) {\n                rules.resumed("),
    M("hand-back-before-the-line-end", PAUSE, "O3",
      "            prompt.end();\n            handBack();\n            return;",
      "            handBack();\n            prompt.end();\n            return;"),
    M("no-hand-back-at-the-end", PAUSE, "W2",
      "            prompt.end();\n            handBack();\n            return;",
      "            prompt.end();\n            return;"),
    M("pause-in-a-pipe", PAUSE, "W1",
      "if (!someoneCanAnswer() || !saveSettings()) {", "if (!saveSettings()) {"),

    # The signals.
    M("sigttou-not-a-stop", SIGNALS, "S2",
      "    case SIGTTIN:\n    case SIGTTOU:\n", "    case SIGTTIN:\n"),
    M("sigcont-ends-the-wait", SIGNALS, "S4",
      "        return Effect::continues;", "        return Effect::ends;"),
    M("sigabrt-not-a-fault", SIGNALS, "S10", "    case SIGABRT:\n", ""),
    M("sigbus-not-a-fault", SIGNALS, "S10", "    case SIGBUS:\n", ""),
    M("sigkill-and-sigstop-caught", SIGNALS, "S1",
      "    case SIGKILL:\n    case SIGSTOP:\n        return Effect::none;\n", "",
      equivalent="the kernel refuses to catch or block SIGKILL and SIGSTOP, so their "
                 "sigaction fails and sigprocmask leaves them out"),
    M("continue-flagged-as-an-end", SIGNALS, "S4",
      "void noteContinued(int /*signal*/) { flagged.continued = 1; }",
      "void noteContinued(int /*signal*/) { flagged.endRequested = 1; }"),
    M("fault-handler-returns", SIGNALS, "S10",
      "    handBackAtOnce();\n    raise(signal);", "    handBackAtOnce();"),
    M("fault-hand-back-waits", SIGNALS, "S10",
      "    handBackAtOnce();\n    raise(signal);", "    handBack();\n    raise(signal);"),
    M("fault-handler-not-reset", SIGNALS, "S10",
      "static_cast<int>(SA_RESETHAND | SA_NODEFER)", "static_cast<int>(SA_NODEFER)"),
    M("fault-signal-deferred", SIGNALS, "S10",
      "static_cast<int>(SA_RESETHAND | SA_NODEFER)", "static_cast<int>(SA_RESETHAND)",
      equivalent="the signal raised in the handler then waits for the handler to return, "
                 "and takes its default action then, the handler being reset; a real fault "
                 "faults again as the instruction is retried"),
    M("faults-blocked", SIGNALS, "S10",
      "        if (effect != Effect::faults) {\n            sigaddset(&blocked, signal);\n        }",
      "        sigaddset(&blocked, signal);"),
    M("continue-ignored-when-parent-ignored-it", SIGNALS, "S4",
      "return signal == SIGCONT ||\n           (", "return ("),
    M("ignored-signal-caught", SIGNALS, "S1",
      "(current.sa_handler != SIG_IGN && sigismember(&original, signal) != 1)",
      "(sigismember(&original, signal) != 1)"),
    M("blocked-stop-answered", SIGNALS, "S2",
      "(current.sa_handler != SIG_IGN && sigismember(&original, signal) != 1)",
      "(current.sa_handler != SIG_IGN)"),
    M("continue-blocked-in-the-wait", SIGNALS, "S4",
      "    sigdelset(&waiting, SIGCONT);\n", ""),
    M("stops-left-unblocked-after-a-stop", SIGNALS, "O1",
      "    sigprocmask(SIG_SETMASK, &letIn, nullptr);\n    sigprocmask(SIG_SETMASK, &blocked, nullptr);",
      "    sigprocmask(SIG_SETMASK, &letIn, nullptr);"),
    M("mask-put-back-at-the-end", SIGNALS, "S11",
      "    if (watch >= 0) {\n        close(watch);\n    }\n}",
      "    if (watch >= 0) {\n        close(watch);\n    }\n    sigprocmask(SIG_SETMASK, &original, nullptr);\n}"),
    M("handlers-before-the-block", SIGNALS, "D6",
      "    sigprocmask(SIG_SETMASK, &blocked, nullptr);\n    for (int signal = 1; signal < NSIG; ++signal) {\n"
      "        if (sigismember(&handled, signal) == 1) {\n            install(signal);\n        }\n    }\n",
      "    for (int signal = 1; signal < NSIG; ++signal) {\n"
      "        if (sigismember(&handled, signal) == 1) {\n            install(signal);\n        }\n    }\n"
      "    sigprocmask(SIG_SETMASK, &blocked, nullptr);\n"),
    M("a-second-look-for-stops", SIGNALS, "D6",
      "    wakeup.stopPending = answerStops && stopAmong(pending);",
      "    sigset_t later;\n    sigpending(&later);\n    wakeup.stopPending = answerStops && stopAmong(later);"),
    M("last-signal-left-out", SIGNALS, "S1",
      "    for (int signal = 1; signal < NSIG; ++signal) {\n        const Effect effect = effectOf(signal);",
      "    for (int signal = 1; signal < NSIG - 1; ++signal) {\n        const Effect effect = effectOf(signal);"),
    M("ending-signals-blocked-in-the-wait", SIGNALS, "S1",
      "nullptr, nullptr, &limit, &waiting);", "nullptr, nullptr, &limit, &blocked);"),
    M("stop-blocked-from-the-start-answered", SIGNALS, "S2",
      "if (sigismember(&watched, signal) != 1 || sigismember(&pending, signal) != 1) {",
      "if (effectOf(signal) != Effect::stops || sigismember(&pending, signal) != 1) {"),
    M("stop-watched-while-deferred", SIGNALS, "S3",
      "const int stopWatch = answerStops ? watch : -1;", "const int stopWatch = watch;"),
    M("no-second-look-after-pselect", SIGNALS, "D6",
      "    letIn(pending);\n", ""),
    M("dropped-stop-seen-as-a-stop", SIGNALS, "S9",
      "if (getpgrp() != getsid(0)) {", "if (true) {"),
    M("dropped-stop-left-pending", SIGNALS, "S9",
      "            return true;\n        }\n        discardPending(signal);", "            return true;\n        }"),
    M("fault-handler-lets-sigttou-in", SIGNALS, "S10",
      "    sigaddset(&action.sa_mask, SIGTTOU);\n", "",
      equivalent="the handler's mask adds to the wait's, which blocks SIGTTOU everywhere "
                 "but inside letStopIn's two calls, where the program is in the foreground "
                 "and SIGTTOU is never sent"),
    M("handlers-nest", SIGNALS, "S1",
      "    action.sa_mask = handled;\n", "",
      equivalent="each handler sets one flag of its own and nothing reads and writes one "
                 "at once, so a handler that interrupts another changes nothing"),
    M("no-stop-check-without-signalfd", SIGNALS, "S2",
      "        timeout = std::min(timeout, stopCheck);", "", build="no-signalfd"),
    M("stop-watch-unused", SIGNALS, "S2",
      "const int stopWatch = answerStops ? watch : -1;", "const int stopWatch = -1;"),
    # Only a hardened build (_FORTIFY_SOURCE) or the sanitizers stop at an
    # FD_SET past its set.
    M("signalfd-past-fd-setsize", WATCH, "S2",
      "if (watch >= FD_SETSIZE) {", "if (false) {", build="hardened"),
    M("signalfd-at-fd-setsize", WATCH, "S2",
      "if (watch >= FD_SETSIZE) {", "if (watch > FD_SETSIZE) {", build="hardened"),
    M("second-look-lets-nothing-in", SIGNALS, "D6",
      "pselect(0, nullptr, nullptr, nullptr, &none, &waiting);",
      "pselect(0, nullptr, nullptr, nullptr, &none, &blocked);"),

    # The terminal.
    M("partial-write-ends-the-write", TERMINAL, "O1",
      "            text.remove_prefix(static_cast<std::size_t>(written));\n            continue;",
      "            return true;",
      equivalent="a pseudo-terminal writes the pause's few bytes whole or not at all: a "
                 "short write needs a non-blocking terminal with room for only part of "
                 "them, which no test can arrange"),
    M("no-poll-for-room", TERMINAL, "O1",
      "|| poll(&output, 1, -1) < 0) {", ") {"),
    M("blocking-read", TERMINAL, "O2",
      "open(\"/dev/tty\", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)",
      "open(\"/dev/tty\", O_RDONLY | O_NOCTTY | O_CLOEXEC)"),
    M("nothing-to-read-is-a-failure", TERMINAL, "O2",
      "if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {", "if (false) {"),
    M("end-of-input-is-nothing-yet", TERMINAL, "S8",
      "return n > 0 ? n : -1;", "return n >= 0 ? n : -1;"),
    M("output-not-a-terminal-paused", TERMINAL, "W1",
      "isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 &&", "isatty(STDIN_FILENO) == 1 &&"),
    M("input-for-writing-paused", TERMINAL, "W1",
      " &&\n           openForReading(STDIN_FILENO) && inForeground();", " && inForeground();"),
    M("dumb-terminal-marked", TERMINAL, "W3",
      " && std::strcmp(term, \"dumb\") != 0", ""),
    M("other-terminal-marked", TERMINAL, "W3",
      " &&\n           tcgetpgrp(STDOUT_FILENO) == getpgrp();", ";"),
    M("key-echoed", TERMINAL, "W2", "(ICANON | ECHO | ISIG | IEXTEN)", "(ICANON | ISIG | IEXTEN)"),
    M("signal-keys-on", TERMINAL, "W2", "(ICANON | ECHO | ISIG | IEXTEN)", "(ICANON | ECHO | IEXTEN)"),
    M("extended-keys-on", TERMINAL, "W2", "(ICANON | ECHO | ISIG | IEXTEN)", "(ICANON | ECHO | ISIG)",
      equivalent="Linux takes ^V and the other extended keys only in canonical input; the "
                 "BSDs, for which IEXTEN goes, take them in any mode"),
    M("flow-control-on", TERMINAL, "W2", "~static_cast<tcflag_t>(IXON | IGNCR)", "~static_cast<tcflag_t>(IGNCR)"),
    M("cr-ignored", TERMINAL, "W2", "~static_cast<tcflag_t>(IXON | IGNCR)", "~static_cast<tcflag_t>(IXON)"),
    M("cr-untranslated", TERMINAL, "W2", "~static_cast<tcflag_t>(IXON | IGNCR)",
      "~static_cast<tcflag_t>(IXON | IGNCR | ICRNL)"),
    M("no-minimum-read", TERMINAL, "W2", "mode.c_cc[VMIN] = 1;", "mode.c_cc[VMIN] = 0;"),
    M("mode-not-read-back", TERMINAL, "W2",
      " || tcgetattr(STDIN_FILENO, &now) != 0 ||\n        !sameSettings(now, pauseMode)) {",
      ") {",
      equivalent="a pseudo-terminal takes every part of the mode; only a terminal whose "
                 "driver refuses some flag tells, and none that a test can drive does"),
    M("mode-published-late", TERMINAL, "S10",
      "    pauseModeInEffect = 1;\n    termios now{};\n    if (tcsetattr(STDIN_FILENO, TCSANOW, &pauseMode) != 0",
      "    termios now{};\n    if (tcsetattr(STDIN_FILENO, TCSANOW, &pauseMode) == 0) {\n"
      "        pauseModeInEffect = 1;\n    }\n    if (pauseModeInEffect == 0"),
    M("settings-changed-while-stopped-lost", TERMINAL, "S4",
      "    if (!sameSettings(now, pauseMode)) {\n        saved = now;\n    }", ""),
    M("mode-set-again-where-it-holds", TERMINAL, "S4",
      "    if (pauseModeInEffect != 0 && sameSettings(now, pauseMode)) {\n        return true;\n    }\n", "",
      equivalent="setting the same mode again changes nothing a test can see; the early "
                 "return keeps the flag up, so that no fault can come while the terminal "
                 "holds the pause mode and the flag is down"),
    M("settings-back-whatever-the-terminal-holds", TERMINAL, "S5",
      "    if (stillPauseMode) {\n        tcsetattr(", "    {\n        tcsetattr("),
    M("settings-back-with-a-discard", TERMINAL, "O3 S5",
      "    if (stillPauseMode) {\n        tcsetattr(STDIN_FILENO, TCSANOW, &saved);",
      "    if (stillPauseMode) {\n        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);"),
    M("background-input-flushed", TERMINAL, "S8",
      "    if (foreground) {\n        tcflush(STDIN_FILENO, TCIFLUSH);\n    }",
      "    tcflush(STDIN_FILENO, TCIFLUSH);"),
    M("marking-off-after-the-settings", TERMINAL, "O3",
      "    stopMarkingPastes(mayWait);\n    if (stillPauseMode) {\n"
      "        tcsetattr(STDIN_FILENO, TCSANOW, &saved);\n    }",
      "    if (stillPauseMode) {\n"
      "        tcsetattr(STDIN_FILENO, TCSANOW, &saved);\n    }\n"
      "    stopMarkingPastes(mayWait);"),
    M("marking-off-never-turned-on", TERMINAL, "W3",
      "if (pasteMarksOn != 0 && (mayWait || outputFlows())) {", "if (mayWait || outputFlows()) {"),
    M("marking-flag-set-late", TERMINAL, "W3",
      "    pasteMarksOn = 1;\n    writeToTerminal(on);", "    writeToTerminal(on);\n    pasteMarksOn = 1;",
      equivalent="a fault that comes during the write cuts it off before any byte goes out; "
                 "only one between the write's return and the next instruction would find "
                 "marking on and the flag down"),
    M("suspended-output-waited-for-at-a-fault", TERMINAL, "S10",
      "(mayWait || outputFlows())", "(true)"),
    M("control-characters-not-compared", TERMINAL, "S5",
      " && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0", ""),
    M("local-flags-not-compared", TERMINAL, "S4",
      "           a.c_lflag == b.c_lflag && std::memcmp", "           std::memcmp"),
    M("speeds-not-compared", TERMINAL, "S4",
      " &&\n           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b)", "",
      equivalent="Linux keeps the speeds in c_cflag's CBAUD bits too, which are compared; "
                 "the BSDs keep them apart"),

    # The rules.
    M("quiet-longer", RULES, "D1", "quiet{100}", "quiet{150}"),
    M("drain-limit-longer", RULES, "D1", "drainLimit{2000}", "drainLimit{2500}"),
    M("marker-byte-shorter", RULES, "D4", "markerByte{1000}", "markerByte{100}"),
    M("paste-quiet-shorter", RULES, "D5", "pasteQuiet{30000}", "pasteQuiet{20000}"),
    M("defer-limit-shorter", RULES, "S3", "deferLimit{2000}", "deferLimit{1000}"),
    M("foreground-check-rarer", RULES, "S8", "foregroundCheck{500}", "foregroundCheck{5000}"),
    M("stops-answered-while-deferred", RULES, "S3",
      "return {Step::Action::wait, until, deferred == Signal::none};",
      "return {Step::Action::wait, until, true};"),
    M("limit-not-restarted-after-a-paste", RULES, "D3",
      "            limit = now + drainLimit;\n", ""),
    M("input-does-not-extend-the-drain", RULES, "D2",
      "    lastInput = now;\n    if (phase == Phase::afterKey && marking) {",
      "    if (phase == Phase::afterKey && marking) {"),
    M("stop-replaces-a-deferred-end", RULES, "S3",
      "(signal == Signal::stop && deferred != Signal::none)", "false"),
    M("defer-limit-from-the-last-signal", RULES, "S3",
      "    if (deferred == Signal::none) {\n        deferredUntil = now + deferLimit;\n    }",
      "    deferredUntil = now + deferLimit;"),
    M("continue-keeps-the-markers", RULES, "S4",
      "    latest = now;\n    marks.stopped();\n    phase = Phase::retaking;\n}\n\n// After a stop",
      "    latest = now;\n    phase = Phase::retaking;\n}\n\n// After a stop"),
    M("fg-in-a-paste-ends-the-wait", RULES, "S4",
      "if (keyCame && !marks.insidePaste()) {", "if (keyCame) {"),
    M("retake-waits-for-nothing", RULES, "S4",
      "    startDrain(now);\n    nothingUntil(now);\n}", "    startDrain(now);\n}"),
    M("deferred-signal-waits-for-the-limit", RULES, "S3",
      "(now >= deferredUntil || !marks.insidePaste())", "(now >= deferredUntil)"),
    M("no-drain-limit", RULES, "D1",
      "return std::min(lastInput + (marks.inStartMarker() ? markerByte : quiet), limit);",
      "return lastInput + (marks.inStartMarker() ? markerByte : quiet);"),
    M("lost-end-marker-waited-for", RULES, "D5",
      "(marks.endMayBeLost() ? quiet : pasteQuiet)", "pasteQuiet"),
    M("deferred-signal-kept", RULES, "S3",
      "    deferred = Signal::none;\n    phase = signal", "    phase = signal"),

    # The paste markers.
    M("escape-does-not-restart-a-marker", MARKS, "D4",
      "matched = byte == marker[0] ? 1 : 0;", "matched = 0;"),
    M("every-marker-ends-a-paste", MARKS, "D3", "ended += inside ? 1 : 0;", "ended += 1;"),
    M("lost-end-kept-after-a-marker", MARKS, "D5",
      "            matched = 0;\n            stoppedInside = false;\n", "            matched = 0;\n"),
    M("half-marker-finished-after-a-stop", MARKS, "D5",
      "    stoppedInside = inside;\n    matched = 0;", "    stoppedInside = inside;"),
    M("stop-outside-a-paste-loses-an-end", MARKS, "D5",
      "    stoppedInside = inside;", "    stoppedInside = true;"),
    M("escape-alone-begins-a-marker", "src/paste_marks.h", "D4", "matched >= 2;", "matched >= 1;"),

    # The signals ignored by default.
    M("sigwinch-ends-the-wait", DEFAULTS, "S1", "signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH",
      "signal == SIGCHLD || signal == SIGURG"),
    M("sigurg-ends-the-wait", DEFAULTS, "S1", "signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH",
      "signal == SIGCHLD || signal == SIGWINCH"),
    M("sigchld-ends-the-wait", DEFAULTS, "S1", "signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH",
      "signal == SIGURG || signal == SIGWINCH"),
    M("sighup-ignored", DEFAULTS, "S1", "signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH",
      "signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH || signal == SIGHUP"),
    M("sigio-ignored", DEFAULTS, "S1", "signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH",
      "signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH || signal == SIGIO"),
]

BUILDS = {
    "default": [],
    "no-signalfd": ["-DSELECTION_SORT_HAVE_SIGNALFD=OFF"],
    # As the hardened preset builds.
    "hardened": ["-DSELECTION_SORT_STATIC=OFF",
                 "-DCMAKE_CXX_FLAGS=-O2 -D_FORTIFY_SOURCE=3 -D_GLIBCXX_ASSERTIONS "
                 "-fstack-protector-strong -fstack-clash-protection"],
}


def rule_tests():
    """The tests that doc/pause_rules.md names for each rule, as ctest
    regular expressions."""
    with open(os.path.join(ROOT, "doc", "pause_rules.md"), encoding="utf-8") as doc:
        lines = doc.read().splitlines()
    rules = {}
    current = None
    for line in lines:
        start = re.match(r"- \*\*([A-Z]\d+)\.", line)
        if start:
            current = start.group(1)
            rules[current] = line
        elif current and line.startswith("  "):
            rules[current] += " " + line.strip()
        else:
            current = None
    tests = {}
    for rule, text in rules.items():
        named = text.split("Tests:", 1)[1] if "Tests:" in text else ""
        names = [n for n in re.findall(r"`([^`]+)`", named)
                 if re.fullmatch(r"[A-Za-z]+(/[A-Za-z]+)?Test(\.[A-Za-z]+)?", n)]
        if "the simulation" in named:
            names.append("PauseRulesTest")
        tests[rule] = names
    return tests


def as_regex(names):
    return "^(" + "|".join(re.escape(n) + (r"\." if "." not in n else "") for n in names) + ")"


def run(command, cwd=None, log=None):
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace")
    if log is not None:
        log.write("$ " + " ".join(command) + "\n" + result.stdout)
    return result


def failed_tests(output):
    """The names under ctest's "The following tests FAILED:"."""
    names = []
    listing = False
    for line in output.splitlines():
        if "The following tests FAILED" in line:
            listing = True
        elif listing:
            found = re.match(r"\s*\d+ - (\S+)", line)
            if found:
                names.append(found.group(1))
    return names


class Tree:
    """A copy of the tracked files and the builds made from it."""

    def __init__(self, work, jobs, log):
        self.work = work
        self.jobs = jobs
        self.log = log
        self.source = os.path.join(work, "source")
        files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True,
                               stdout=subprocess.PIPE).stdout.decode().split("\0")
        for name in filter(None, files):
            target = os.path.join(self.source, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, name), target)
        self.configured = set()

    def build_dir(self, build):
        return os.path.join(self.work, "build-" + build)

    def build(self, build):
        directory = self.build_dir(build)
        if build not in self.configured:
            result = run(["cmake", "-S", self.source, "-B", directory] + BUILDS[build], log=self.log)
            if result.returncode != 0:
                sys.exit("mutation_check: configure failed; see " + self.log.name)
            self.configured.add(build)
        return run(["cmake", "--build", directory, "-j", str(self.jobs)], log=self.log).returncode == 0

    def ctest(self, build, *selection):
        result = run(["ctest", "--test-dir", self.build_dir(build), "-j", str(max(4, self.jobs)),
                      "--timeout", "60", "--no-tests=error"] + list(selection), log=self.log)
        if "No tests were found" in result.stdout:
            sys.exit("mutation_check: no test matches " + " ".join(selection))
        return result.returncode == 0, failed_tests(result.stdout)

    def test_names(self, build):
        listing = run(["ctest", "--test-dir", self.build_dir(build), "-N"]).stdout
        return re.findall(r"Test +#\d+: (\S+)", listing)


def check_list(tests):
    problems = []
    seen = set()
    for mutant in MUTANTS:
        if mutant.ident in seen:
            problems.append(mutant.ident + ": named twice")
        seen.add(mutant.ident)
        with open(os.path.join(ROOT, mutant.path), encoding="utf-8") as source:
            count = source.read().count(mutant.old)
        if count != 1:
            problems.append(f"{mutant.ident}: its code is in {mutant.path} {count} times, not once")
        for rule in mutant.rules:
            if not tests.get(rule):
                problems.append(f"{mutant.ident}: doc/pause_rules.md names no tests for {rule}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--keep", help="work in DIR and keep it")
    parser.add_argument("ids", nargs="*")
    options = parser.parse_args()

    tests = rule_tests()
    problems = check_list(tests)
    chosen = [m for m in MUTANTS if not options.ids or m.ident in options.ids]
    if options.ids and len(chosen) != len(set(options.ids)):
        problems.append("no such mutant among: " + " ".join(options.ids))
    if options.list:
        for mutant in chosen:
            print(f"{mutant.ident:45} {mutant.path:32} {' '.join(mutant.rules)}"
                  + ("  (equivalent)" if mutant.equivalent else ""))
        print(f"-- {len(chosen)} mutants")
    if problems:
        sys.exit("mutation_check: " + "; ".join(problems))
    if options.list:
        return

    work = options.keep or tempfile.mkdtemp(prefix="selection-sort-mutants.")
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()
    outcomes = []
    with open(os.path.join(work, "mutation_check.log"), "w", encoding="utf-8") as log:
        tree = Tree(work, options.jobs, log)
        for build in sorted({m.build for m in chosen} | {"default"}):
            if not tree.build(build):
                sys.exit("mutation_check: the unmutated sources do not build; see " + log.name)
        # A name in the rules that matches no test would count every
        # mutant of its rule as killed.
        names = tree.test_names("default")
        for rule, named in sorted(tests.items()):
            for name in named:
                if not any(re.match(as_regex([name]), n) for n in names):
                    sys.exit(f"mutation_check: doc/pause_rules.md names {name} for {rule}, "
                             "but there is no such test")
        for mutant in chosen:
            began = time.monotonic()
            path = os.path.join(tree.source, mutant.path)
            with open(path, encoding="utf-8") as source:
                original = source.read()
            with open(path, "w", encoding="utf-8") as source:
                source.write(original.replace(mutant.old, mutant.new))
            log.write(f"\n==== {mutant.ident}\n")
            try:
                if not tree.build(mutant.build):
                    outcome, by = "did not compile", []
                else:
                    passed, by = tree.ctest(mutant.build, "-L", "no_terminal")
                    outcome = "killed by the tests that need no terminal"
                    if passed:
                        names = [n for r in mutant.rules for n in tests[r]]
                        passed, by = tree.ctest(mutant.build, "-R", as_regex(names))
                        outcome = "killed by its rule's tests"
                    if passed:
                        passed, by = tree.ctest(mutant.build)
                        outcome = "killed only by tests its rule does not name"
                    if passed:
                        outcome = "survived"
            finally:
                with open(path, "w", encoding="utf-8") as source:
                    source.write(original)
            seconds = time.monotonic() - began
            if mutant.equivalent:
                good = outcome == "survived"
                outcome = "equivalent" if good else "claimed equivalent, but " + outcome
            else:
                good = outcome.startswith("killed by")
            outcomes.append((mutant, outcome, by, good))
            print(f"{'  ' if good else '!!'} {mutant.ident:45} {outcome}"
                  + (f" ({by[0]}{' and more' if len(by) > 1 else ''})" if by else "")
                  + f", {seconds:.0f} s", flush=True)
        if options.keep:
            # Leave builds of the unmutated sources in the kept tree.
            for build in sorted({m.build for m in chosen}):
                tree.build(build)

    killed = sum(1 for _, o, _, _ in outcomes if o.startswith("killed"))
    equivalent = sum(1 for _, o, _, _ in outcomes if o == "equivalent")
    bad = [m.ident for m, _, _, good in outcomes if not good]
    minutes = (time.monotonic() - started) / 60
    print(f"-- {len(outcomes)} mutants in {minutes:.1f} minutes: {killed} killed, "
          f"{equivalent} equivalent, {len(bad)} not as they should be"
          + (": " + " ".join(bad) if bad else ""))
    if not options.keep:
        shutil.rmtree(work)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
