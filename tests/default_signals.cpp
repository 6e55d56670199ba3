// Runs a command with every signal's action its default and none blocked,
// or, with no command, says "ready" on standard output and waits so for
// good: a plain process, to see what a signal's default action does on
// this host, and the program started as one, whatever the test runner
// inherited (a shell's background job ignores SIGINT and SIGQUIT).
// Usage: default-signals [COMMAND [ARGUMENT...]]
#include <csignal>

#include <unistd.h>

int main(int argc, char* argv[]) {
    // The kernel refuses SIGKILL and SIGSTOP, and the C library its own
    // signals; those keep their default action anyway.
    for (int signal = 1; signal < NSIG; ++signal) {
        std::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (argc > 1) {
        execv(argv[1], &argv[1]);
        return 127;
    }
    if (write(STDOUT_FILENO, "ready\n", 6) != 6) {
        return 1;
    }
    for (;;) {
        pause();
    }
}
