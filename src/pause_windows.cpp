#include "pause.h"

#include <csignal>
#include <cstdlib>

void pauseConsole() {
    // Ctrl-C and Ctrl-Break at the prompt go to every process on the console,
    // and their default action would end this one with STATUS_CONTROL_C_EXIT.
    // Ignored here for the call, as POSIX system() ignores SIGINT in its
    // caller, they end only the command processor's pause.
    const auto previousInterrupt = std::signal(SIGINT, SIG_IGN);
    const auto previousBreak = std::signal(SIGBREAK, SIG_IGN);
    static_cast<void>(std::system("pause"));
    std::signal(SIGBREAK, previousBreak);
    std::signal(SIGINT, previousInterrupt);
}
