#ifndef SELECTION_SORT_SIGNAL_WATCH_H
#define SELECTION_SORT_SIGNAL_WATCH_H

#include <csignal>

// A descriptor that turns readable while one of `signals`, which the caller
// keeps blocked, is pending, without ever taking it; it is below
// FD_SETSIZE, so that pselect can watch it. -1 where the host has no such
// descriptor, or none would be low enough. The caller closes it.
int watchPendingSignals(const sigset_t& signals);

#endif
