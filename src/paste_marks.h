#ifndef SELECTION_SORT_PASTE_MARKS_H
#define SELECTION_SORT_PASTE_MARKS_H

#include <cstddef>
#include <string_view>

// Follows the marks a terminal in bracketed paste mode puts around a paste,
// ESC[200~ before it and ESC[201~ after it, through input that is read in
// pieces: a marker may be split across two reads.
class PasteMarks {
  public:
    // The next piece of input.
    void scan(std::string_view bytes);
    // Whether the input so far ends inside a paste.
    bool insidePaste() const { return inside; }
    // Whether the paste in progress may have lost its end marker: the
    // process was stopped inside it, and the terminal's input was discarded
    // on either side of the stop, or read by the shell.
    bool endMayBeLost() const { return stoppedInside; }
    // The process was stopped, or may have been, and the input discarded or
    // read by another meanwhile: a marker begun before the stop is not
    // finished after it.
    void stopped();
    // The end marker counts as lost: the paste is over.
    void forget() { *this = PasteMarks{}; }

  private:
    bool inside = false;
    bool stoppedInside = false;
    std::size_t matched = 0; // bytes of the next marker seen so far
};

#endif
