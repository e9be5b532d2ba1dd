/*
 * Turns a skin file into the application's look. apply reads the file into a SkinTheme and goes on
 * only when the read succeeds. It then derives a palette and a button style sheet from the theme's
 * colours, keeps the band's height and the accent colour, and installs the style, palette and
 * sheet for the whole application. paint_band later draws the band that was kept.
 */
#include "app/qt/skin.h"

#include "skin/skin_format.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace vestrel::app::qt {

namespace {

using namespace vestrel::skin;

QColor colour(const SkinTheme& theme, ColourRole role) {
    // The low byte is red, then green, then blue, and the top byte is ignored. Example: 0x00336699
    // gives red 0x99, green 0x66, blue 0x33.
    const std::uint32_t c = theme.colours[role];
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

QPalette palette_of(const SkinTheme& theme) {
    auto role = [&](ColourRole r) { return colour(theme, r); };
    QPalette palette;
    // Active and Inactive get the same colours, so a window looks the same whether or not it has
    // focus. Roles that are not set here keep QPalette's defaults.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, role(window_background));
        palette.setColor(group, QPalette::WindowText, role(window_text));
        palette.setColor(group, QPalette::Button, role(button_face));
        palette.setColor(group, QPalette::ButtonText, role(button_text));
        palette.setColor(group, QPalette::Base, role(edit_background));
        palette.setColor(group, QPalette::AlternateBase, role(edit_background));
        palette.setColor(group, QPalette::Text, role(edit_text));
        palette.setColor(group, QPalette::Highlight, role(accent));
        palette.setColor(group, QPalette::HighlightedText, role(button_text));
        palette.setColor(group, QPalette::Light, role(button_face).lighter(130));
        palette.setColor(group, QPalette::Mid, role(button_border));
        palette.setColor(group, QPalette::Dark, role(button_border));
        palette.setColor(group, QPalette::Shadow, role(button_border).darker(130));
        palette.setColor(group, QPalette::ToolTipBase, role(edit_background));
        palette.setColor(group, QPalette::ToolTipText, role(edit_text));
        palette.setColor(group, QPalette::PlaceholderText, role(edit_text));
    }
    QColor disabled_text = role(window_text);
    // This is 110 out of 255, so disabled text shows the window text faded into the background.
    disabled_text.setAlpha(110);
    palette.setColor(QPalette::Disabled, QPalette::Window, role(window_background));
    palette.setColor(QPalette::Disabled, QPalette::Base, role(window_background));
    palette.setColor(QPalette::Disabled, QPalette::Button, role(button_face).darker(115));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled_text);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled_text);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, role(button_text).darker(140));
    return palette;
}

// Buttons drawn as the skin engine draws them: the face, a border, the pressed colour.
QString style_sheet_of(const SkinTheme& theme) {
    auto css = [&](ColourRole role) { return colour(theme, role).name(); };
    return QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3; "
                          "border-radius: 2px; padding: 2px; }"
                          "QPushButton:pressed { background-color: %4; }"
                          "QPushButton:disabled { background-color: %5; color: %6; }"
                          "QPushButton:focus { border: 1px solid %7; }"
                          "QCheckBox { spacing: 3px; }")
        .arg(css(button_face), css(button_text), css(button_border), css(button_pressed),
             colour(theme, button_face).darker(115).name(), colour(theme, button_text).darker(140).name(),
             css(accent));
}

} // namespace

bool Skin::apply(std::span<const std::uint8_t> file) {
    SkinTheme theme;
    // Nothing is touched before this check, so any result other than skin_attached leaves the
    // current look as it was.
    if (read_skin(file.data(), static_cast<uint32_t>(file.size()), theme) != skin_attached)
        return false;
    const QPalette palette = palette_of(theme);
    const QString sheet = style_sheet_of(theme);
    band_height_ = static_cast<int>(theme.band_height);
    band_colour_ = colour(theme, accent);

    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(palette);
    qApp->setStyleSheet(sheet);
    // Each top-level window is asked to repaint, so windows that are already open show the new
    // colours and band.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update();
    return true;
}

void Skin::paint_band(QPainter& painter, int width) const {
    // The band is drawn only for a positive height, across the width the caller passes, from the
    // top-left corner.
    if (band_height_ > 0)
        painter.fillRect(QRect(0, 0, width, band_height_), band_colour_);
}

} // namespace vestrel::app::qt
