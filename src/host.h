#ifndef SELECTION_SORT_HOST_H
#define SELECTION_SORT_HOST_H

// Hands "pause" to the host: the command processor where there is one,
// otherwise a built-in stand-in that waits for a key only when a person is
// at a terminal.
void pauseConsole();

#endif
