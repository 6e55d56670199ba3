#include "paste_marks.h"

namespace {

constexpr std::string_view startMarker = "\x1b[200~";
constexpr std::string_view endMarker = "\x1b[201~";

} // namespace

// Neither marker holds a second ESC, so a mismatch restarts the match at an
// ESC (an Escape or an arrow key typed just before a paste) or at nothing.
void PasteMarks::scan(std::string_view bytes) {
    for (const char byte : bytes) {
        const std::string_view marker = inside ? endMarker : startMarker;
        if (byte == marker[matched]) {
            ++matched;
        } else {
            matched = byte == marker[0] ? 1 : 0;
        }
        if (matched == marker.size()) {
            ended += inside ? 1 : 0;
            inside = !inside;
            matched = 0;
            stoppedInside = false;
        }
    }
}

void PasteMarks::stopped() {
    stoppedInside = inside;
    matched = 0;
}
