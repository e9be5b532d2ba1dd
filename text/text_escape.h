#pragma once
// Texts from the service (paths, file names) shown to a person, in a terminal or a window: their control
// characters and direction marks are shown as escapes, so that a name cannot move the cursor, recolour the
// terminal, clear it, forge a line of the program's own, or show its characters in another order than they
// have (a right-to-left override makes "gpj.exe" read "exe.jpg"); and a long one is shortened in its middle
// to fit a column.

#include <cstddef>
#include <string>
#include <string_view>

namespace vestrel {

// `text` with every C0 control (tab, CR and LF included), DEL and C1 control (U+0080 to U+009F) written as
// an escape: "\t", "\r", "\n", "\x1B", "\x7F", "\u009B"; and so are the marks and controls of direction
// (U+200E, U+200F, U+061C, U+202A to U+202E, U+2066 to U+2069) and the line and paragraph separators (U+2028,
// U+2029, which a window takes for a line end): "\u202E". Other bytes stay as they are, invalid UTF-8
// included.
std::string escape_controls(std::string_view text);

// The same for a text of the engine's log or output, whose own line ends come first or last: the runs of
// CR and LF at its start and end stay, every control between them is escaped.
std::string escape_controls_inside(std::string_view text);

// `text` on one line: each CR and LF becomes a space (a status or an answer quoted in a line of the
// client's).
std::string one_line(std::string text);

// The number of characters (code points) in `text`; a byte that does not belong to a valid UTF-8 sequence
// counts as one.
std::size_t character_count(std::string_view text);

// `text` in at most `max_chars` characters (counted as character_count does): unchanged when it fits,
// otherwise its start and its end with "…" between them, the end given the odd character (a path's end is
// its file name). A UTF-8 sequence is never cut; a byte that is not part of one passes as it is.
std::string shorten_middle(std::string_view text, std::size_t max_chars);

} // namespace vestrel
