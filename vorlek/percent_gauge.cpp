#include "percent_gauge.h"

#include <QPainter>
#include <algorithm>

namespace vorlek::app {

PercentGauge::PercentGauge(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
}

void PercentGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    const int span = maximum() - minimum();
    const double done = span > 0 ? double(value() - minimum()) / span : 0.0;
    QRect filled = inside;
    filled.setWidth(static_cast<int>(inside.width() * std::clamp(done, 0.0, 1.0)));

    p.fillRect(inside, Qt::white);
    p.fillRect(filled, Qt::blue);
    p.setPen(Qt::black);
    p.drawRect(frame);
    if (!isTextVisible()) return;
    // The text twice, each clipped to one part, so every glyph contrasts with what lies
    // under it wherever the edge of the blue part runs through the text.
    const QString label = text();
    p.setClipRect(inside);
    p.setClipRect(filled, Qt::IntersectClip);
    p.setPen(Qt::white);
    p.drawText(inside, Qt::AlignCenter, label);
    p.setClipRect(inside);
    p.setClipRegion(QRegion(inside).subtracted(QRegion(filled)), Qt::IntersectClip);
    p.setPen(Qt::black);
    p.drawText(inside, Qt::AlignCenter, label);
}

}  // namespace vorlek::app
