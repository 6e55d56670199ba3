#include "signal_watch.h"

// POSIX offers no descriptor for a pending signal: the caller looks with
// sigpending between short waits instead.
int watchPendingSignals(const sigset_t& /*signals*/) { return -1; }
