#pragma once
// The program's message boxes on Qt: QMessageBoxes with the program's titles and texts, each a child of the
// window it belongs to, so it opens over that window.

#include "app/window_view.h"

#include <functional>
#include <string>

class QMessageBox;

namespace vestrel::app {

class QtMessageBoxes : public MessageBoxes {
public:
    BoxAnswer show(WindowView* owner, const std::string& text, const std::string& title,
                   BoxStyle style) override;

    // For tests: called with every box, laid out, just before it runs modally. A test records it and
    // arranges the answer (a timer that clicks one of its buttons).
    std::function<void(QMessageBox& box, const std::string& text, const std::string& title, BoxStyle style)>
        before_show;
};

} // namespace vestrel::app
