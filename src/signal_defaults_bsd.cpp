#include "signal_defaults.h"

#include <csignal>

// The BSDs and macOS also ignore SIGINFO (the status request that Ctrl-T
// sends) and SIGIO by default.
bool ignoredByDefault(int signal) {
    return signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH || signal == SIGINFO ||
           signal == SIGIO;
}
