// The terminal during the pause. This file owns the state that the fault
// handler shares with the main flow, through handBackAtOnce:
//   saved, pauseMode    the settings to hand back and the pause's own.
//                       Written by the main flow only while
//                       pauseModeInEffect is 0; read by the hand-back only
//                       while it is 1.
//   pauseModeInEffect   set by enterPauseMode and retakePauseMode once both
//                       are written and before the terminal is set, so
//                       that a fault at any point after finds the mode it
//                       must undo; cleared by the hand-back, by
//                       retakePauseMode before it writes them, and when the
//                       terminal will not take the mode.
//   pasteMarksOn        set by startMarkingPastes before it writes, cleared
//                       by the hand-back.
// Every other function here runs in the main flow only.
#include "pause_terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

termios saved{};
termios pauseMode{};
volatile std::sig_atomic_t pauseModeInEffect = 0;
volatile std::sig_atomic_t pasteMarksOn = 0;

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Whether a write to the terminal would go out without waiting: a terminal
// whose output is suspended polls as not writable. Async-signal-safe.
bool outputFlows() {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & POLLOUT) != 0;
}

// Bracketed paste mode (xterm's private mode 2004) off, if this program
// turned it on; unless `mayWait`, only if that needs no wait for output.
// Async-signal-safe.
void stopMarkingPastes(bool mayWait) {
    static constexpr std::string_view off = "\x1b[?2004l";
    if (pasteMarksOn != 0 && (mayWait || outputFlows())) {
        writeToTerminal(off);
    }
    pasteMarksOn = 0;
}

bool openForReading(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_RDWR);
}

} // namespace

// A write blocks while output is suspended (Ctrl-S, a stalled connection),
// and no signal that is answered breaks it off: they are let in only while
// the wait waits. A stop and a continue may cut it short, though. Where the
// terminal's open file is non-blocking (O_NONBLOCK, which another program
// may have left on the terminal it shares), poll waits for room instead.
bool writeToTerminal(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        pollfd output{STDOUT_FILENO, POLLOUT, 0};
        if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || poll(&output, 1, -1) < 0) {
            return false;
        }
    }
    return true;
}

// The terminal on standard input is the controlling one (inForeground, in
// someoneCanAnswer), so /dev/tty opens it anew, non-blocking without
// changing what another process reads.
TypedInput::TypedInput() : fd(open("/dev/tty", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}

TypedInput::~TypedInput() {
    if (fd >= 0) {
        close(fd);
    }
}

ssize_t TypedInput::read(char* buffer, std::size_t size) const {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    return n > 0 ? n : -1;
}

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// A background job would also be stopped by SIGTTOU for changing the mode.
// A terminal that cannot be read (0>/dev/tty) gives no key. (One that
// cannot be written, 1</dev/tty, shows no prompt: that write fails, and
// ends the wait.)
bool someoneCanAnswer() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 &&
           openForReading(STDIN_FILENO) && inForeground();
}

// A dumb terminal (TERM=dumb, an editor's shell buffer) would show the
// escape sequences. Output on another terminal than input (>/dev/pts/5)
// would turn marking on where nothing is read, and off where a shell may
// keep its own. A process has one controlling terminal, and tcgetpgrp fails
// (ENOTTY) on any other: output that has this process in its foreground, as
// input has, is on the same terminal, however it was opened (/dev/tty too).
bool shouldMarkPastes() {
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0 &&
           tcgetpgrp(STDOUT_FILENO) == getpgrp();
}

bool saveSettings() { return tcgetattr(STDIN_FILENO, &saved) == 0; }

namespace {

// Non-canonical, no echo, no signal characters, no extended characters and
// no XON/XOFF flow control: every key arrives, ^C, ^\, ^Z, ^V, ^O, ^S and
// ^Q included. Of the input translations only IGNCR goes, as it drops
// Enter's CR; ICRNL, INLCR and ISTRIP change a byte but never drop one, and
// stay, so that a shell that reads the terminal after a SIGKILL or SIGSTOP
// here (dash, which has no line editor) still ends a line at Enter. VMIN is
// 1, not 0: such a shell would otherwise read end of input and exit.
termios pauseModeFrom(const termios& settings) {
    termios mode = settings;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IGNCR);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

// Sets the pause mode made from the saved settings, at once (TCSANOW): what
// has been typed stays, for the wait to read, and to discard as typeahead
// or take as the key. The mode is published before the terminal takes it:
// the hand-back restores only a terminal that holds this mode, so it is
// harmless while the terminal still holds other settings, and it is never
// missing once the terminal holds the mode. The fault handler may read pauseMode as
// soon as the flag is set. tcsetattr succeeds when any part of a change
// took effect, so the mode is read back; a terminal that will not take all
// of it would leave a prompt that needs Enter.
bool setPauseMode() {
    pauseMode = pauseModeFrom(saved);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pauseModeInEffect = 1;
    termios now{};
    if (tcsetattr(STDIN_FILENO, TCSANOW, &pauseMode) != 0 || tcgetattr(STDIN_FILENO, &now) != 0 ||
        !sameSettings(now, pauseMode)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        pauseModeInEffect = 0;
        return false;
    }
    return true;
}

} // namespace

bool enterPauseMode() { return setPauseMode(); }

// The flag goes down while the saved settings change, so that a fault
// meanwhile finds no mode to undo: the terminal holds other settings then,
// which are the ones to leave. Where it still holds the pause mode, the
// flag stays up, for a fault at any moment to find. Out of canonical mode,
// a line that the shell's mode held back unfinished can be read too.
bool retakePauseMode() {
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) != 0) {
        return false;
    }
    if (pauseModeInEffect != 0 && sameSettings(now, pauseMode)) {
        return true;
    }
    pauseModeInEffect = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!sameSettings(now, pauseMode)) {
        saved = now;
    }
    return setPauseMode();
}

void startMarkingPastes() {
    static constexpr std::string_view on = "\x1b[?2004h";
    pasteMarksOn = 1;
    writeToTerminal(on);
}

namespace {

// The saved settings go back only while the terminal still holds the pause
// mode: a shell that restored its own mode, or a user's stty, wins. In the
// foreground, whatever was typed and not read is discarded after them
// (TCIFLUSH), from the line discipline and from the pseudo-terminal's
// buffer behind it alike. TCSAFLUSH would empty only the line discipline's
// queue, and what waits behind a full one (a paste) would then come in in
// the shell's mode, and be echoed; set at once (TCSANOW), nothing that
// waits finds room before the flush. In the background that input is the
// shell's.
//
// Paste marking goes off whoever has the terminal now. A shell that took it
// over while the program was stopped (SIGSTOP, which cannot be seen) may
// be at its prompt, and its line editor's mode does not tell whether it
// handles marked pastes: readline and zle do, and turn marking on again at
// their next prompt; mksh's, yash's and busybox ash's do not, and marking
// left on would break every paste there until a reset.
void handBackTheTerminal(bool mayWait) {
    const bool foreground = inForeground();
    termios now{};
    const bool stillPauseMode = pauseModeInEffect != 0 && tcgetattr(STDIN_FILENO, &now) == 0 &&
                                sameSettings(now, pauseMode);
    // First, while nothing typed is echoed yet, so that no echo lands
    // between the prompt's line and this.
    stopMarkingPastes(mayWait);
    if (stillPauseMode) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    pauseModeInEffect = 0;
    if (foreground) {
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
}

} // namespace

void handBack() { handBackTheTerminal(true); }

void handBackAtOnce() { handBackTheTerminal(false); }
