/*
 * Draws schedules of typed input from seeded dice and works out when their writes go in. randomRun
 * picks an environment and joins items from something(), which chooses keys, sequences or pastes
 * and mostly passes them through inWrites to be cut into writes. onTime turns the gaps into
 * moments with the help of the oracle, and randomRun uses these to reject schedules that would
 * wait too long. The choices share one Dice, so adding, dropping or moving a draw changes what a
 * given seed yields.
 */
#include "random_schedule.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "paste_markers.h"

namespace {

using std::chrono::milliseconds;

const std::vector<std::string> plainKeys{"x", "q", "7", " ", "\r", "\t"};
// Ctrl-C, -D, -Z, -\, -S, -Q, -V, -O, Backspace, Ctrl-U, -W, and Ctrl-Space,
// which sends a NUL.
const std::vector<std::string> controlKeys{"\x03", "\x04", "\x1a", "\x1c",
                                           "\x13", "\x11", "\x16", "\x0f",
                                           "\x7f", "\x15", "\x17", std::string(1, '\0')};
// Escape, arrows, F1, F5, Insert, F9, Alt+x, Alt+[, Ctrl+Right.
const std::vector<std::string> escapeSequences{"\x1b",     "\x1b[A",   "\x1b[B",   "\x1bOP",
                                               "\x1b[15~", "\x1b[2~",  "\x1b[20~", "\x1bx",
                                               "\x1b[",    "\x1b[1;5C"};
// UTF-8 of two, three and four bytes, and bytes that are no UTF-8.
const std::vector<std::string> otherBytes{"\xc3\xa9", "\xe5\x8e\x9f", "\xf0\x9f\x98\x80",
                                          "\xff",     "\xc3",         "\x80\x80"};
// Markers begun and broken off, and end markers with no paste.
const std::vector<std::string> falseMarkers{"\x1b[2",    "\x1b[20",    "\x1b[200", "\x1b[200x",
                                            "\x1b[201~", "\x1b[2001~", "\x1b[201"};
// The first line's output, RAN_42, differs from its own text, so a shell that ran the paste can be
// told from one that only echoed it.
const std::vector<std::string> pastedLines{"echo RAN_$((6*7))\r", "ls -l\r", "x", "\xe5\x8e\x9f\r",
                                           "a\tb\r"};

// `bytes` in writes: whole, a byte a write, or cut in a few places, with
// a gap before each write but the first.
Schedule inWrites(Dice& dice, const std::string& bytes, std::vector<std::size_t> cuts = {}) {
    // Rolls 0 to 3 keep just the caller's cuts, 4 and 5 cut at each byte, and 6 to 9 add one to
    // three random cuts.
    const std::uint32_t how = dice.below(10);
    if (how >= 4 && how < 6) {
        for (std::size_t at = 1; at < bytes.size(); ++at) {
            cuts.push_back(at);
        }
    } else if (how >= 6) {
        for (std::uint32_t n = 1 + dice.below(3); n > 0; --n) {
            // below() takes a remainder, so `bytes` must not be empty.
            cuts.push_back(dice.below(static_cast<std::uint32_t>(bytes.size())));
        }
    }
    // unique drops only neighbouring duplicates, and the loop below needs the cuts in rising
    // order.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // The zero gap is a placeholder: randomRun sets the gap of an item's first write.
    Schedule writes{{milliseconds(0), ""}};
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        // Cuts at 0 or past the end are dropped, so no write is empty. Cuts 0 and 2 in the three
        // bytes of an arrow key give ESC[ and then A.
        if (cut > from && cut < bytes.size()) {
            writes.back().bytes = bytes.substr(from, cut - from);
            writes.push_back({dice.gap(), ""});
            from = cut;
        }
    }
    writes.back().bytes = bytes.substr(from);
    return writes;
}

// A paste: often with its start marker cut after ESC[ or later and a gap
// there, sometimes with no end marker.
Schedule paste(Dice& dice) {
    std::string text = startMarker;
    for (std::uint32_t n = 1 + dice.below(4); n > 0; --n) {
        text += dice.pick(pastedLines);
    }
    if (!dice.chance(15)) {
        text += endMarker;
    }
    std::vector<std::size_t> cuts;
    if (dice.chance(50)) {
        // The cut falls after byte 2 to 5, so the first two bytes of the start marker are not
        // parted by this cut, though inWrites may add one that does.
        cuts.push_back(2 + dice.below(4));
    }
    return inWrites(dice, text, cuts);
}

// Something a person or a terminal sends, in writes.
Schedule something(Dice& dice) {
    const std::uint32_t kind = dice.below(100);
    if (kind < 65) {
        // Of 100 rolls, 20 give plain keys, 10 control keys, 15 escape sequences, 10 other bytes
        // and 10 false markers; then 7 give a held key and 28 a paste.
        const std::vector<std::string>& from = kind < 20   ? plainKeys
                                               : kind < 30 ? controlKeys
                                               : kind < 45 ? escapeSequences
                                               : kind < 55 ? otherBytes
                                                           : falseMarkers;
        return inWrites(dice, dice.pick(from));
    }
    // The key is picked once and copied into 5 to 64 writes, so the longest hold spans 63 gaps of
    // 33 ms, just over 2 seconds.
    if (kind < 72) {
        // A key held down: the terminal repeats it 30 times a second.
        return Schedule(5 + dice.below(60), {milliseconds(33), dice.pick(plainKeys)});
    }
    return paste(dice);
}

} // namespace

std::string quoted(const std::string& bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xe5 would be negative and print as ffffffe5
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text + "\"";
}

std::string describe(const Schedule& schedule) {
    std::string text;
    for (const Keystrokes& keys : schedule) {
        text += "  " + std::to_string(keys.gap.count()) + " ms after " +
                (keys.afterPrompt ? "the prompt" : "the last") + ": " + quoted(keys.bytes) + "\n";
    }
    return text;
}

std::vector<std::uint32_t> seeds(const std::string& byDefault) {
    const char* chosen = std::getenv("SELECTION_SORT_SEEDS");
    // An empty variable counts as unset.
    const std::string range = chosen != nullptr && *chosen != '\0' ? chosen : byDefault;
    const std::size_t dash = range.find('-');
    // With no dash, substr takes the whole text. stoul throws if it finds no number.
    const auto first = static_cast<std::uint32_t>(std::stoul(range.substr(0, dash)));
    const auto last = dash == std::string::npos
                          ? first
                          : static_cast<std::uint32_t>(std::stoul(range.substr(dash + 1)));
    std::vector<std::uint32_t> all;
    // Both ends are included: 100-400 gives 301 seeds, and a range that runs backwards gives none.
    for (std::uint32_t seed = first; seed <= last; ++seed) {
        all.push_back(seed);
    }
    return all;
}

// A write due after the prompt still goes after the write before it, as
// the typing does.
std::vector<Typed> onTime(const Schedule& schedule, bool marking) {
    std::vector<Typed> typed;
    double last = 0;
    for (const Keystrokes& keys : schedule) {
        const auto gap = static_cast<double>(keys.gap.count());
        if (keys.afterPrompt) {
            double promptAt = 0;
            // Only the writes placed so far go to the oracle, so the prompt's moment rests on the
            // typeahead alone.
            for (const Outcome& outcome : outcomesTheManualAllows(typed, marking)) {
                promptAt = std::max(promptAt, outcome.promptAt);
            }
            // With the last write at 2300, the prompt at 2000 and a gap of 100, the write goes in
            // at 2300 and not at 2100.
            last = std::max(last, promptAt + gap);
        } else {
            last += gap;
        }
        typed.push_back({last, keys.bytes});
    }
    return typed;
}

RandomRun randomRun(Dice& dice, double longestWait) {
    // A rejected schedule has already used up draws, so the same seed can give another run when
    // `longestWait` changes.
    for (;;) {
        RandomRun run;
        run.marking = dice.chance(75);
        static const std::vector<std::vector<std::string>> notMarking{{"TERM=dumb"}, {}, {"TERM="}};
        run.environment =
            run.marking ? std::vector<std::string>{"TERM=xterm"} : notMarking[dice.below(3)];
        if (dice.chance(50)) {
            for (std::uint32_t n = 1 + dice.below(3); n > 0; --n) {
                Schedule next = something(dice);
                next.front().gap =
                    run.schedule.empty() ? milliseconds(30 + dice.below(200)) : dice.gap();
                run.schedule.insert(run.schedule.end(), next.begin(), next.end());
            }
        }
        const std::uint32_t afterThePrompt = 1 + dice.below(5);
        for (std::uint32_t n = 0; n < afterThePrompt; ++n) {
            Schedule next = something(dice);
            next.front().gap = n == 0 ? milliseconds(50 + dice.below(300)) : dice.gap();
            // Only the first write counts from the prompt, 50 to 349 ms after it; the rest count
            // from the write before them.
            next.front().afterPrompt = n == 0;
            run.schedule.insert(run.schedule.end(), next.begin(), next.end());
        }
        // With no limit on the wait, the oracle need not be asked.
        if (longestWait >= never) {
            return run;
        }
        double endAt = 0;
        for (const Outcome& outcome :
             outcomesTheManualAllows(onTime(run.schedule, run.marking), run.marking)) {
            // The latest end decides, so a schedule is kept only if every outcome the rules allow
            // ends within `longestWait`.
            endAt = std::max(endAt, outcome.endAt);
        }
        if (endAt <= longestWait) {
            return run;
        }
    }
}
