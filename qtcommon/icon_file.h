// The Windows icon file (.ico) of a program, written from drawn pictures, so that the icon
// Explorer shows is the one the window draws and no image file has to be kept in the sources.
#pragma once

#include <QByteArray>
#include <QImage>
#include <vector>

namespace vorlek {

/// An .ico holding `images` in the given order, each square and 1 to 256 pixels wide. Pictures
/// up to 64 pixels are stored as 32-bit bitmaps with alpha (every reader of icons takes those),
/// larger ones as PNG (the form the system expects at 256). Throws std::invalid_argument for
/// an empty list or a picture outside those sizes.
QByteArray IconFile(const std::vector<QImage>& images);

}  // namespace vorlek
