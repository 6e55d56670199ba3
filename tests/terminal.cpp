#include "terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal() {
    masterFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd < 0 || grantpt(masterFd) != 0 || unlockpt(masterFd) != 0) {
        failure = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return;
    }
    const char* path = ptsname(masterFd);
    if (path == nullptr) {
        failure = std::string("ptsname: ") + std::strerror(errno);
        return;
    }
    name = path;
    slaveFd = open(path, O_RDWR | O_NOCTTY);
    if (slaveFd < 0 || tcgetattr(slaveFd, &initial) != 0) {
        failure = name + ": " + std::strerror(errno);
    }
}

PseudoTerminal::~PseudoTerminal() {
    for (const int fd : {masterFd, slaveFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void PseudoTerminal::type(const std::string& keys) const {
    ASSERT_EQ(write(masterFd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

bool PseudoTerminal::readScreenUntilEnd(std::string& screen, const std::string& text) const {
    return readUntil(
        masterFd, screen,
        [&text](const std::string& s) {
            return s.size() >= text.size() &&
                   s.compare(s.size() - text.size(), text.size(), text) == 0;
        },
        std::chrono::steady_clock::now() + patience);
}

std::string PseudoTerminal::readScreenNow() const {
    std::string screen;
    readUntil(
        masterFd, screen,
        [this](const std::string&) {
            pollfd ready{masterFd, POLLIN, 0};
            return poll(&ready, 1, 0) <= 0;
        },
        std::chrono::steady_clock::now() + patience);
    return screen;
}

::testing::AssertionResult PseudoTerminal::hasInitialSettings() const {
    termios now{};
    if (tcgetattr(slaveFd, &now) != 0) {
        return ::testing::AssertionFailure() << "tcgetattr: " << std::strerror(errno);
    }
    if (now.c_iflag != initial.c_iflag || now.c_oflag != initial.c_oflag ||
        now.c_cflag != initial.c_cflag || now.c_lflag != initial.c_lflag ||
        std::memcmp(now.c_cc, initial.c_cc, sizeof now.c_cc) != 0 ||
        cfgetispeed(&now) != cfgetispeed(&initial) || cfgetospeed(&now) != cfgetospeed(&initial)) {
        return ::testing::AssertionFailure()
               << std::hex << "settings changed: lflag " << initial.c_lflag << " -> " << now.c_lflag
               << ", iflag " << initial.c_iflag << " -> " << now.c_iflag;
    }
    return ::testing::AssertionSuccess();
}

bool PseudoTerminal::inputLeftOver() const {
    termios peek = initial;
    peek.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 0;
    tcsetattr(slaveFd, TCSANOW, &peek);
    char buffer[64];
    const bool leftOver = read(slaveFd, buffer, sizeof buffer) > 0;
    tcsetattr(slaveFd, TCSANOW, &initial);
    return leftOver;
}

bool readUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& done,
               std::chrono::steady_clock::time_point deadline) {
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return done(text);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::string onScreen(const std::string& text) {
    std::string screen;
    for (const char c : text) {
        if (c == '\n') {
            screen += '\r';
        }
        screen += c;
    }
    return screen;
}
