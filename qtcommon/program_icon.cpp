/*
 * Draws both programs' icons with one painting routine, so the QIcon the windows use and the
 * pictures for the icon file match at every size. Every coordinate is a fraction of the side: a
 * rounded square in the program's colour with a white sign on it.
 */
#include "program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace vorlek {

namespace {

// One drawing for the window's pixmaps and the icon file's images, on a transparent device.
void Paint(QPaintDevice& device, ProgramKind kind, int size) {
    QPainter p(&device);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(kind == ProgramKind::Downloader ? QColor(0x1f, 0x5f, 0xbf)
                                               : QColor(0x2e, 0x8b, 0x3e));
    // Corner radius is 18 % of the side, 5.76 pixels at 32.
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    p.setBrush(Qt::white);
    if (kind == ProgramKind::Downloader) {
        // A down arrow over a tray: something arriving on the disk.
        QPainterPath arrow;
        arrow.moveTo(s * 0.42, s * 0.16);
        arrow.lineTo(s * 0.58, s * 0.16);
        arrow.lineTo(s * 0.58, s * 0.46);
        arrow.lineTo(s * 0.74, s * 0.46);
        arrow.lineTo(s * 0.50, s * 0.70);
        arrow.lineTo(s * 0.26, s * 0.46);
        arrow.lineTo(s * 0.42, s * 0.46);
        arrow.closeSubpath();
        p.drawPath(arrow);
        p.drawRect(QRectF(s * 0.20, s * 0.76, s * 0.60, s * 0.08));
    } else {
        // Three quarters of a ring with an arrow head: bringing something up to date.
        const qreal w = std::max<qreal>(2, s * 0.12);
        p.setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        const QRectF ring(s * 0.24, s * 0.24, s * 0.52, s * 0.52);
        // Angles are in sixteenths of a degree: starting at 12 o'clock and running 270 degrees
        // counter-clockwise leaves the top-right quarter open, where the arrow head sits.
        p.drawArc(ring, 90 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QPainterPath head;
        head.moveTo(s * 0.50, s * 0.10);
        head.lineTo(s * 0.68, s * 0.24);
        head.lineTo(s * 0.50, s * 0.38);
        head.closeSubpath();
        p.drawPath(head);
    }
}

}  // namespace

const std::vector<int>& ProgramIconSizes() {
    static const std::vector<int> sizes{16, 24, 32, 48, 64, 128, 256};
    return sizes;
}

QImage ProgramPicture(ProgramKind kind, int size) {
    QImage picture(size, size, QImage::Format_ARGB32);
    // Filled transparent first, because a new image holds undefined pixels and only the rounded
    // square and the sign are painted.
    picture.fill(Qt::transparent);
    Paint(picture, kind, size);
    return picture;
}

QIcon ProgramIcon(ProgramKind kind) {
    QIcon icon;
    for (int size : ProgramIconSizes()) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        Paint(pixmap, kind, size);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace vorlek
