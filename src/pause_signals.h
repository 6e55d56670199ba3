#ifndef SELECTION_SORT_PAUSE_SIGNALS_H
#define SELECTION_SORT_PAUSE_SIGNALS_H

#include <chrono>
#include <csignal>

// What ended one wait.
struct Wakeup {
    bool readable = false;     // the descriptor waited on can be read
    bool endRequested = false; // a signal whose default action would end the process
    bool continued = false;    // SIGCONT
    bool stopPending = false;  // a stop signal, when the wait answers stops
    bool failed = false;       // the descriptor cannot be waited on
};

// The signals from the start of the wait to the exit. A signal that would
// end the process, and SIGCONT, are caught, but let in only inside `wait`,
// so that no other call of the program is ever broken off by one. A stop
// signal stays blocked, and pending, until `letStopIn`. A fault is never
// blocked: it hands the terminal back, then takes its default action.
class WaitSignals {
  public:
    WaitSignals();
    ~WaitSignals();
    WaitSignals(const WaitSignals&) = delete;
    WaitSignals& operator=(const WaitSignals&) = delete;

    // Waits at most `timeout` for `fd` to turn readable or a caught signal;
    // also for a stop signal, if `answerStops`. Says all that it found.
    Wakeup wait(int fd, std::chrono::milliseconds timeout, bool answerStops) const;

    // Lets a pending stop signal take its default action, and returns once
    // the process has been continued, or at once if there is none. Call
    // after the hand-back.
    void letStopIn() const;

  private:
    bool leftToTheWait(int signal) const;
    void letIn(const sigset_t& pending) const;
    void install(int signal) const;
    bool stopAmong(const sigset_t& pending) const;

    sigset_t original{}; // the program's own mask
    sigset_t waiting{};  // inside `wait`: the stop signals blocked, SIGCONT not
    sigset_t blocked{};  // everywhere else: also the signals caught to end or continue
    sigset_t handled{};  // every signal with a handler of the wait's
    sigset_t watched{};  // the stop signals the wait answers
    bool anyWatched = false;
    int watch = -1; // readable while a watched signal is pending; or -1
};

#endif
