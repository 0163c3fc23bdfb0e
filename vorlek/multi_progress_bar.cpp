/*
 * Keeps the segments in order and the sum of their spans in total_. Each change calls update(),
 * and paintEvent lays the segments side by side in proportion to their spans, filling each up to
 * its position.
 */
#include "multi_progress_bar.h"

#include <QPainter>
#include <stdexcept>

namespace vorlek::app {

void MultiProgressBar::Clear() {
    segments_.clear();
    total_ = 0;
    update();
}

int MultiProgressBar::AddSegment(int64_t startOffset, int64_t span, int64_t initPos,
                                 QColor colour) {
    segments_.push_back({startOffset, span, initPos, colour});
    total_ += span;
    update();
    return static_cast<int>(segments_.size()) - 1;
}

void MultiProgressBar::SetPosition(int index, int64_t position) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("MultiProgressBar.SetPosition: Index out of range");
    segments_[index].position = position;
    update();
}

void MultiProgressBar::SetSpan(int index, int64_t span) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("MultiProgressBar.SetSpan: Index out of range");
    // Adding the difference keeps total_ equal to the sum of the spans: with a total of 300,
    // cutting a 100 segment to 60 leaves 260.
    total_ += span - segments_[index].span;
    segments_[index].span = span;
    update();
}

void MultiProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (total_ <= 0) return;
    int64_t before = 0;
    for (const auto& s : segments_) {
        double x0 = static_cast<double>(before) / total_ * width();
        // Positions are file offsets, so a position before the segment's start fills nothing and
        // one past its span fills only the span.
        int64_t filled = std::clamp<int64_t>(s.position - s.startOffset, 0, s.span);
        double w = static_cast<double>(filled) / total_ * width();
        p.fillRect(QRectF(x0, 0, w, height()), s.colour);
        before += s.span;
    }
}

}  // namespace vorlek::app
