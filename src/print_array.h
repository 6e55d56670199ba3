#ifndef SELECTION_SORT_PRINT_ARRAY_H
#define SELECTION_SORT_PRINT_ARRAY_H

#include <cstdint>

// Writes values[0..count) to standard output as one flushed line:
// the first value bare, each later one after " , " in a two-column field.
// A count below 1 writes nothing and reads nothing.
void printArray(const std::int32_t* values, std::int32_t count);

#endif
