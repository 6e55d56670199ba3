#include "signal_watch.h"

#include <sys/signalfd.h>

// A signalfd polls readable while a signal of its set is pending. It is
// never read: reading would take the signal.
int watchPendingSignals(const sigset_t& signals) {
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}
