// The entry point. Windows starts console programs at wmain, with wide
// arguments; everywhere else it is main. The arguments are not used.
#include "selection_sort.h"

#if defined(_WIN32)

int wmain(int /*argc*/, wchar_t* /*argv*/[]) { return selectionSortMain(); }

#else

#include <csignal>

int main(int /*argc*/, char* /*argv*/[]) {
    // With SIGPIPE (reader gone) and SIGXFSZ (file-size limit) ignored, such
    // a write fails with EPIPE or EFBIG like any other output error: quietly,
    // and the exit status stays 0.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return selectionSortMain();
}

#endif
