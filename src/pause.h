#ifndef SELECTION_SORT_PAUSE_H
#define SELECTION_SORT_PAUSE_H

// Hands "pause" to the host: the command processor where there is one,
// otherwise a built-in stand-in that waits for a key only when a person is
// at the terminal. The last thing a program does: the stand-in leaves the
// signals it answers blocked, and its handlers in place, so that a signal
// sent once the wait has ended neither stops a program that is only exiting
// nor changes its status.
void pauseConsole();

#endif
