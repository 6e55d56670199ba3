#ifndef SELECTION_SORT_TESTS_PAUSE_ORACLE_H
#define SELECTION_SORT_TESTS_PAUSE_ORACLE_H

// What doc/pause_rules.md says the pause does in one run: when the prompt
// shows, when the program stops, and when the wait ends, for input typed
// and signals sent on a schedule. Written from the rules, not from the
// program or from src/pause_rules.cpp, so that the models can be held
// against each other. Pure: no terminal, no clock.
#include <string>
#include <vector>

// One write at the terminal: when, in milliseconds after the pause began
// (when the trace has been written), and what. What happens at one moment
// happens in this order: the terminal lost (a shell taking it, a hang-up),
// what is typed, a continue, an ending signal, a stop, SIGSTOP.
struct Typed {
    double at;
    std::string bytes;
};

// Something done to the waiting program, in milliseconds after the pause
// began.
struct Sent {
    enum class Kind {
        shellTakesIt, // the shell takes the terminal back, telling the job nothing
        hangUp,       // the terminal hangs up
        cont,         // SIGCONT from elsewhere
        end,          // an ending signal (SIGTERM)
        stop,         // SIGTSTP
        sigstop,      // SIGSTOP, which the program cannot see
    };
    double at;
    Kind kind;
    // For a stop that takes effect: the shell continues the job `after`
    // milliseconds later, with fg or with bg.
    bool fg = true;
    double after = 0;
};

// What the program does: shows the prompt, hands the terminal back and
// stops, or ends the wait; at a moment between `from` and `to` (the same
// but where the rules give a span).
struct Act {
    enum class Kind { showsPrompt, stops, ends };
    Kind kind;
    double from;
    double to;
};

struct Outcome {
    // When the first prompt shows and when the wait ends; `never` if it does
    // not within the schedule given.
    double promptAt;
    double endAt;
    std::vector<Act> acts;
};
constexpr double never = 1e12;

// How near input may come to a deadline before it is unclear which came
// first on a real terminal: the program reads each write a little after it
// went in, later on a busy machine, and its timers start when it reads.
constexpr double closeCall = 50;

// Every outcome the rules allow for `typed` (in order of time), with the
// terminal asked to mark pastes or not, when no signal comes. Each close
// call may go either way, so there is one outcome for each way they go.
std::vector<Outcome> outcomesTheManualAllows(const std::vector<Typed>& typed, bool marking);

// The one outcome the rules give for `typed` and `sent` (each in order of
// time) on a clock without delays, where nothing is a close call.
Outcome whatTheRulesSay(const std::vector<Typed>& typed, const std::vector<Sent>& sent,
                        bool marking);

// Where something comes among those of the same moment.
int rankAtOneMoment(const Typed& typed);
int rankAtOneMoment(const Sent& sent);

std::string describe(const Outcome& outcome);

#endif
