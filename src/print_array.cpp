/*
 * Streams the values to std::cout, setting the width anew for each later one because output resets
 * it.
 */
#include "print_array.h"

#include <iostream>

void printArray(const std::int32_t* values, std::int32_t count) {
    if (count < 1) {
        return;
    }
    std::cout << values[0];
    for (std::int32_t p = 1; p < count; ++p) {
        std::cout << " , ";
        std::cout.width(2);
        std::cout.fill(' ');
        std::cout << values[p];
    }
    std::cout << std::endl;
}
