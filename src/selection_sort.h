#ifndef SELECTION_SORT_SELECTION_SORT_H
#define SELECTION_SORT_SELECTION_SORT_H

// The whole run: writes the trace of sorting the built-in list, pauses the
// console, and returns the exit status.
int selectionSortMain();

#endif
