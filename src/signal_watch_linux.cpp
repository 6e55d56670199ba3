#include "signal_watch.h"

#include <sys/select.h>
#include <sys/signalfd.h>
#include <unistd.h>

// A signalfd polls readable while a signal of its set is pending. It is
// never read: reading would take the signal. It takes the lowest free
// descriptor, which is past what an fd_set holds when more than about a
// thousand are open (a build server, an IDE); FD_SET would then write past
// the set. The wait is pselect, which every POSIX host has (ppoll is not in
// macOS), so such a descriptor is not used: the caller then looks with
// sigpending between short waits, as on hosts without signalfd.
int watchPendingSignals(const sigset_t& signals) {
    const int watch = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (watch >= FD_SETSIZE) {
        close(watch);
        return -1;
    }
    return watch;
}
