// The signals of the wait. This file owns the state its handlers share with
// the main flow:
//   flagged.endRequested  a signal asked the wait to end;
//   flagged.continued     SIGCONT came.
// Written only by the handlers, each with the others blocked, which run
// only inside the wait's pselects; reset before any handler is installed;
// read and cleared by the main flow outside pselect, where those signals
// are blocked, as they stay once the wait has ended. A stop has no flag:
// the stop signals are blocked from before the first handler is installed
// to the exit, and one that is sent stays pending in the kernel until the
// wait lets it in, discards it, or exits with it. The fault handler runs
// handBackAtOnce (pause_terminal.h) wherever it lands.
#include "pause_signals.h"

#include <algorithm>
#include <cerrno>

#include <sys/select.h>
#include <unistd.h>

#include "pause_terminal.h"
#include "signal_defaults.h"
#include "signal_watch.h"

namespace {

using std::chrono::milliseconds;

// Where no descriptor tells of a pending stop signal, the wait looks this
// often.
constexpr milliseconds stopCheck{50};

struct Flags {
    volatile std::sig_atomic_t endRequested;
    volatile std::sig_atomic_t continued;
};
Flags flagged{};

// What each signal does while the program waits for the key.
enum class Effect {
    none,      // left alone: it cannot be caught, or is ignored by default
    stops,     // blocked; the wait sees it pending, then lets it in
    continues, // caught: the wait learns that the process was continued
    ends,      // caught: ends the wait, which then exits with status 0
    faults,    // caught: the terminal is handed back, then the default action
};

Effect effectOf(int signal) {
    switch (signal) {
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        return Effect::stops;
    case SIGCONT:
        return Effect::continues;
    // SIGABRT too: abort() runs the handler, and if it returns, raises
    // SIGABRT again with its default action, with no hand-back.
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
    case SIGABRT:
        return Effect::faults;
    case SIGKILL:
    case SIGSTOP:
        return Effect::none;
    default:
        // Every other signal's default action either ignores it, which
        // differs between hosts, or ends the process. SIGHUP ends it: a real
        // hang-up also makes the reads fail, and that ends the wait at once,
        // paste or not.
        return ignoredByDefault(signal) ? Effect::none : Effect::ends;
    }
}

void requestEnd(int /*signal*/) { flagged.endRequested = 1; }

void noteContinued(int /*signal*/) { flagged.continued = 1; }

// A fault, real or sent with kill: the terminal is handed back, then the
// signal's default action ends the process (SA_RESETHAND), so that the
// status still tells what happened.
void handBackAndDie(int signal) {
    handBackAtOnce();
    raise(signal);
}

// Reads and clears a flag; call outside pselect.
bool taken(volatile std::sig_atomic_t& flag) {
    const bool set = flag != 0;
    flag = 0;
    return set;
}

// POSIX: setting a pending signal's action to SIG_IGN discards it, blocked
// or not.
void discardPending(int signal) {
    struct sigaction ignore {};
    struct sigaction kept {};
    ignore.sa_handler = SIG_IGN;
    sigaction(signal, &ignore, &kept);
    sigaction(signal, &kept, nullptr);
}

} // namespace

// The stop signals stay blocked, and SIGTTOU with them, so that every
// terminal call of the wait may run in the background too: POSIX then lets
// it set the mode and write, and a read fails instead of stopping the
// process. The signals caught to end or continue are blocked but inside
// pselect, which lets them in atomically: one that comes at any other
// moment waits there, and a write blocked by suspended output, or a
// tcsetattr that waits for output to drain, is never broken off. A signal
// that was ignored or blocked when the wait began is left as it was
// (nohup, background jobs of a shell without job control), except SIGCONT:
// ignoring or blocking it does not keep the process from being continued,
// and the wait has to know when it is, so it is caught and let in. All of
// them are blocked before the first handler is installed: a stop that comes
// with an ending signal during the set-up is then seen with it, at the
// first wait.
WaitSignals::WaitSignals() {
    flagged.endRequested = 0;
    flagged.continued = 0;
    sigprocmask(SIG_SETMASK, nullptr, &original);
    waiting = original;
    sigdelset(&waiting, SIGCONT);
    sigemptyset(&handled);
    sigemptyset(&watched);
    blocked = waiting;
    for (int signal = 1; signal < NSIG; ++signal) {
        const Effect effect = effectOf(signal);
        if (effect == Effect::stops) {
            sigaddset(&waiting, signal);
            sigaddset(&blocked, signal);
        }
        if (effect == Effect::none || !leftToTheWait(signal)) {
            continue;
        }
        if (effect == Effect::stops) {
            sigaddset(&watched, signal);
            anyWatched = true;
            continue;
        }
        sigaddset(&handled, signal);
        if (effect != Effect::faults) {
            sigaddset(&blocked, signal);
        }
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&handled, signal) == 1) {
            install(signal);
        }
    }
    watch = anyWatched ? watchPendingSignals(watched) : -1;
}

// Once the wait has ended the program only exits, and nothing after the
// pause needs the signals back: the mask stays as it is outside the waits,
// and the handlers stay. A stop or an ending signal that came with the end,
// was held back by a paste, or comes during the hand-back or after it stays
// pending, and dies with the process, as the kernel discards the stop of
// any program that an ending signal kills: it neither stops the program on
// its way out nor changes its status. A fault still hands back whatever is
// left to hand back, and ends the program.
WaitSignals::~WaitSignals() {
    if (watch >= 0) {
        close(watch);
    }
}

Wakeup WaitSignals::wait(int fd, milliseconds timeout, bool answerStops) const {
    const int stopWatch = answerStops ? watch : -1;
    if (answerStops && stopWatch < 0) {
        timeout = std::min(timeout, stopCheck);
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    if (stopWatch >= 0) {
        FD_SET(stopWatch, &readable);
    }
    timespec limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_nsec = static_cast<long>(timeout.count() % 1000 * 1000000);
    const int ready =
        pselect(std::max(fd, stopWatch) + 1, &readable, nullptr, nullptr, &limit, &waiting);
    Wakeup wakeup;
    wakeup.failed = ready < 0 && errno != EINTR;
    wakeup.readable = ready > 0 && FD_ISSET(fd, &readable) != 0;
    // One look tells what is pending: a stop and an ending signal that are
    // both there are seen together, whatever their order. What comes after
    // it belongs to the next wake-up, or, if this one ends the wait, to
    // nobody.
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        sigemptyset(&pending);
    }
    letIn(pending);
    wakeup.endRequested = taken(flagged.endRequested);
    wakeup.continued = taken(flagged.continued);
    wakeup.stopPending = answerStops && stopAmong(pending);
    return wakeup;
}

// pselect that finds a descriptor ready returns before it lets in a caught
// signal that is pending too, and puts the mask back as it returns (Linux
// checks the descriptors first): such a signal, and one that came as it
// returned, would wait for the next wait, after whatever this wake-up
// does. A second pselect that does not wait lets them in now, so that the
// wake-up tells all that has come.
void WaitSignals::letIn(const sigset_t& pending) const {
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&handled, signal) == 1 && sigismember(&pending, signal) == 1) {
            timespec none{};
            pselect(0, nullptr, nullptr, nullptr, &none, &waiting);
            return;
        }
    }
}

// A continue that came first and discarded the stop (POSIX: generating
// SIGCONT discards pending stop signals) lets this return at once. The stop
// let in is the sender's own, still pending: one that the program raised
// now would come after a continue sent close behind the sender's stop, and
// leave the process stopped with no continue to follow. The SIGCONT that
// ends the stop is caught at the next wait, where it only starts the drain
// that the rules start anyway.
void WaitSignals::letStopIn() const {
    sigset_t letIn = blocked;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&watched, signal) == 1) {
            sigdelset(&letIn, signal);
        }
    }
    sigprocmask(SIG_SETMASK, &letIn, nullptr);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
}

bool WaitSignals::leftToTheWait(int signal) const {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) {
        return false;
    }
    return signal == SIGCONT ||
           (current.sa_handler != SIG_IGN && sigismember(&original, signal) != 1);
}

// Every handler blocks all the others, so that the flags change one handler
// at a time, and SIGTTOU, so that the fault handler may hand the terminal
// back from the background. A fault handler lets its own signal through
// (SA_NODEFER), so that raising it again ends the process once the handler
// has reset it (SA_RESETHAND).
void WaitSignals::install(int signal) const {
    struct sigaction action {};
    action.sa_mask = handled;
    sigaddset(&action.sa_mask, SIGTTOU);
    switch (effectOf(signal)) {
    case Effect::continues:
        action.sa_handler = noteContinued;
        break;
    case Effect::faults:
        action.sa_handler = handBackAndDie;
        sigdelset(&action.sa_mask, signal);
        // SA_RESETHAND is 0x80000000 on Linux, an unsigned constant that
        // does not fit sa_flags' int.
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        break;
    default:
        action.sa_handler = requestEnd;
        break;
    }
    sigaction(signal, &action, nullptr);
}

// Whether the look found a stop signal that a sender left pending. The
// kernel drops a terminal stop signal sent to an orphaned process group,
// one in which no member has a parent in another group of the same
// session, as it is let in. Only the session leader's own group is known
// to be one here: the leader's parent is outside the session, and the other
// members descend from the leader within the group (short of a setpgid
// into it). It is the group of a copy that leads its session (ssh -t host
// selection-sort) or runs in its leader's group (script -c
// 'selection-sort; true'), and there the stop is discarded now, so that the
// wait goes on as if it had never come. In any other orphaned group (a job
// whose shell has gone) it counts as a stop that took no effect.
bool WaitSignals::stopAmong(const sigset_t& pending) const {
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&watched, signal) != 1 || sigismember(&pending, signal) != 1) {
            continue;
        }
        if (getpgrp() != getsid(0)) {
            return true;
        }
        discardPending(signal);
    }
    return false;
}
