#ifndef SELECTION_SORT_PASTE_MARKS_H
#define SELECTION_SORT_PASTE_MARKS_H

#include <cstddef>
#include <string_view>

// Follows the marks a terminal in bracketed paste mode puts around a paste,
// ESC[200~ before it and ESC[201~ after it, through input that is read in
// pieces: a marker may be split across two reads, and arrive in pieces.
class PasteMarks {
  public:
    // The next piece of input.
    void scan(std::string_view bytes);
    // Whether the input so far ends inside a paste.
    bool insidePaste() const { return inside; }
    // Whether the input so far ends inside a start marker that has begun
    // (ESC[ at least) and has neither completed nor failed yet. An ESC alone
    // is no such beginning: it is also the Escape key.
    bool inStartMarker() const { return !inside && matched >= 2; }
    // How many pastes have ended so far.
    std::size_t pastesEnded() const { return ended; }
    // Whether the paste in progress may have lost its end marker: the
    // process was stopped inside it, and the terminal's input was discarded
    // on either side of the stop, or read by the shell.
    bool endMayBeLost() const { return stoppedInside; }
    // The process was stopped, or may have been, and the input discarded or
    // read by another meanwhile: a marker begun before the stop is not
    // finished after it.
    void stopped();

  private:
    bool inside = false;
    bool stoppedInside = false;
    std::size_t matched = 0; // bytes of the next marker seen so far
    std::size_t ended = 0;
};

#endif
