// The stand-in for the Windows "pause" command on hosts whose shell has
// none: "Press any key to continue . . . ", one key, no Enter. It starts no
// process, and hands the terminal back however the program stops or ends,
// short of SIGKILL. What to do when is decided in pause_rules.cpp; this is
// the driver that makes the calls, to the terminal (pause_terminal_posix.cpp)
// and for the signals (pause_signals_posix.cpp).
#include "pause.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include <unistd.h>

#include "pause_rules.h"
#include "pause_signals.h"
#include "pause_terminal.h"

namespace {

using std::chrono::milliseconds;

constexpr std::string_view promptText = "Press any key to continue . . . ";

// The prompt's line on the screen, once the prompt is written and until its
// line is ended.
class PromptLine {
  public:
    // On a line of its own: after a continue the prompt is written again,
    // and a shell may have written over the screen meanwhile. With it, the
    // terminal is asked to mark pastes, again, as a shell may have turned
    // that off meanwhile. False if it could not be written.
    bool show(bool marking) {
        if (open && !writeToTerminal("\n")) {
            return false;
        }
        if (marking) {
            startMarkingPastes();
        }
        open = writeToTerminal(promptText);
        return open;
    }
    // So that what comes next (the shell's prompt, or its word that the job
    // has stopped) starts on a line of its own. Not in the background: the
    // shell owns the screen then.
    void end() {
        if (open && inForeground()) {
            writeToTerminal("\n");
        }
        open = false;
    }

  private:
    bool open = false;
};

// One wait, and what it found, told to the rules in their order: the input
// first, as it may start a paste that defers a signal of the same wake-up.
// Input is not read once the terminal belongs to another process group: it
// is the shell's.
void waitOnce(PauseRules& rules, const WaitSignals& signals, const TypedInput& input,
              const Step& step) {
    const milliseconds timeout = std::max(
        milliseconds::zero(), std::chrono::ceil<milliseconds>(step.until - PauseClock::now()));
    const Wakeup wakeup = signals.wait(STDIN_FILENO, timeout, step.answerStops);
    const PauseTime now = PauseClock::now();
    if (wakeup.failed || !inForeground()) {
        rules.terminalGone(now);
        return;
    }
    // All that is there: what came at one moment counts as one, however the
    // reads cut it.
    for (bool more = wakeup.readable; more;) {
        char bytes[4096];
        const ssize_t n = input.read(bytes, sizeof bytes);
        if (n < 0) {
            rules.terminalGone(now);
            return;
        }
        if (n > 0) {
            rules.inputRead(now, {bytes, static_cast<std::size_t>(n)});
        }
        more = n > 0;
    }
    if (wakeup.continued) {
        rules.continued(now);
    }
    if (wakeup.endRequested) {
        rules.endRequested(now);
    }
    if (wakeup.stopPending) {
        rules.stopPending(now);
    }
    rules.nothingUntil(now);
}

} // namespace

void pauseConsole() {
    if (!someoneCanAnswer() || !saveSettings()) {
        return;
    }
    const TypedInput input;
    if (!input.isOpen()) {
        return;
    }
    const bool marking = shouldMarkPastes();
    const WaitSignals signals;
    if (!enterPauseMode()) {
        return;
    }
    PauseRules rules(marking, PauseClock::now());
    PromptLine prompt;
    for (;;) {
        const Step step = rules.next();
        switch (step.action) {
        case Step::Action::wait:
            waitOnce(rules, signals, input, step);
            break;
        case Step::Action::showPrompt:
            if (prompt.show(marking)) {
                rules.promptShown(PauseClock::now());
            } else {
                rules.terminalGone(PauseClock::now());
            }
            break;
        case Step::Action::stop:
            // Ended while nothing typed is echoed, then handed back as the
            // shell left it, so that the shell finds its own terminal.
            prompt.end();
            handBack();
            signals.letStopIn();
            if (inForeground()) {
                rules.resumed(PauseClock::now());
            } else {
                rules.terminalGone(PauseClock::now());
            }
            break;
        case Step::Action::retake:
            if (retakePauseMode()) {
                rules.modeRetaken(PauseClock::now());
            } else {
                rules.terminalGone(PauseClock::now());
            }
            break;
        case Step::Action::end:
            prompt.end();
            handBack();
            return;
        }
    }
}
