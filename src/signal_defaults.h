#ifndef SELECTION_SORT_SIGNAL_DEFAULTS_H
#define SELECTION_SORT_SIGNAL_DEFAULTS_H

// Whether the default action of `signal` on this host is to ignore it, so
// that it changes nothing while the pause waits. Which signals those are
// differs between hosts.
bool ignoredByDefault(int signal);

#endif
