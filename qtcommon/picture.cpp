/*
 * Draws a vertical gradient from `from` at the top to `to` at the bottom, with the bold white
 * caption centred in the upper half.
 */
#include "picture.h"

#include <QLinearGradient>
#include <QPainter>

#include "app_setup.h"

namespace vorlek {

QImage RenderPicture(int width, int height, const QString& caption, QColor from, QColor to) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    // At least 12 pixels; a 480-high picture gets 60.
    QFont f = DesignFont(std::max(12, height / 8));
    f.setBold(true);
    p.setFont(f);
    p.drawText(image.rect().adjusted(0, 0, 0, -height / 2), Qt::AlignCenter, caption);
    return image;
}

}  // namespace vorlek
