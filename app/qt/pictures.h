#pragma once
// The windows' pictures on Qt: decoded by Qt once each (an animation into its frames) and drawn with a
// QPainter.

#include "app/pictures.h"

#include <QImage>
#include <QRect>

#include <vector>

class QPainter;

namespace vestrel::app::qt {

// One decoded picture: a still picture's one frame, or an animation's frames; none when it could not be
// decoded.
struct Frames {
    std::vector<QImage> frames;
    int count() const { return static_cast<int>(frames.size()); }
};

class Pictures {
public:
    Pictures();
    const Frames& operator[](Picture picture) { return cache_[picture]; }

private:
    PictureCache<Frames> cache_;
};

// Draws frame `frame` of a picture into `box`, where fit_picture puts it.
void draw_picture(QPainter& painter, const QRect& box, const Frames& picture, int frame);

} // namespace vestrel::app::qt
