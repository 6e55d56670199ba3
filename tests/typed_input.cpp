/*
 * Plays a schedule of keystrokes at a program on the test terminal and judges the outcome. The
 * type method installs the shell's settings, starts the program, waits for its trace and then
 * polls in one loop that types, listens for the job shell's report and collects the screen,
 * filling a TypedRun. The two checks work on that record afterwards: handedBackCleanly on the
 * leftover input, settings and paste marking, asTheManualAllows on the times. Both put describe's
 * account of the run in their messages when input or times do not fit.
 */
#include "typed_input.h"

#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string milliseconds(double at) {
    std::ostringstream text;
    text.precision(1);
    text << std::fixed << at << " ms";
    return text.str();
}

} // namespace

std::string describe(const TypedRun& run) {
    std::string text = "typed, in ms after the trace:\n";
    for (const Typed& typed : run.typed) {
        text += "  " + milliseconds(typed.at) + ": " + quoted(typed.bytes) + "\n";
    }
    // A dash stands for a time that was not seen, as when type gives up halfway and prints the run
    // so far.
    text += "prompt at " + (run.promptAt ? milliseconds(*run.promptAt) : "-") + ", end at " +
            (run.endAt ? milliseconds(*run.endAt) : "-") + " (" + describe(run.report) +
            ")\nthe shell got " + quoted(run.shellGot) + "\nthe trace was seen " +
            milliseconds(run.traceLate) + " after the program started\n";
    return text;
}

// Built from the initial settings, so repeated calls agree: type installs the result and
// handedBackCleanly compares with it.
termios TypedInputTest::shellSettings() const {
    termios settings = terminal.initialSettings();
    for (const int special : {VINTR, VQUIT, VERASE, VKILL, VEOF, VEOL, VEOL2, VSTART, VSTOP, VSUSP,
                              VREPRINT, VWERASE, VLNEXT, VDISCARD}) {
        settings.c_cc[special] = _POSIX_VDISABLE;
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
    return settings;
}

void TypedInputTest::type(const Schedule& schedule, const std::vector<std::string>& environment,
                          TypedRun& run) {
    ASSERT_NO_FATAL_FAILURE(terminal.changeSettings(shellSettings()));
    const Clock::time_point started = Clock::now();
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, environment));
    std::string trace;
    ASSERT_TRUE(terminal.readScreenUntilEnd(trace, traceOnScreen)) << "no trace: " << trace;
    const Clock::time_point began = Clock::now();
    const auto since = [began](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - began).count();
    };
    // `started` lies before `began`, so the difference is negative: a trace seen 40 ms after the
    // start gives -40, stored as 40.
    run.traceLate = -since(started);
    const Clock::time_point deadline = began + 15s;
    Clock::time_point lastTyped = began;
    std::optional<Clock::time_point> promptShown;
    std::size_t next = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        ASSERT_LT(now, deadline) << "the wait did not end\n" << describe(run);
        if (next < schedule.size()) {
            const Keystrokes& keys = schedule[next];
            // Keys meant for after the prompt wait until it shows. If the program ends without
            // one, they become due by their gap from the last write, so the schedule still reaches
            // its end.
            const bool anchored = !keys.afterPrompt || promptShown || run.endAt;
            const Clock::time_point from =
                keys.afterPrompt && promptShown ? *promptShown : lastTyped;
            if (anchored && now >= from + keys.gap) {
                ASSERT_EQ(terminal.typeUntil(keys.bytes, now + patience), keys.bytes.size())
                    << "the terminal took no more input";
                run.typed.push_back({since(now), keys.bytes});
                lastTyped = now;
                ++next;
                // Going round at once lets keys that are already due follow without the
                // millisecond's wait below.
                continue;
            }
        }
        if (run.report.kind == Kind::none) {
            // Waiting for the report also paces the loop; once it has come, the sleep below does
            // that instead.
            run.report = shell->nextReport(1ms);
            if (run.report.kind != Kind::none) {
                run.endAt = since(Clock::now());
            }
        } else {
            std::this_thread::sleep_for(1ms);
        }
        // The screen accumulates over the rounds, so a prompt split between two reads is still
        // found.
        run.screen += terminal.readScreenNow();
        if (!promptShown && run.screen.find(prompt) != std::string::npos) {
            promptShown = Clock::now();
            run.promptAt = since(*promptShown);
        }
        // A moment after the last write, for the shell's share to arrive.
        if (next == schedule.size() && run.endAt && Clock::now() >= lastTyped + 20ms) {
            break;
        }
    }
    run.shellGot = terminal.takeInput();
}

// The program discards what was typed as it hands the terminal back, just
// before it ends; the job shell reports the end a little later. So the
// shell gets what was typed from a moment before the reported end on.
::testing::AssertionResult TypedInputTest::handedBackCleanly(const TypedRun& run) const {
    // A report of another kind sets endAt too, hence the check of the kind.
    if (!run.endAt || run.report.kind != Kind::ended) {
        return ::testing::AssertionFailure() << "the program did not end";
    }
    if (const ::testing::AssertionResult zero = exitedWithZero(run.report.status); !zero) {
        return zero;
    }
    std::string all;
    // Both are byte offsets into `all`, and the shell's share must start between them. With the
    // end reported at 1000 ms, "a" typed at 500, "b" at 900 and "c" at 1100 give 1 and 2, as
    // lateBy is 150: the shell may get "bc" or "c", but not "abc" or nothing.
    std::size_t surelyDiscarded = 0; // typed well before the end
    std::size_t surelyLeft = 0;      // typed before the end was reported
    for (const Typed& typed : run.typed) {
        if (typed.at < *run.endAt - lateBy) {
            surelyDiscarded = all.size() + typed.bytes.size();
        }
        if (typed.at < *run.endAt) {
            surelyLeft = all.size() + typed.bytes.size();
        }
        all += typed.bytes;
    }
    // The min keeps the subtraction from wrapping if the shell got more than was typed; the
    // comparison then fails.
    const std::size_t from = all.size() - std::min(all.size(), run.shellGot.size());
    if (all.substr(from) != run.shellGot || from < surelyDiscarded || from > surelyLeft) {
        return ::testing::AssertionFailure()
               << "the shell got other input than what came after the end\n"
               << describe(run);
    }
    if (!terminal.hasSettings(shellSettings())) {
        return ::testing::AssertionFailure() << "the settings were not handed back";
    }
    if (leavesPastesMarked(run.screen)) {
        return ::testing::AssertionFailure() << "pastes are still marked";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult asTheManualAllows(const TypedRun& run, bool marking) {
    const std::vector<Outcome> allowed = outcomesTheManualAllows(run.typed, marking);
    const auto near = [&run](std::optional<double> seen, double expected) {
        // An expected 500 ms with a traceLate of 30 accepts 420 to 650. A time that was not seen
        // never matches.
        return seen && *seen >= earliest(run, expected) && *seen <= expected + lateBy;
    };
    std::string outcomes;
    for (const Outcome& outcome : allowed) {
        // Both times must fit the same outcome; a prompt from one and an end from another do not
        // count.
        if (near(run.promptAt, outcome.promptAt) && near(run.endAt, outcome.endAt)) {
            return ::testing::AssertionSuccess();
        }
        outcomes += "  prompt at " + milliseconds(outcome.promptAt) + ", end at " +
                    (outcome.endAt == never ? std::string("never") : milliseconds(outcome.endAt)) +
                    "\n";
    }
    return ::testing::AssertionFailure()
           << "the manual allows, for pastes " << (marking ? "marked" : "not marked") << ":\n"
           << outcomes << "but the run had " << describe(run);
}
