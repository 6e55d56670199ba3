/* Prints the median number of minor page faults of a program over a number
 * of runs, each started with posix_spawn (no copy-on-write faults of a
 * forked parent) with stdin and stdout on /dev/null.
 * Usage: minor_faults RUNS PROGRAM */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

static int byValue(const void* a, const void* b) {
    const long x = *(const long*)a;
    const long y = *(const long*)b;
    return (x > y) - (x < y);
}

int main(int argc, char* argv[]) {
    if (argc != 3 || atoi(argv[1]) < 1) {
        fprintf(stderr, "usage: %s RUNS PROGRAM\n", argv[0]);
        return 2;
    }
    const int runs = atoi(argv[1]);
    long* faults = calloc((size_t)runs, sizeof *faults);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* childArgv[] = {argv[2], NULL};
    char* childEnv[] = {NULL};
    struct rusage before;
    getrusage(RUSAGE_CHILDREN, &before);
    for (int k = 0; k < runs; ++k) {
        pid_t pid;
        int status;
        if (faults == NULL ||
            posix_spawn(&pid, argv[2], &actions, NULL, childArgv, childEnv) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "%s did not run cleanly\n", argv[2]);
            return 1;
        }
        struct rusage after;
        getrusage(RUSAGE_CHILDREN, &after);
        faults[k] = after.ru_minflt - before.ru_minflt;
        before = after;
    }
    qsort(faults, (size_t)runs, sizeof *faults, byValue);
    printf("%ld\n", faults[runs / 2]);
    free(faults);
    return 0;
}
