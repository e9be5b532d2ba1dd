#pragma once
// What the Linux desktop program sets for the whole Qt application: the windows' font and Qt's own texts in
// the user's language.

#include <QFont>

namespace vestrel::app {

// The font of the program's windows: a CJK face 12 pixels high (the QtDesktop sets it for the application).
QFont program_font();

// Loads Qt's translations for the user's language into the application (qApp must exist). False when the
// machine has none for it.
bool install_translations();

} // namespace vestrel::app
