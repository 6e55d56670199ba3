#ifndef SELECTION_SORT_TESTS_CHILD_PROCESS_H
#define SELECTION_SORT_TESTS_CHILD_PROCESS_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// What a run of the program under test left behind.
struct ChildResult {
    std::string out;
    std::string err;
    int status = -1; // as waitpid reports it
};

// Replaces the calling (child) process with the program under test, with a
// default SIGPIPE disposition whatever the test runner had.
[[noreturn]] void execProgram(const std::vector<std::string>& args);

// Runs the program with `args`, stdin on /dev/null and stdout and stderr
// captured. `prepare` runs in the child just before exec, to reroute its
// streams or change its environment or working directory.
ChildResult runProgram(const std::vector<std::string>& args = {},
                       const std::function<void()>& prepare = {});

// "exited with status N" or "killed by signal N", for failure messages.
std::string describeStatus(int status);

// Success when `status` (as from waitpid) is a normal exit with status 0.
::testing::AssertionResult exitedWithZero(int status);

std::string readFile(const std::string& path);

#endif
