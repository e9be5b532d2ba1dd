#pragma once
// The skins on Qt: a ".SHE" skin file (skin/skin_format.h) applied to the whole application as a palette
// and a style sheet, and the accent band it draws along the top of each window. The font stays the program's
// (program_font), the one the layouts were made for.

#include <QColor>

#include <cstdint>
#include <span>

class QPainter;

namespace vestrel::app::qt {

class Skin {
public:
    // Applies the skin file; false, and nothing changed, when the file cannot be read.
    bool apply(std::span<const std::uint8_t> file);
    // Paints the band along the top of a window `width` pixels wide (none before a skin is applied).
    void paint_band(QPainter& painter, int width) const;

private:
    int band_height_ = 0;
    QColor band_colour_;
};

} // namespace vestrel::app::qt
