#ifndef SELECTION_SORT_PAUSE_TERMINAL_H
#define SELECTION_SORT_PAUSE_TERMINAL_H

#include <string_view>

// The terminal on standard input while the pause waits: its settings, the
// pause's own mode, and the marking of pastes. The fault handler hands it
// back, so part of its state is shared with a signal handler; the contract
// is in pause_terminal_posix.cpp.

// Writes all of `text` to the terminal on standard output, going on where a
// caught signal broke the write off; false if the terminal fails (EIO after
// a hang-up). Every byte the pause writes goes through it.
// Async-signal-safe.
bool writeToTerminal(std::string_view text);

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

// Switches the terminal to the pause mode, discarding what was typed
// before; false, with the saved settings back, if the terminal will not
// take the whole mode.
bool enterPauseMode();

// Continued in the foreground while the pause mode is in effect: if the
// terminal no longer holds it (a shell put the job's own settings back at
// fg, as bash, zsh and tcsh do), those settings are the ones to hand back,
// and the pause mode is taken again, keeping what has been typed. False if
// the terminal will not take it.
bool retakePauseMode();

// Continued in the foreground after the hand-back: the settings found now
// are the ones to hand back at the end, unless a shell put the pause mode
// back.
void takeSettingsFromShell();

// Asks the terminal to mark pastes until the hand-back.
void startMarkingPastes();

// Hands the terminal back: the saved settings, if it still holds the pause
// mode, and the marking of pastes off, if the program turned it on.
// Async-signal-safe: the fault handler runs it, and never returns to a
// hand-back it interrupted. The caller holds SIGTTOU blocked, as POSIX then
// lets a background process set the mode and write.
void handBack();

#endif
