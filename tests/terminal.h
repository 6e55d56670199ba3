#ifndef SELECTION_SORT_TESTS_TERMINAL_H
#define SELECTION_SORT_TESTS_TERMINAL_H

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

#include <gtest/gtest.h>

#include "deadline.h"

// A pseudo-terminal. The test keeps both ends open, so that the settings can
// still be read after the program has gone.
class PseudoTerminal {
  public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Whether the host has no pseudo-terminals at all (a container without
    // /dev/ptmx), as opposed to a failure with one.
    bool unavailable() const { return noPseudoTerminals; }
    // Why the terminal could not be opened; empty when it was.
    const std::string& error() const { return failure; }
    int master() const { return masterFd; }
    int slave() const { return slaveFd; }
    const std::string& slaveName() const { return name; }

    // Keys typed at the terminal; fails the test if they cannot all be
    // typed within `patience`.
    void type(const std::string& keys) const;
    // Adds what the terminal shows to `screen` until `done` holds; false if
    // it still does not after `patience`.
    bool readScreenUntil(std::string& screen,
                         const std::function<bool(const std::string&)>& done) const;
    // The same, until the screen ends with `text`.
    bool readScreenUntilEnd(std::string& screen, const std::string& text) const;
    // What the terminal shows now, without waiting for more.
    std::string readScreenNow() const;
    // The settings the terminal was opened with.
    const termios& initialSettings() const { return initial; }
    // Closes the master side, as a terminal emulator that quits does: the
    // terminal hangs up. Nothing can be typed or read after it.
    void hangUp();
    // Changes the settings from outside the program's session, as another
    // process (a shell, stty) would.
    void changeSettings(const termios& settings) const;
    // Whether the settings are exactly `expected`.
    ::testing::AssertionResult hasSettings(const termios& expected) const;
    ::testing::AssertionResult hasInitialSettings() const { return hasSettings(initial); }
    // Typed input still waiting to be read, as a shell that reads the
    // terminal next would get it. Consumes it, and leaves the settings as it
    // found them.
    std::string takeInput() const;
    // Whether typed input is still waiting to be read; consumes it too.
    bool inputLeftOver() const { return !takeInput().empty(); }
    // Whether a shell that read the terminal now, with no input waiting,
    // would get end of input rather than wait for a key.
    bool readerGetsEndOfInput() const;

    // Types `keys` until all of them went in or `deadline` passed; returns
    // how much went in. The master does not block, so that a full input
    // queue cannot hang a test.
    std::size_t typeUntil(const std::string& keys, Clock::time_point deadline) const;

  private:
    int masterFd = -1;
    int slaveFd = -1;
    std::string name;
    std::string failure;
    bool noPseudoTerminals = false;
    termios initial{};
};

// Types at a terminal from a thread of its own: `chunks` one after the
// other, `gap` apart (the k-th due k gaps after the first), as a paste
// arrives over a network, while the test reads the screen. Gives up after
// `patience`.
class Typist {
  public:
    Typist(const PseudoTerminal& terminal, std::vector<std::string> chunks,
           std::chrono::microseconds gap);
    ~Typist();
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    // Waits until it has stopped typing; whether everything went in.
    bool finished();
    // Whether it is still typing, without waiting.
    bool typing() const { return busy; }

  private:
    bool allTyped = false; // before the thread, which sets it
    std::atomic<bool> busy{true};
    std::thread thread;
};

// Adds what `fd` offers to `text` until `done` holds, the other end is
// closed, or `deadline` passes. Returns whether `done` holds.
bool readUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& done,
               Clock::time_point deadline);

// What a terminal shows for `text`: it turns each newline into CR LF.
std::string onScreen(const std::string& text);

#endif
