/*
 * Drives a pseudo-terminal for tests: the master descriptor plays the keyboard and screen, and the
 * slave one stays open to inspect settings and pending input. Construction opens both, saves the
 * initial settings and makes the master non-blocking, so writes and screen reads are loops of poll
 * and retry bounded by a deadline. Screen reads go through readUntil, which grows the caller's
 * string until a predicate accepts it. Typist runs typeUntil on its own thread, so a test can read
 * the screen meanwhile.
 */
#include "terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal() {
    // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
    masterFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd < 0) {
        noPseudoTerminals = errno == ENOENT || errno == ENODEV || errno == ENXIO;
        failure = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return;
    }
    // The slave can be opened only once it is granted and unlocked, so these calls come before
    // ptsname and open.
    if (grantpt(masterFd) != 0 || unlockpt(masterFd) != 0) {
        failure = std::string("grantpt: ") + std::strerror(errno);
        return;
    }
    const char* path = ptsname(masterFd);
    if (path == nullptr) {
        failure = std::string("ptsname: ") + std::strerror(errno);
        return;
    }
    name = path;
    slaveFd = open(path, O_RDWR | O_NOCTTY);
    // The settings are saved in `initial` right after opening, before anything can change them;
    // hasInitialSettings compares with this copy.
    if (slaveFd < 0 || tcgetattr(slaveFd, &initial) != 0 ||
        fcntl(masterFd, F_SETFL, fcntl(masterFd, F_GETFL) | O_NONBLOCK) != 0) {
        failure = name + ": " + std::strerror(errno);
    }
}

PseudoTerminal::~PseudoTerminal() {
    // Descriptors still at -1, after a failed construction or hangUp, are skipped.
    for (const int fd : {masterFd, slaveFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::size_t PseudoTerminal::typeUntil(const std::string& keys, Clock::time_point deadline) const {
    std::size_t done = 0;
    while (done < keys.size()) {
        // A write may take part of the keys: if 6 of 10 bytes go in, `done` becomes 6 and the next
        // round offers the last 4.
        const ssize_t n = write(masterFd, keys.data() + done, keys.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
        // A full queue or an interrupted write lands here and waits for room, but no longer than
        // the time left.
        const int left = millisecondsUntil(deadline);
        pollfd room{masterFd, POLLOUT, 0};
        if (left == 0 || poll(&room, 1, left) < 0) {
            break;
        }
    }
    return done;
}

void PseudoTerminal::type(const std::string& keys) const {
    // A fatal assertion returns from this function alone, so a caller that must stop too wraps the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(typeUntil(keys, Clock::now() + patience), keys.size())
        << "the terminal took no more input";
}

bool PseudoTerminal::readScreenUntil(std::string& screen,
                                     const std::function<bool(const std::string&)>& done) const {
    return readUntil(masterFd, screen, done, Clock::now() + patience);
}

bool PseudoTerminal::readScreenUntilEnd(std::string& screen, const std::string& text) const {
    return readScreenUntil(screen, [&text](const std::string& s) {
        // The size check comes first because the unsigned subtraction would wrap on a screen
        // shorter than `text`. For "xab" and "ab" the comparison starts at offset 1.
        return s.size() >= text.size() && s.compare(s.size() - text.size(), text.size(), text) == 0;
    });
}

std::string PseudoTerminal::readScreenNow() const {
    std::string screen;
    // The predicate ignores the text and asks whether nothing is readable at this instant, so
    // readUntil keeps fetching chunks until the master runs dry. After hangUp, poll skips the
    // negative descriptor and returns 0, which gives an empty screen.
    readScreenUntil(screen, [this](const std::string&) {
        pollfd ready{masterFd, POLLIN, 0};
        return poll(&ready, 1, 0) <= 0;
    });
    return screen;
}

void PseudoTerminal::hangUp() {
    close(masterFd);
    // The -1 also stops the destructor from closing a descriptor number that may have been reused.
    masterFd = -1;
}

void PseudoTerminal::changeSettings(const termios& settings) const {
    ASSERT_EQ(tcsetattr(slaveFd, TCSANOW, &settings), 0) << std::strerror(errno);
}

::testing::AssertionResult PseudoTerminal::hasSettings(const termios& expected) const {
    termios now{};
    if (tcgetattr(slaveFd, &now) != 0) {
        return ::testing::AssertionFailure() << "tcgetattr: " << std::strerror(errno);
    }
    // Fields are compared one by one, since the whole struct may hold padding. The message shows
    // just three of them, so equal pairs there mean that another field differs.
    if (now.c_iflag != expected.c_iflag || now.c_oflag != expected.c_oflag ||
        now.c_cflag != expected.c_cflag || now.c_lflag != expected.c_lflag ||
        std::memcmp(now.c_cc, expected.c_cc, sizeof now.c_cc) != 0 ||
        cfgetispeed(&now) != cfgetispeed(&expected) ||
        cfgetospeed(&now) != cfgetospeed(&expected)) {
        return ::testing::AssertionFailure()
               << std::hex << "settings differ: lflag " << expected.c_lflag << " -> " << now.c_lflag
               << ", iflag " << expected.c_iflag << " -> " << now.c_iflag << ", intr "
               << +expected.c_cc[VINTR] << " -> " << +now.c_cc[VINTR];
    }
    return ::testing::AssertionSuccess();
}

// Out of canonical mode, what a line discipline holds of an unfinished line
// can be read too.
// Non-blocking too: a reader blocked in read on the same terminal (a
// program that hangs) holds the line discipline's read lock, and a read
// that may block would wait for it for good.
std::string PseudoTerminal::takeInput() const {
    termios found{};
    tcgetattr(slaveFd, &found);
    termios peek = found;
    peek.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both at zero a read returns at once when nothing is queued, which ends the loop below.
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 0;
    // TCSANOW switches without discarding queued input, which TCSAFLUSH would drop.
    tcsetattr(slaveFd, TCSANOW, &peek);
    const int flags = fcntl(slaveFd, F_GETFL);
    fcntl(slaveFd, F_SETFL, flags | O_NONBLOCK);
    std::string input;
    char buffer[4096];
    for (ssize_t n = read(slaveFd, buffer, sizeof buffer); n > 0;
         n = read(slaveFd, buffer, sizeof buffer)) {
        input.append(buffer, static_cast<std::size_t>(n));
    }
    fcntl(slaveFd, F_SETFL, flags);
    tcsetattr(slaveFd, TCSANOW, &found);
    return input;
}

// The thread uses `terminal` by reference, so the terminal must outlive this object; the
// destructor joins before that reference can dangle.
Typist::Typist(const PseudoTerminal& terminal, std::vector<std::string> chunks,
               std::chrono::microseconds gap)
    : thread([this, &terminal, chunks = std::move(chunks), gap] {
          // Each chunk is due `gap` after the one before it was due, not
          // after it went in: on a busy machine a sleep overruns, and
          // overruns that added up would stretch a paste past the
          // program's limits. A thread that runs late catches up instead.
          const Clock::time_point started = Clock::now();
          const Clock::time_point deadline = started + patience;
          for (std::size_t k = 0; k < chunks.size(); ++k) {
              // With a gap of 500 µs, chunk 3 is due 1500 µs after the start, however late chunk 2
              // was.
              std::this_thread::sleep_until(started + gap * static_cast<long>(k));
              if (terminal.typeUntil(chunks[k], deadline) != chunks[k].size()) {
                  busy = false;
                  return;
              }
          }
          allTyped = true;
          busy = false;
      }) {}

Typist::~Typist() { finished(); }

bool Typist::finished() {
    // The check lets the destructor follow an earlier call, as a second join would throw. Reading
    // the plain `allTyped` is sound because join orders it after the thread's write.
    if (thread.joinable()) {
        thread.join();
    }
    return allTyped;
}

bool PseudoTerminal::readerGetsEndOfInput() const {
    const int flags = fcntl(slaveFd, F_GETFL);
    fcntl(slaveFd, F_SETFL, flags | O_NONBLOCK);
    char byte = 0;
    // A read that would have to wait fails with EAGAIN instead of returning 0. A waiting byte is
    // consumed and gives false.
    const bool endOfInput = read(slaveFd, &byte, 1) == 0;
    fcntl(slaveFd, F_SETFL, flags);
    return endOfInput;
}

bool readUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& done,
               Clock::time_point deadline) {
    while (!done(text)) {
        const int left = millisecondsUntil(deadline);
        if (left == 0) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where `done` and the deadline are
        // checked afresh.
        if (poll(&ready, 1, left) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // No more can come after end of file or an error, so the text so far decides.
            return done(text);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::string onScreen(const std::string& text) {
    std::string screen;
    // "a\nb" becomes "a\r\nb"; a CR already in the text stays, so "\r\n" becomes "\r\r\n".
    for (const char c : text) {
        if (c == '\n') {
            screen += '\r';
        }
        screen += c;
    }
    return screen;
}
