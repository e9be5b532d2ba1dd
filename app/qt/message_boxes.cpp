#include "app/qt/message_boxes.h"

#include "app/qt/text.h"

#include <QMessageBox>

namespace vestrel::app {

using qt::box_text;
using qt::qt_text;

BoxAnswer QtMessageBoxes::show(WindowView* owner, const std::string& text, const std::string& title,
                               BoxStyle style) {
    // A child of the window it belongs to: it opens over that window, and stays above it. The Qt view's
    // windows are widgets; a view of any other kind has no window to open over.
    auto* window = dynamic_cast<QWidget*>(owner);
    QMessageBox box(window != nullptr && window->isVisible() ? window : nullptr);
    box.setWindowTitle(qt_text(title));
    box.setText(box_text(text));
    box.setTextFormat(Qt::PlainText);
    switch (style) {
    case BoxStyle::ok_cancel:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case BoxStyle::error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    case BoxStyle::information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    if (before_show)
        before_show(box, text, title, style);
    box.exec();
    if (style == BoxStyle::ok_cancel)
        return box.clickedButton() == box.button(QMessageBox::Ok) ? BoxAnswer::ok : BoxAnswer::cancel;
    return BoxAnswer::ok;
}

} // namespace vestrel::app
