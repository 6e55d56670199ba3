/*
 * Sorts a fixed list of nine numbers in place by selection, printing it at the start and after
 * each swap. The closing std::endl flushes the total before pauseConsole waits.
 */
#include "selection_sort.h"

#include <cstdint>
#include <iostream>

#include "pause.h"
#include "print_array.h"

int selectionSortMain() {
    std::int32_t data[9] = {5, 11, 7, 8, 3, 1, 7, 5, 2};
    std::int32_t swapCount = 0;

    // The two CJK characters are Big5 and must go out as these exact bytes.
    std::cout << "( 0)\xAD\xEC\xA9\x6C:";
    printArray(data, 9);

    for (std::int32_t i = 0; i < 9; ++i) {
        std::int32_t minIndex = i;
        std::int32_t swapped = 0;
        for (std::int32_t j = i + 1; j < 9; ++j) {
            // Strict, so the first of equal values wins: pass i = 3 finds 5 at indexes 5 and 7 and
            // takes 5.
            if (data[j] < data[minIndex]) {
                minIndex = j;
            }
        }
        if (minIndex != i) {
            const std::int32_t temp = data[i];
            data[i] = data[minIndex];
            data[minIndex] = temp;
            ++swapCount;
            swapped = 1;
        }
        // Passes 7 and 8 swap nothing and print nothing, so the total is 7.
        if (swapped == 1) {
            std::cout << "(";
            std::cout.width(2);
            std::cout.fill(' ');
            std::cout << swapCount << ") ==> ";
            printArray(data, 9);
        }
    }

    std::cout << std::endl;
    std::cout << "Total Swap : " << swapCount << std::endl;

    pauseConsole();
    return 0;
}
