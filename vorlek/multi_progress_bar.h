// The segmented bar fed by the downloader's part events: one segment per part, each filled
// up to its part's position. It lies outside the window's visible area.
#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace vorlek::app {

class MultiProgressBar : public QWidget {
  public:
    explicit MultiProgressBar(QWidget* parent) : QWidget(parent) {}
    /// Removes every segment; the total becomes 0.
    void Clear();
    /// A segment of `span` after the earlier ones, filled up to `initPos`; returns its index.
    int AddSegment(int64_t startOffset, int64_t span, int64_t initPos, QColor colour);
    /// Throws std::out_of_range("MultiProgressBar.SetPosition: Index out of range").
    void SetPosition(int index, int64_t position);
    /// A part was cut: its segment now covers `span` bytes, so that the segments together
    /// still cover the file once. Throws std::out_of_range like SetPosition.
    void SetSpan(int index, int64_t span);
    int Count() const { return static_cast<int>(segments_.size()); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    struct Segment {
        int64_t startOffset, span, position;
        QColor colour;
    };
    std::vector<Segment> segments_;
    int64_t total_ = 0;
};

}  // namespace vorlek::app
