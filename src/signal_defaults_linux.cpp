#include "signal_defaults.h"

#include <csignal>

// Linux's: SIGIO (SIGPOLL), SIGPWR and SIGSTKFLT end the process, as every
// signal not named here does. A host that is neither Linux nor a BSD takes
// this list too: POSIX's SIGCHLD and SIGURG, and SIGWINCH, which every
// such host ignores by default as well.
bool ignoredByDefault(int signal) {
    return signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH;
}
