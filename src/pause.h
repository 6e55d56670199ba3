#ifndef SELECTION_SORT_PAUSE_H
#define SELECTION_SORT_PAUSE_H

// Hands "pause" to the host: the command processor where there is one,
// otherwise a built-in stand-in that waits for a key only when a person is
// at the terminal.
void pauseConsole();

#endif
