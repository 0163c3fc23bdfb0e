// Pictures the build draws itself: the window's designed background and stand-in JPEGs for
// the program folder and the demo catalogue.
#pragma once

#include <QImage>
#include <QString>

namespace vorlek {

/// A gradient picture with a caption, `width` x `height`.
QImage RenderPicture(int width, int height, const QString& caption,
                     QColor from = QColor(0x2f, 0x6f, 0xb8), QColor to = QColor(0xdc, 0xea, 0xf8));

}  // namespace vorlek
