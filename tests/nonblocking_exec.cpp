// Runs a command with the open file on its standard input made non-blocking
// (O_NONBLOCK), as another program that shares the terminal may leave it.
// Usage: nonblocking-exec PROGRAM [ARGUMENT...]
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (argc < 2 || flags < 0 || fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) {
        return 2;
    }
    execv(argv[1], &argv[1]);
    return 127;
}
