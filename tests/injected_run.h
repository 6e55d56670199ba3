#ifndef SELECTION_SORT_TESTS_INJECTED_RUN_H
#define SELECTION_SORT_TESTS_INJECTED_RUN_H

// A run of the program in which something is done to it at one of its
// system calls (a signal, a failure), by a tracer that is the job's first
// process: it is let run to its end, with a key for each prompt that stays
// open.
#include <chrono>
#include <string>

#include "pause_fixture.h"

struct InjectedRun {
    JobShell::Report report;
    std::string screen;           // all the terminal showed
    bool endedWithoutKey = false; // while a prompt waited for one
};

// Each prompt that is still open, with the program still waiting, `settle`
// after it showed gets a key; with `stopFirst`, the first one gets that
// signal instead, and once the program has stopped, the terminal's first
// settings and SIGCONT, as from bash's fg, so that the wait takes its mode
// again.
InjectedRun runWithKeys(PauseTest& test, std::chrono::milliseconds settle = stillWaiting,
                        int stopFirst = 0);

// Whether every prompt on `screen` had its line ended.
bool everyPromptLineEnded(const std::string& screen);

#endif
