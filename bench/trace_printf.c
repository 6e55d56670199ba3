/* The same trace through C stdio: the reference for what the work should
 * cost once the process is running. */
#include <stdio.h>

static void printRow(const int* values, int count) {
    printf("%d", values[0]);
    for (int p = 1; p < count; ++p) {
        printf(" , %2d", values[p]);
    }
    putchar('\n');
    fflush(stdout);
}

int main(void) {
    int data[9] = {5, 11, 7, 8, 3, 1, 7, 5, 2};
    int swapCount = 0;

    fputs("( 0)\xAD\xEC\xA9\x6C:", stdout);
    printRow(data, 9);
    for (int i = 0; i < 9; ++i) {
        int minIndex = i;
        for (int j = i + 1; j < 9; ++j) {
            if (data[j] < data[minIndex]) {
                minIndex = j;
            }
        }
        if (minIndex != i) {
            int temp = data[i];
            data[i] = data[minIndex];
            data[minIndex] = temp;
            ++swapCount;
            printf("(%2d) ==> ", swapCount);
            printRow(data, 9);
        }
    }
    putchar('\n');
    fflush(stdout);
    printf("Total Swap : %d\n", swapCount);
    fflush(stdout);
    return 0;
}
