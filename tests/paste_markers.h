#ifndef SELECTION_SORT_TESTS_PASTE_MARKERS_H
#define SELECTION_SORT_TESTS_PASTE_MARKERS_H

// Bracketed paste mode as the tests meet it: how a terminal marks a paste,
// and what the program sends to have it do so and to stop it.
#include <string>

inline const std::string startMarker = "\x1b[200~";
inline const std::string endMarker = "\x1b[201~";
inline const std::string marksOn = "\x1b[?2004h";
inline const std::string marksOff = "\x1b[?2004l";

inline std::string marked(const std::string& paste) { return startMarker + paste + endMarker; }

inline bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether what the terminal showed leaves pastes marked: marking was turned
// on, and not off after that.
inline bool leavesPastesMarked(const std::string& screen) {
    const std::size_t lastOn = screen.rfind(marksOn);
    const std::size_t lastOff = screen.rfind(marksOff);
    return lastOn != std::string::npos && (lastOff == std::string::npos || lastOff < lastOn);
}

#endif
