#ifndef SELECTION_SORT_TESTS_TERMINAL_H
#define SELECTION_SORT_TESTS_TERMINAL_H

#include <chrono>
#include <functional>
#include <string>

#include <termios.h>

#include "child_process.h"

// A pseudo-terminal. The test keeps both ends open, so that the settings can
// still be read after the program has gone.
class PseudoTerminal {
  public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Why the terminal could not be opened; empty when it was.
    const std::string& error() const { return failure; }
    int master() const { return masterFd; }
    int slave() const { return slaveFd; }
    const std::string& slaveName() const { return name; }

    // Keys typed at the terminal.
    void type(const std::string& keys) const;
    // Adds what the terminal shows to `screen` until it ends with `text`;
    // false if it still does not after `patience`.
    bool readScreenUntilEnd(std::string& screen, const std::string& text) const;
    // What the terminal shows now, without waiting for more.
    std::string readScreenNow() const;
    // Whether the settings are exactly those the terminal was opened with.
    ::testing::AssertionResult hasInitialSettings() const;
    // Whether typed input is still waiting to be read (consumes it).
    bool inputLeftOver() const;

  private:
    int masterFd = -1;
    int slaveFd = -1;
    std::string name;
    std::string failure;
    termios initial{};
};

// Adds what `fd` offers to `text` until `done` holds, the other end is
// closed, or `deadline` passes. Returns whether `done` holds.
bool readUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& done,
               std::chrono::steady_clock::time_point deadline);

// What a terminal shows for `text`: it turns each newline into CR LF.
std::string onScreen(const std::string& text);

#endif
