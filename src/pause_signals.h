#ifndef SELECTION_SORT_PAUSE_SIGNALS_H
#define SELECTION_SORT_PAUSE_SIGNALS_H

#include <chrono>
#include <csignal>

// What a signal asked of the wait.
enum class Signalled {
    nothing,
    end,       // a signal whose default action would end the process
    stop,      // a stop signal is pending
    continued, // SIGCONT came
};

// Whether a pending stop signal ends a wait, or is left pending for later.
enum class Stops { answered, leftPending };

// What ended one wait.
struct Wakeup {
    Signalled signal = Signalled::nothing;
    bool readable = false; // the descriptor waited on can be read
    bool failed = false;   // the descriptor cannot be waited on
};

// The signals for the time of the wait, from construction to destruction.
// A stop signal stays blocked, and pending, until the wait lets it in; a
// signal that would end the process ends the wait instead; a fault hands
// the terminal back, then takes its default action.
class WaitSignals {
  public:
    WaitSignals();
    ~WaitSignals();
    WaitSignals(const WaitSignals&) = delete;
    WaitSignals& operator=(const WaitSignals&) = delete;

    // Waits at most `wait` for `fd` to turn readable or a signal. A signal
    // that comes before it returns is in the wake-up it returns, unless
    // `fd` is readable: then it is in the next one, after the input.
    Wakeup waitOnce(int fd, std::chrono::milliseconds wait, Stops stops) const;

    // Lets a pending stop signal take its default action, and returns once
    // the process has been continued. Call after the hand-back.
    void letStopIn() const;

  private:
    bool leftToTheWait(int signal) const;
    Signalled takeSignal(bool answerStops) const;
    void install(int signal, struct sigaction* keep) const;
    void blockCaught() const;
    void unblockCaught() const;
    bool stopPending() const;

    sigset_t original{}; // the program's own mask, restored at the end
    sigset_t waiting{};  // while waiting: the stop signals blocked, SIGCONT not
    sigset_t blocked{};  // while testing the flags: also every caught signal
    sigset_t caught{};
    sigset_t watched{}; // the stop signals the wait answers
    bool anyWatched = false;
    int watch = -1; // readable while a watched signal is pending; or -1
    struct sigaction previous[NSIG] {};
};

#endif
