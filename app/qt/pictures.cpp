/*
 * Turns a picture's raw bytes into Qt images and draws them. decode is the function the picture
 * cache is built with, and Pictures looks it up by Picture. Bytes that are empty or cannot be
 * decoded give no frames, and draw_picture then draws nothing.
 */
#include "app/qt/pictures.h"

#include <QByteArray>
#include <QPainter>

namespace vestrel::app::qt {

namespace {

Frames decode(Picture picture, std::span<const std::uint8_t> bytes) {
    Frames d;
    if (bytes.empty())
        return d;
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QImage image;
    if (!image.loadFromData(data) || image.isNull())
        return d;
    // The loading mark holds its frames side by side.
    const int strip = strip_frame_count(picture, image.width());
    if (strip > 1) {
        // Example: a 130-pixel strip of 4 frames gives frames 32 pixels wide, and the last 2
        // columns are dropped.
        const int width = image.width() / strip;
        for (int i = 0; i < strip; ++i)
            d.frames.push_back(image.copy(i * width, 0, width, image.height()));
    } else {
        d.frames.push_back(std::move(image));
    }
    return d;
}

} // namespace

Pictures::Pictures() : cache_(decode) {}

void draw_picture(QPainter& painter, const QRect& box, const Frames& picture, int frame) {
    if (picture.frames.empty() || box.isEmpty())
        return;
    // The frame number wraps: frame 7 of a 3-frame picture draws frame 1.
    const QImage& image = picture.frames[static_cast<std::size_t>(frame) % picture.frames.size()];
    const Area place = fit_picture({box.left(), box.top(), box.width(), box.height()}, image.width(),
                                   image.height(), picture.count() > 1);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(place.left, place.top, place.width, place.height), image);
}

} // namespace vestrel::app::qt
