#include "signal_defaults.h"

#include <csignal>

// POSIX's, and Linux's: there SIGIO (SIGPOLL), SIGPWR and SIGSTKFLT end the
// process, as every signal not named here does.
bool ignoredByDefault(int signal) {
    return signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH;
}
