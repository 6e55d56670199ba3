#ifndef SELECTION_SORT_PAUSE_TERMINAL_H
#define SELECTION_SORT_PAUSE_TERMINAL_H

#include <cstddef>
#include <string_view>

#include <sys/types.h>

// The terminal on standard input while the pause waits: its settings, the
// pause's own mode, and the marking of pastes. The fault handler hands it
// back, so part of its state is shared with a signal handler; the contract
// is in pause_terminal_posix.cpp.

// Writes all of `text` to the terminal on standard output, waiting for it
// where output is suspended, also where the terminal's open file is
// non-blocking; false if the terminal fails (EIO after a hang-up). Every
// byte the pause writes goes through it. Async-signal-safe.
bool writeToTerminal(std::string_view text);

// What is typed at the terminal, read through an open file of its own that
// never blocks: a read after the wait saw input may find none, where
// another reader (a second copy on the same terminal) took it first.
class TypedInput {
  public:
    TypedInput();
    ~TypedInput();
    TypedInput(const TypedInput&) = delete;
    TypedInput& operator=(const TypedInput&) = delete;

    // Whether the terminal could be opened.
    bool isOpen() const { return fd >= 0; }
    // Up to `size` bytes; 0 if there are none now, -1 if none will ever come
    // (a hang-up, an end of input, a failure).
    ssize_t read(char* buffer, std::size_t size) const;

  private:
    int fd = -1;
};

// Whether the process is in the foreground process group of the terminal on
// standard input. Async-signal-safe.
bool inForeground();

// Scripts, pipes, CI and background jobs have nobody to press a key.
bool someoneCanAnswer();

// Whether to ask the terminal to mark pastes: it understands escape
// sequences, and the prompt goes to the terminal that is read. Call only
// when someone can answer.
bool shouldMarkPastes();

// Keeps the settings found now, to be handed back at the end; false if they
// cannot be read. Not while the pause mode is in effect.
bool saveSettings();

// Switches the terminal to the pause mode, keeping what was typed before
// for the wait to read; false, with the saved settings back, if the
// terminal will not take the whole mode.
bool enterPauseMode();

// Continued in the foreground: if the terminal no longer holds the pause
// mode (the program handed it back for a stop; a shell put the job's own
// settings back at fg, as bash, zsh and tcsh do; the user ran stty), the
// settings found are the ones to hand back at the end, and the pause mode
// is taken again, keeping what has been typed. False if the terminal will
// not take it.
bool retakePauseMode();

// Asks the terminal to mark pastes until the hand-back.
void startMarkingPastes();

// Hands the terminal back: the saved settings, if it still holds the pause
// mode, and the marking of pastes off, if the program turned it on.
// Async-signal-safe: the fault handler runs it, and never returns to a
// hand-back it interrupted. The caller holds SIGTTOU blocked, as POSIX then
// lets a background process set the mode and write.
void handBack();

// The same for the fault handler, which ends the process at once after it:
// where output is suspended, paste marking is left on rather than waited
// for, as after SIGKILL.
void handBackAtOnce();

#endif
