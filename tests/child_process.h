#ifndef SELECTION_SORT_TESTS_CHILD_PROCESS_H
#define SELECTION_SORT_TESTS_CHILD_PROCESS_H

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "deadline.h"

// The environment a program starts with: exactly the entries given (none
// for an empty list), or the test runner's own when there is no list.
using Environment = std::optional<std::vector<std::string>>;

// What a run of the program under test left behind.
struct ChildResult {
    std::string out;
    std::string err;
    int status = -1; // as waitpid reports it
};

// Replaces the calling (child) process with `command` (a path and its
// arguments), with a default SIGPIPE disposition whatever the test runner
// had.
[[noreturn]] void execCommand(const std::vector<std::string>& command,
                              const Environment& environment);

// Runs the program with `args`, stdin on /dev/null and stdout and stderr
// captured. `redirect` runs in the child just before exec, to reroute its
// streams or set its limits. A run that outlives `patience` is killed and
// fails the test.
ChildResult runProgram(const std::vector<std::string>& args = {},
                       const std::function<void()>& redirect = {},
                       const Environment& environment = std::nullopt);

// Waits for `pid` to end and returns its status; after `patience` it is
// killed and the test fails.
int waitForExit(pid_t pid);

// "exited with status N" or "killed by signal N", for failure messages.
std::string describeStatus(int status);

// Success when `status` (as from waitpid) is a normal exit with status 0.
::testing::AssertionResult exitedWithZero(int status);

std::string readFile(const std::string& path);

#endif
