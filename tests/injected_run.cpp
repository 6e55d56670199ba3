/*
 * Drives one run of the program from the terminal side, alternating between polling the shell for
 * the job's report and reading the screen. A prompt that stays open gets a key or, once, a stop
 * and a continue. The screen text gathered on the way decides what to do next, and can be checked
 * afterwards for prompts left without a line end.
 */
#include "injected_run.h"

#include <csignal>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

const std::string promptLineEnded = prompt + "\r\n";
const std::string promptLineEndedUnmarked = promptLineEnded + marksOff;

std::size_t promptsOn(const std::string& screen) {
    std::size_t shown = 0;
    for (std::size_t at = screen.find(prompt); at != std::string::npos;
         at = screen.find(prompt, at + 1)) {
        ++shown;
    }
    return shown;
}

// Whether `pid` is stopped, or held by its tracer.
bool stopped(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    return !fields.empty() && (fields[0] == "T" || fields[0] == "t");
}

} // namespace

InjectedRun runWithKeys(PauseTest& test, std::chrono::milliseconds settle, int stopFirst) {
    InjectedRun run;
    // Goes from 0 to 1 with the first key, so that prompt is passed over until a second one makes
    // the count 2.
    std::size_t answered = 0; // prompts shown when the last key was typed
    const Clock::time_point deadline = Clock::now() + patience;
    // If the deadline passes first, the report's kind is still none.
    while (run.report.kind == Kind::none && Clock::now() < deadline) {
        run.report = test.shell->nextReport(10ms);
        run.screen += test.terminal.readScreenNow();
        if (run.report.kind != Kind::none || promptsOn(run.screen) == answered ||
            !endsWith(run.screen, prompt)) {
            continue;
        }
        run.report = test.shell->nextReport(settle);
        run.screen += test.terminal.readScreenNow();
        if (run.report.kind != Kind::none) {
            run.endedWithoutKey = endsWith(run.screen, promptLineEnded) ||
                                  endsWith(run.screen, promptLineEndedUnmarked);
        } else if (endsWith(run.screen, prompt) && stopFirst != 0) {
            // Zeroed here, so later prompts get the key.
            const int signal = std::exchange(stopFirst, 0);
            // Read once: kill with a pid below 1 would signal every process.
            if (const pid_t waiter = test.childOfTheJob(); waiter > 0) {
                kill(waiter, signal);
                const Clock::time_point stopping = Clock::now() + stillWaiting;
                // SIGCONT discards a stop signal still pending, so the stop must have taken hold
                // first.
                while (!stopped(waiter) && Clock::now() < stopping) {
                    std::this_thread::sleep_for(1ms);
                }
                // As bash and zsh do at fg.
                test.terminal.changeSettings(test.terminal.initialSettings());
                kill(waiter, SIGCONT);
            }
            // The screen was not read since the signal: a prompt written after the continue counts
            // as new.
            answered = promptsOn(run.screen);
        } else if (endsWith(run.screen, prompt)) {
            // For the prompt on the screen now, which may have come again
            // meanwhile.
            test.terminal.type("x");
            answered = promptsOn(run.screen);
        }
    }
    return run;
}

bool everyPromptLineEnded(const std::string& screen) {
    for (std::size_t at = screen.find(prompt); at != std::string::npos;
         at = screen.find(prompt, at + 1)) {
        // A prompt at the very end of the screen compares against nothing and fails; a screen
        // without prompts passes.
        if (screen.compare(at + prompt.size(), 2, "\r\n") != 0) {
            return false;
        }
    }
    return true;
}
