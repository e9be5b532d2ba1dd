#pragma once
// Texts from the service (paths, file names) written to a terminal or to standard output: their control
// characters are shown as escapes, so that a name cannot move the cursor, recolour the terminal, clear it,
// or forge a line of the program's own.

#include <string>
#include <string_view>

namespace vestrel {

// `text` with every C0 control (tab, CR and LF included), DEL and C1 control (U+0080 to U+009F) written as
// an escape: "\t", "\r", "\n", "\x1B", "\x7F", "\u009B". Other bytes stay as they are.
std::string escape_controls(std::string_view text);

// The same for a text of the engine's log or output, whose own line ends come first or last: the runs of
// CR and LF at its start and end stay, every control between them is escaped.
std::string escape_controls_inside(std::string_view text);

// `text` on one line: each CR and LF becomes a space (a status or an answer quoted in a line of the
// client's).
std::string one_line(std::string text);

} // namespace vestrel
